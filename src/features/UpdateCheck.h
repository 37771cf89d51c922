#pragma once

#include "CappedDownload.h"

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QProgressDialog;
class QTemporaryDir;
class QTimer;
class QWidget;

namespace vornelle {

// The texts the user sees. A failure is the first two followed by ": " and the reason.
QString LatestVersionText(); // "You have the latest version installed."
QString NewVersionText();    // "New version available, would you like to download and install it?"
QString SetupErrorText();    // "Error downloading setup"
QString CheckFailedText();   // "Could not check for a new version"

// A number written with "." or "," as its decimal separator (the first "," counts as "."),
// with optional blanks around it, a sign and an exponent; nothing for anything else, "" included.
std::optional<double> ParseNumber(const QString &text);
// The same, with 0 for text that is not a number.
double ParseFloat(const QString &text);

// The text of a file as lines: UTF-8 or UTF-16 after a byte-order mark, otherwise the system's
// encoding; lines end at CR, LF or CR LF.
QStringList DecodeTextLines(const QByteArray &data);

// The value of the first "name=value" line whose name, all of the text before the first "=",
// is "version" ignoring letter case; empty when there is none. Nothing is trimmed.
QString VersionValue(const QStringList &lines);

// The version a version file announces: the value of its first version line when that is a
// number. Nothing when the file has no such line or its value is not a number: it is then not
// a version file at all (an error page, a portal's login page, garbage).
std::optional<QString> AnnouncedVersion(const QByteArray &versionFile);

// True when the site's version is above the running one and not equal to it within
// max(1E-16, 1E-16 x the smaller magnitude). Text that is not a number counts as 0.
bool IsNewerVersion(const QString &siteVersion, const QString &runningVersion);

// True for an executable (or shared object) of the platform this program was built for: the
// stand-in for asking the system to load the file. The first 64 bytes are enough.
bool IsPlatformExecutable(const QByteArray &bytes);

// True when the PEM text holds an Ed25519 public key.
bool IsUsablePublisherKey(const QByteArray &publicKeyPem);

// True when signature (64 bytes) is the publisher's Ed25519 signature of data.
bool VerifySignature(const QByteArray &data, const QByteArray &signature,
                     const QByteArray &publicKeyPem);

// A signature file holds the 64 signature bytes as they are, or as base64 text.
// Returns an empty array when it holds neither.
QByteArray ReadSignature(const QByteArray &fileContents);

// What the publisher vouches for about one installer. The manifest is UTF-8 text of
// "name=value" lines (LF or CR LF): "version" (a number), "sha256" (64 hexadecimal digits, the
// installer's SHA-256) and "file" (the installer's file name), each exactly once; lines with
// other names are allowed and ignored, so that later manifests can say more.
struct InstallerManifest
{
    QString version;
    QByteArray sha256; // 32 bytes
    QString file;
};
std::optional<InstallerManifest> ParseManifest(const QByteArray &text);

// Why a downloaded manifest does not vouch for the installer the site announced (lower case,
// no final "."); empty when it does, and then *manifest holds it. The signature is checked
// before anything in the manifest is read; the manifest must name installerFileName and
// exactly siteVersion, and that version must be newer than runningVersion, so that an older
// installer, however well signed, is never offered again.
QString CheckManifest(const QByteArray &manifestFile, const QByteArray &signatureFile,
                      const QByteArray &publicKeyPem, const QString &installerFileName,
                      const QString &siteVersion, const QString &runningVersion,
                      InstallerManifest *manifest);

// Beside the installer on the site: its manifest (the installer's address + ".manifest") and
// the manifest's detached signature (+ ".manifest.sig").
QUrl ManifestUrl(const QUrl &installerUrl);
QUrl ManifestSignatureUrl(const QUrl &installerUrl);

// The Check for updates command. It runs in the background: the window stays usable, a
// progress box with Cancel shows when it takes a while, and the outcome comes in a box.
// Addresses and key come from the settings when it is made; the boxes, the start of the
// installer and the end of the program can be replaced (tests).
class UpdateCheck final : public QObject
{
    Q_OBJECT

public:
    explicit UpdateCheck(QWidget *parent);
    ~UpdateCheck() override;

    // Starts the check and returns at once; finished() follows. Does nothing and returns false
    // while this check runs.
    bool start();
    // Ends a running check without a word; whatever it downloaded is removed.
    void cancel();
    bool isRunning() const { return m_running; }
    // Brings the progress of a check running as a child of owner to the front; false when
    // there is none, so the caller may start one.
    static bool raiseRunning(QObject *owner);

    // A message box owned by the active window (or parent), with the application title as
    // caption, a question icon and the given buttons; returns the button chosen.
    static QMessageBox::StandardButton questionBox(QWidget *parent, const QString &text,
                                                   QMessageBox::StandardButtons buttons);
    // The same box with an OK button and no icon.
    static void infoBox(QWidget *parent, const QString &text);
    // The same box with an OK button and an error icon; the "." rule applies to the text.
    static void errorBox(QWidget *parent, const QString &text);

    QUrl versionFileUrl;
    QUrl installerUrl;
    QByteArray publisherKeyPem;
    QString runningVersion;
    // The folder in which the private folder of each check is made.
    QString tempFolder;
    // The version file, the manifest and its signature are small; the installer may be large
    // and slow, but not without end.
    CappedDownload::Limits smallFileLimits{64 * 1024, 30 * 1000, 30 * 1000};
    CappedDownload::Limits installerLimits{512 * 1024 * 1024, 30 * 60 * 1000, 60 * 1000};
    // How long the check runs before its progress box shows.
    int progressDelayMs = 500;

    std::function<QMessageBox::StandardButton(const QString &text,
                                              QMessageBox::StandardButtons buttons)>
        onQuestion;
    std::function<void(const QString &text)> onInfo;
    // A failure, for the error box: what could not be done and why, as a whole sentence.
    std::function<void(const QString &text)> onError;
    // Starts the verified installer, with no arguments; true when it started.
    std::function<bool(const QString &program)> startInstaller;
    // Asks the program to end once control returns to the event loop.
    std::function<void()> requestQuit;

Q_SIGNALS:
    void finished();

private:
    using Step = void (UpdateCheck::*)(const CappedDownload &);
    void fetch(const QUrl &url, const QString &name, const CappedDownload::Limits &limits,
               Step next);
    void versionFetched(const CappedDownload &download);
    void manifestFetched(const CappedDownload &download);
    void signatureFetched(const CappedDownload &download);
    void installerFetched(const CappedDownload &download);
    void installFrom(const QString &downloaded);
    void showProgress();
    void hideProgress();
    void fail(const QString &text);
    void finish();

    QWidget *m_parent = nullptr;
    bool m_running = false;
    std::unique_ptr<QTemporaryDir> m_folder;
    QPointer<CappedDownload> m_download;
    QPointer<QProgressDialog> m_progress;
    QTimer *m_progressTimer = nullptr;
    QString m_siteVersion;
    QByteArray m_manifestFile;
    InstallerManifest m_manifest;
};

} // namespace vornelle
