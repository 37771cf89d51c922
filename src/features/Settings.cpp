#include "Settings.h"

#include "SettingsGuard.h"
#include "StoreProblems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace vornelle {

std::unique_ptr<QSettings> OpenUserSettings()
{
    // Named explicitly rather than taken from the application object, so that the store is
    // the same whoever creates it first.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Vornelle"), QStringLiteral("Vornelle"));
}

namespace {

// Longer than any address or key the reader keeps: a value past it is not one of ours.
constexpr qsizetype kMaxTextSetting = 16 * 1024;

} // namespace

QString TextSetting(const QString &key, const QString &fallback)
{
    const QVariant value = OpenUserSettings()->value(key);
    if (value.typeId() != QMetaType::QString || value.toString().size() > kMaxTextSetting)
        return fallback;
    return value.toString();
}

int IntSetting(const QString &key, int fallback, int low, int high)
{
    // Written as a number, read back as text: a hand-edited "12abc" is no number.
    const QVariant value = OpenUserSettings()->value(key);
    bool ok = false;
    const int number = value.typeId() == QMetaType::QString && value.toString().size() < 16
                           ? value.toString().trimmed().toInt(&ok)
                           : value.toInt(&ok);
    return ok && number >= low && number <= high ? number : fallback;
}

void CheckUserSettings()
{
    auto store = OpenUserSettings();
    const QString path = store->fileName();
    const QFileInfo file(path);
    // A file the reader did not write is kept aside, not lost, and not read.
    const auto setAside = [&store, &path](const QString &suffix, const QString &why) {
        store.reset();
        const QString aside = path + suffix;
        QFile::remove(aside);
        if (QFile::rename(path, aside)) {
            StoreProblems::instance().report(
                path, QObject::tr("The settings file \u201c%1\u201d %2. It was set aside as "
                                  "\u201c%3\u201d, and Vornelle starts with its defaults.")
                          .arg(QDir::toNativeSeparators(path), why,
                               QDir::toNativeSeparators(aside)));
        }
    };
    if (file.exists() && file.size() > kMaxSettingsFileSize) {
        setAside(QStringLiteral(".too-large"),
                 QObject::tr("is %1 MB, far more than Vornelle ever writes")
                     .arg(file.size() / (1024 * 1024)));
        return;
    }
    if (QFile text(path); text.open(QIODevice::ReadOnly) &&
                          HoldsEncodedSettingsValues(text.readAll())) {
        text.close();
        setAside(QStringLiteral(".unreadable"),
                 QObject::tr("holds values Vornelle never writes and cannot read safely"));
        return;
    }
    if (!store->isWritable())
        StoreProblems::instance().reportUnwritable(
            path, QObject::tr("its settings"),
            QObject::tr("Recent files and reading places will not be remembered."));
}

QString MakerCopyright()
{
    return TextSetting(QStringLiteral("About/Copyright"),
                       QStringLiteral("Copyright \u00a9 2026 The Vornelle developers"));
}

QString MakerWebAddress()
{
    return TextSetting(QStringLiteral("Web/MakerSite"),
                       QStringLiteral("https://vornelle.example/"));
}

QUrl VersionFileUrl()
{
    return QUrl(TextSetting(QStringLiteral("Web/VersionFile"),
                            QStringLiteral("https://vornelle.example/vornelle/version.html")));
}

QUrl InstallerUrl()
{
    return QUrl(TextSetting(QStringLiteral("Web/Installer"),
                            QStringLiteral("https://vornelle.example/VornelleSetup.exe")));
}

QByteArray PublisherKeyPem()
{
    return TextSetting(QStringLiteral("Update/PublisherKey"), QString()).toUtf8();
}

} // namespace vornelle
