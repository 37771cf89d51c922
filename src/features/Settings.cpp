#include "Settings.h"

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

QString textSetting(const QString &key, const QString &fallback)
{
    return OpenUserSettings()->value(key, fallback).toString();
}

} // namespace

QString MakerCopyright()
{
    return textSetting(QStringLiteral("About/Copyright"),
                       QStringLiteral("Copyright \u00a9 2026 The Vornelle developers"));
}

QString MakerWebAddress()
{
    return textSetting(QStringLiteral("Web/MakerSite"),
                       QStringLiteral("https://vornelle.example/"));
}

QUrl VersionFileUrl()
{
    return QUrl(textSetting(QStringLiteral("Web/VersionFile"),
                            QStringLiteral("https://vornelle.example/vornelle/version.html")));
}

QUrl InstallerUrl()
{
    return QUrl(textSetting(QStringLiteral("Web/Installer"),
                            QStringLiteral("https://vornelle.example/VornelleSetup.exe")));
}

QByteArray PublisherKeyPem()
{
    return textSetting(QStringLiteral("Update/PublisherKey"), QString()).toUtf8();
}

} // namespace vornelle
