#pragma once

#include <functional>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace vornelle {

// The texts the user sees. The error goes to the window's error box, which adds the ".".
QString LatestVersionText(); // "You have the latest version installed."
QString NewVersionText();    // "New version available, would you like to download and install it?"
QString SetupErrorText();    // "Error downloding setup"

// A number written with "." or "," as its decimal separator (the first "," counts as "."),
// with optional blanks around it, a sign and an exponent; anything else, "" included, is 0.
double ParseFloat(const QString &text);

// The text of a file as lines: UTF-8 or UTF-16 after a byte-order mark, otherwise the system's
// encoding; lines end at CR, LF or CR LF.
QStringList DecodeTextLines(const QByteArray &data);

// The value of the first "name=value" line whose name, all of the text before the first "=",
// is "version" ignoring letter case; empty when there is none. Nothing is trimmed.
QString VersionValue(const QStringList &lines);

// True when the site's version is above the running one and not equal to it within
// max(1E-16, 1E-16 x the smaller magnitude). Text that is not a number counts as 0.
bool IsNewerVersion(const QString &siteVersion, const QString &runningVersion);

// Fetches the address, always from the server (user agent "MyApp"), and writes the whole
// body to fileName, creating or replacing it - also when the server answered with an error
// page. Returns the size written, or -1 when the address could not be opened (no answer,
// refused, no certificate trust, or nothing received for timeoutMs), in which case no file is
// written. A file that cannot be created or written raises EError.
qint64 DownloadFile(const QUrl &url, const QString &fileName, int timeoutMs = 60000);

// True for an executable (or shared object) of the platform this program was built for: the
// stand-in for asking the system to load the file.
bool IsPlatformExecutable(const QByteArray &bytes);

// True when the PEM text holds an Ed25519 public key.
bool IsUsablePublisherKey(const QByteArray &publicKeyPem);

// True when signature (64 bytes) is the publisher's Ed25519 signature of data.
bool VerifySignature(const QByteArray &data, const QByteArray &signature,
                     const QByteArray &publicKeyPem);

// The signature file holds the 64 signature bytes as they are, or as base64 text.
// Returns an empty array when it holds neither.
QByteArray ReadSignature(const QByteArray &fileContents);

// Whether a downloaded installer may be started: it exists, its detached signature file
// verifies against the publisher's key, and it is an executable of this platform. A file that
// fails is deleted; the signature file is deleted either way.
bool IsValidInstaller(const QString &fileName, const QString &signatureFileName,
                      const QByteArray &publicKeyPem);

// The address of an installer's detached signature: the installer's address + ".sig".
QUrl SignatureUrl(const QUrl &installerUrl);

// The Check for updates command. Addresses and key come from the settings when it is made;
// the boxes, the start of the installer and the end of the program can be replaced (tests).
class TUpdateCheck
{
public:
    explicit TUpdateCheck(QWidget *parent);

    // The whole check. An installer that cannot be fetched or verified raises
    // EError(SetupErrorText()); so does a missing publisher key, before anything is fetched.
    void Checkforupdates1Click();
    // Fetches the version file into a private folder, compares, deletes it. A version file
    // that was written but cannot be read raises EError.
    bool IsNewVersionAvailable();

    // A message box owned by the active window (or parent), with the application title as
    // caption, a question icon and the given buttons; returns the button chosen.
    static QMessageBox::StandardButton QuestionBox(QWidget *parent, const QString &text,
                                                   QMessageBox::StandardButtons buttons);
    // The same box with an OK button and no icon.
    static void InfoBox(QWidget *parent, const QString &text);

    QUrl VersionFileUrl;
    QUrl InstallerUrl;
    QByteArray PublisherKeyPem;
    QString RunningVersion;
    // The folder in which the private folder of each check is made.
    QString TempFolder;
    // How long a download may go without receiving anything.
    int TimeoutMs = 60000;

    std::function<QMessageBox::StandardButton(const QString &text,
                                              QMessageBox::StandardButtons buttons)>
        OnQuestion;
    std::function<void(const QString &text)> OnInfo;
    // Starts the verified installer, with no arguments; true when it started.
    std::function<bool(const QString &program)> StartInstaller;
    // Asks the program to end once control returns to the event loop.
    std::function<void()> RequestQuit;

private:
    QWidget *m_parent = nullptr;
};

} // namespace vornelle
