#pragma once

#include <memory>
#include <QByteArray>
#include <QString>
#include <QUrl>

class QSettings;

namespace vornelle {

// The per-user store: one QSettings file in the user's configuration folder
// (organisation "Vornelle", application "Vornelle"), the same file the window reads its home
// page from. Tests move it with QSettings::setPath(QSettings::NativeFormat, UserScope, dir).
std::unique_ptr<QSettings> OpenUserSettings();

// The store is read whole at every start: a file this large was not written by the reader.
inline constexpr qint64 kMaxSettingsFileSize = 4 * 1024 * 1024;

// A text value of the store; a hand-edited or foreign value of the wrong type or an absurd
// size (over 16 KiB) reads as unset, and fallback is returned.
QString TextSetting(const QString &key, const QString &fallback);
// A whole number of the store between low and high; anything else reads as fallback.
int IntSetting(const QString &key, int fallback, int low, int high);

// Looks at the store before the window reads it: a file far too large is set aside, and a
// store that cannot be written is announced (StoreProblems) - the reader goes on either way.
void CheckUserSettings();

// Where the recent-files list lives in the store, and the value names of its entries.
inline constexpr char16_t KMRURegistryPath[] = u"Software/EPub";

// The maker's details and the update addresses are settings, so that a build names no host
// of its own; the defaults point at a placeholder host until the maker sets the real one.
QString MakerCopyright();  // "About/Copyright"
QString MakerWebAddress(); // "Web/MakerSite"
QUrl VersionFileUrl();     // "Web/VersionFile"
QUrl InstallerUrl();       // "Web/Installer"
// The publisher's Ed25519 public key as PEM text ("Update/PublisherKey"). Empty by default,
// which means no downloaded installer is ever started.
QByteArray PublisherKeyPem();

} // namespace vornelle
