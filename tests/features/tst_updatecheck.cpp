#include "Errors.h"
#include "Settings.h"
#include "UpdateCheck.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vornelle;

namespace {

// A web server on 127.0.0.1 that answers each path with a fixed response and remembers the
// request heads it was sent. Paths it does not know get a 404 page.
class TTestServer : public QObject
{
public:
    struct TResponse
    {
        int status = 200;
        QByteArray body;
        bool silent = false; // accept the connection and never answer
    };

    TTestServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:"_qs + QString::number(m_server.serverPort()) + path);
    }

    QMap<QByteArray, TResponse> routes;
    QList<QByteArray> heads;
    QList<QByteArray> paths;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        const QByteArray path = head.split(' ').value(1);
        heads.append(head);
        paths.append(path);
        const TResponse response = routes.value(
            path, TResponse{404, QByteArrayLiteral("<html><body>Not here</body></html>"), false});
        if (response.silent)
            return;
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " Whatever\r\n" +
                      "Content-Type: application/octet-stream\r\nContent-Length: " +
                      QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      response.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// An Ed25519 key pair made for the test run.
class TTestKey
{
public:
    TTestKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~TTestKey() { EVP_PKEY_free(m_key); }
    bool isValid() const { return m_key != nullptr; }

    QByteArray publicPem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, m_key);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray pem(data, size);
        BIO_free(bio);
        return pem;
    }

    QByteArray sign(const QByteArray &data) const
    {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        const bool ok =
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key) == 1 &&
            EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                           reinterpret_cast<const unsigned char *>(data.constData()),
                           size_t(data.size())) == 1;
        EVP_MD_CTX_free(context);
        return ok ? signature.left(qsizetype(size)) : QByteArray();
    }

private:
    EVP_PKEY *m_key = nullptr;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below a folder, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

const QByteArray KVersionPath = "/vornelle/version.html";
const QByteArray KInstallerPath = "/VornelleSetup.exe";
const QByteArray KSignaturePath = "/VornelleSetup.exe.sig";

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void parseFloat_data();
    void parseFloat();
    void newerVersion_data();
    void newerVersion();
    void versionFile_data();
    void versionFile();
    void noNetwork();
    void silentServerIsGivenUp();
    void downloadFile_data();
    void downloadFile();
    void downloadIntoMissingFolder();
    void installer_data();
    void installer();
    void userAnswersNo();
    void noPublisherKeyFetchesNothing();
    void realInstallerStarts();
    void realBoxes();
    void addressesAreSettings();

private:
    std::unique_ptr<TUpdateCheck> makeCheck();
    QUrl closedPort();

    QTemporaryDir m_settingsDir;
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TTestServer> m_server;
    TTestKey m_key;
    TTestKey m_otherKey;
    QByteArray m_installer;
    // What the hooks saw, in order.
    QStringList m_events;
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
};

void TestUpdateCheck::initTestCase()
{
    // Nothing in this test may leave the machine, not even through a proxy.
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QVERIFY(m_settingsDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QVERIFY(m_key.isValid() && m_otherKey.isValid());
    QVERIFY(m_key.publicPem().startsWith("-----BEGIN PUBLIC KEY-----"));
    m_installer = readAll(QStringLiteral(FAKE_INSTALLER));
    QVERIFY(IsPlatformExecutable(m_installer));
}

void TestUpdateCheck::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_server = std::make_unique<TTestServer>();
    QVERIFY(m_server->listen());
    m_events.clear();
    m_answer = QMessageBox::Yes;
}

void TestUpdateCheck::cleanup()
{
    m_server.reset();
    m_temp.reset();
}

std::unique_ptr<TUpdateCheck> TestUpdateCheck::makeCheck()
{
    auto check = std::make_unique<TUpdateCheck>(nullptr);
    check->VersionFileUrl = m_server->url(QString::fromLatin1(KVersionPath));
    check->InstallerUrl = m_server->url(QString::fromLatin1(KInstallerPath));
    check->PublisherKeyPem = m_key.publicPem();
    check->RunningVersion = u"1.1"_qs;
    check->TempFolder = m_temp->path();
    check->TimeoutMs = 5000;
    check->OnQuestion = [this](const QString &text, QMessageBox::StandardButtons buttons) {
        m_events.append(u"question: "_qs + text);
        if (buttons != (QMessageBox::Yes | QMessageBox::No))
            m_events.append(u"unexpected buttons"_qs);
        return m_answer;
    };
    check->OnInfo = [this](const QString &text) {
        m_events.append(u"info: "_qs + text);
    };
    check->StartInstaller = [this](const QString &program) {
        m_events.append(u"start"_qs);
        m_events.append(program);
        return true;
    };
    check->RequestQuit = [this] {
        m_events.append(u"quit"_qs);
    };
    return check;
}

QUrl TestUpdateCheck::closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return QUrl();
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(u"http://127.0.0.1:"_qs + QString::number(port) + u"/vornelle/version.html"_qs);
}

void TestUpdateCheck::parseFloat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("1.2") << u"1.2"_qs << 1.2;
    QTest::newRow("1,2") << u"1,2"_qs << 1.2;
    QTest::newRow("blanks around") << u"  2.0 "_qs << 2.0;
    QTest::newRow("sign") << u"-2.5"_qs << -2.5;
    QTest::newRow("plus") << u"+3"_qs << 3.0;
    QTest::newRow("exponent") << u"1.5E1"_qs << 15.0;
    QTest::newRow("negative exponent") << u"25e-1"_qs << 2.5;
    QTest::newRow("no digits after the point") << u"1."_qs << 1.0;
    QTest::newRow("no digits before the point") << u",5"_qs << 0.5;
    QTest::newRow("1.2.3") << u"1.2.3"_qs << 0.0;
    QTest::newRow("1,2,3") << u"1,2,3"_qs << 0.0;
    QTest::newRow("1.2,3") << u"1.2,3"_qs << 0.0;
    QTest::newRow("1,2.3") << u"1,2.3"_qs << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("letters") << u"beta"_qs << 0.0;
    QTest::newRow("blank inside") << u"1 2"_qs << 0.0;
    QTest::newRow("lone point") << u"."_qs << 0.0;
    QTest::newRow("exponent without digits") << u"1e"_qs << 0.0;
    QTest::newRow("hexadecimal") << u"0x10"_qs << 0.0;
    QTest::newRow("infinity") << u"inf"_qs << 0.0;
    QTest::newRow("digits of another script") << u"\u0661.\u0662"_qs << 0.0;
    QTest::newRow("group separator") << u"1'000"_qs << 0.0;
}

void TestUpdateCheck::parseFloat()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(ParseFloat(text), value);
    // The user's locale plays no part.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const double inGerman = ParseFloat(text);
    QLocale::setDefault(saved);
    QCOMPARE(inGerman, value);
}

void TestUpdateCheck::newerVersion_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("newer");
    QTest::newRow("1.2 over 1.1") << u"1.2"_qs << u"1.1"_qs << true;
    QTest::newRow("1.1 over 1.1") << u"1.1"_qs << u"1.1"_qs << false;
    QTest::newRow("1.10 equals 1.1") << u"1.10"_qs << u"1.1"_qs << false;
    QTest::newRow("1.0 under 1.1") << u"1.0"_qs << u"1.1"_qs << false;
    QTest::newRow("nothing on the site") << QString() << u"1.1"_qs << false;
    QTest::newRow("running text not a number: any positive is newer")
        << u"0.5"_qs << u"1.1-beta"_qs << true;
    QTest::newRow("running text not a number: 0 is not") << u"0"_qs << u"1.1-beta"_qs << false;
    QTest::newRow("within the tolerance") << u"1.1000000000000000001"_qs << u"1.1"_qs << false;
}

void TestUpdateCheck::newerVersion()
{
    QFETCH(QString, site);
    QFETCH(QString, running);
    QFETCH(bool, newer);
    QCOMPARE(IsNewerVersion(site, running), newer);
}

void TestUpdateCheck::versionFile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offered");
    QTest::newRow("version=1.2") << QByteArray("version=1.2") << true;
    QTest::newRow("version=1.1") << QByteArray("version=1.1") << false;
    QTest::newRow("version=1.10") << QByteArray("version=1.10") << false;
    QTest::newRow("version=1,2") << QByteArray("version=1,2") << true;
    QTest::newRow("version=1.2.3") << QByteArray("version=1.2.3") << false;
    QTest::newRow("Version=2.0") << QByteArray("Version=2.0") << true;
    QTest::newRow("VERSION=2.0") << QByteArray("VERSION=2.0") << true;
    QTest::newRow("leading blank") << QByteArray(" version=2.0") << false;
    QTest::newRow("blank before =") << QByteArray("version =2.0") << false;
    QTest::newRow("trailing blank") << QByteArray("version=2.0 ") << true;
    QTest::newRow("exponent") << QByteArray("version=1e1") << true;
    QTest::newRow("not a number") << QByteArray("version=two") << false;
    QTest::newRow("no version line") << QByteArray("release=2.0\nlatest") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("inside markup")
        << QByteArray("<html>\n<body>\nversion=1.5\n</body>\n</html>\n") << true;
    QTest::newRow("the first version line counts")
        << QByteArray("version=1.0\nversion=2.0") << false;
    QTest::newRow("the name is all before the first =")
        << QByteArray("version=x=2.0\nversion=2.0") << false;
    QTest::newRow("CR line ends") << QByteArray("x=1\rversion=2.0\r") << true;
    QTest::newRow("CR LF line ends") << QByteArray("x=1\r\nversion=2.0\r\n") << true;
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBFversion=2.0") << true;
    QByteArray utf16le("\xFF\xFE");
    for (char c : QByteArray("version=2.0"))
        utf16le += QByteArray(1, c) + QByteArray(1, '\0');
    QTest::newRow("UTF-16 mark, little-endian") << utf16le << true;
    QByteArray utf16be("\xFE\xFF");
    for (char c : QByteArray("version=2.0"))
        utf16be += QByteArray(1, '\0') + QByteArray(1, c);
    QTest::newRow("UTF-16 mark, big-endian") << utf16be << true;
}

void TestUpdateCheck::versionFile()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    m_server->routes.insert(KVersionPath, {200, body, false});
    const auto check = makeCheck();
    QCOMPARE(check->IsNewVersionAvailable(), offered);
    // The version file is gone, and it was fetched as the program fetches everything.
    QCOMPARE(filesBelow(m_temp->path()), QStringList());
    QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
    const QByteArray head = m_server->heads.first().toLower();
    QVERIFY2(head.contains("\r\nuser-agent: myapp\r\n"), head.constData());
    QVERIFY2(head.contains("\r\ncache-control: no-cache"), head.constData());

    // The whole command tells the user, or asks.
    m_server->routes.insert(KVersionPath, {200, body, false});
    m_answer = QMessageBox::No;
    check->Checkforupdates1Click();
    QCOMPARE(m_events, QStringList{offered ? u"question: "_qs + NewVersionText()
                                           : u"info: "_qs + LatestVersionText()});
}

void TestUpdateCheck::noNetwork()
{
    const auto check = makeCheck();
    check->VersionFileUrl = closedPort();
    QVERIFY(check->VersionFileUrl.isValid());
    check->Checkforupdates1Click();
    QCOMPARE(m_events, QStringList{u"info: You have the latest version installed."_qs});
    QCOMPARE(filesBelow(m_temp->path()), QStringList());
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestUpdateCheck::silentServerIsGivenUp()
{
    m_server->routes.insert(KVersionPath, {200, QByteArray(), true});
    const auto check = makeCheck();
    check->TimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!check->IsNewVersionAvailable());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_server->paths.size(), 1);
    QCOMPARE(filesBelow(m_temp->path()), QStringList());
}

void TestUpdateCheck::downloadFile_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("a file") << 200 << QByteArray("version=1.2\n");
    QTest::newRow("an error page is kept too") << 404 << QByteArray("<html>gone</html>");
    QTest::newRow("server error, empty body") << 500 << QByteArray();
    QTest::newRow("binary, larger than one read")
        << 200 << QByteArray(200000, '\x7f') + QByteArray(70000, '\0');
}

void TestUpdateCheck::downloadFile()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server->routes.insert("/file", {status, body, false});
    // An older, longer file of the same name is replaced.
    const QString target = m_temp->filePath(u"download.bin"_qs);
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(300000, 'x'));
    }
    QCOMPARE(DownloadFile(m_server->url(u"/file"_qs), target, 5000), qint64(body.size()));
    QCOMPARE(readAll(target), body);
}

void TestUpdateCheck::downloadIntoMissingFolder()
{
    m_server->routes.insert("/file", {200, QByteArray("data"), false});
    const QString target = m_temp->filePath(u"missing/download.bin"_qs);
    try {
        DownloadFile(m_server->url(u"/file"_qs), target, 5000);
        QFAIL("no error raised");
    } catch (const EError &e) {
        QVERIFY2(e.message().startsWith(u"Cannot create file \""_qs + target + u"\". "_qs),
                 qPrintable(e.message()));
    }
    // Nothing at an address that cannot be opened, and no file.
    QCOMPARE(DownloadFile(closedPort(), m_temp->filePath(u"x"_qs), 5000), qint64(-1));
    QVERIFY(!QFile::exists(m_temp->filePath(u"x"_qs)));
}

void TestUpdateCheck::installer_data()
{
    QTest::addColumn<QByteArray>("installer");
    QTest::addColumn<QByteArray>("signature"); // empty: no signature file on the server
    QTest::addColumn<bool>("started");

    const QByteArray good = m_installer;
    QTest::newRow("signed installer, raw signature") << good << m_key.sign(good) << true;
    QTest::newRow("signed installer, base64 signature")
        << good << m_key.sign(good).toBase64() + "\n"
        << true;
    QTest::newRow("signed by someone else") << good << m_otherKey.sign(good) << false;
    QTest::newRow("signature of other bytes") << good << m_key.sign("other bytes") << false;
    QByteArray flipped = m_key.sign(good);
    flipped[10] = char(flipped[10] ^ 1);
    QTest::newRow("signature with one bit changed") << good << flipped << false;
    QTest::newRow("no signature file") << good << QByteArray() << false;
    QTest::newRow("signature file of the wrong size") << good << m_key.sign(good).left(63) << false;
    QTest::newRow("truncated download") << good.left(good.size() / 2) << m_key.sign(good) << false;
    const QByteArray notExecutable("MZ\x90\0 this is not a program of this system", 41);
    QTest::newRow("signed, but not an executable")
        << notExecutable << m_key.sign(notExecutable) << false;
    QByteArray otherMachine = good;
    otherMachine[18] = char(otherMachine[18] + 1); // e_machine
    QTest::newRow("signed executable of another machine")
        << otherMachine << m_key.sign(otherMachine) << false;
    QTest::newRow("no installer on the server") << QByteArray() << QByteArray() << false;
}

void TestUpdateCheck::installer()
{
    QFETCH(QByteArray, installer);
    QFETCH(QByteArray, signature);
    QFETCH(bool, started);
    m_server->routes.insert(KVersionPath, {200, QByteArray("version=9.9\n"), false});
    if (!installer.isEmpty())
        m_server->routes.insert(KInstallerPath, {200, installer, false});
    if (!signature.isEmpty())
        m_server->routes.insert(KSignaturePath, {200, signature, false});
    const auto check = makeCheck();

    QString error;
    try {
        check->Checkforupdates1Click();
    } catch (const EError &e) {
        error = ErrorBoxText(e.message());
    }
    const QString question = u"question: "_qs + NewVersionText();
    if (!started) {
        QCOMPARE(error, u"Error downloding setup."_qs);
        QCOMPARE(m_events, QStringList{question});
        // Nothing of the failed download is left.
        QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(m_events.size(), 4);
    QCOMPARE(m_events.mid(0, 3), (QStringList{question, u"quit"_qs, u"start"_qs}));
    // The file started is the file verified: the bytes served, in a folder of this user alone,
    // not writable by anyone else.
    const QString program = m_events.at(3);
    QCOMPARE(QFileInfo(program).fileName(), u"VornelleSetup.exe"_qs);
    QCOMPARE(readAll(program), installer);
    const QFileInfo folder(QFileInfo(program).path());
    QCOMPARE(folder.dir().canonicalPath(), QDir(m_temp->path()).canonicalPath());
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(QFileInfo(program).isExecutable());
    QCOMPARE(QFileInfo(program).permissions() &
                 (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    // Only the installer is left, for it to run from.
    QCOMPARE(filesBelow(m_temp->path()),
             QStringList{QDir(m_temp->path()).relativeFilePath(program)});
    QCOMPARE(m_server->paths, (QList<QByteArray>{KVersionPath, KInstallerPath, KSignaturePath}));
}

void TestUpdateCheck::userAnswersNo()
{
    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.2\n"), false});
    m_server->routes.insert(KInstallerPath, {200, m_installer, false});
    m_server->routes.insert(KSignaturePath, {200, m_key.sign(m_installer), false});
    m_answer = QMessageBox::No;
    const auto check = makeCheck();
    check->Checkforupdates1Click();
    QCOMPARE(m_events, QStringList{u"question: New version available, would you like to download "
                                   u"and install it?"_qs});
    QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestUpdateCheck::noPublisherKeyFetchesNothing()
{
    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.2\n"), false});
    m_server->routes.insert(KInstallerPath, {200, m_installer, false});
    m_server->routes.insert(KSignaturePath, {200, m_key.sign(m_installer), false});
    for (const QByteArray &pem : {QByteArray(), QByteArray("not a key"),
                                  QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n"
                                             "-----END PUBLIC KEY-----\n")}) {
        m_server->paths.clear();
        m_events.clear();
        const auto check = makeCheck();
        check->PublisherKeyPem = pem;
        QVERIFY_THROWS_EXCEPTION(EError, check->Checkforupdates1Click());
        QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
        QCOMPARE(m_events.size(), 1);
    }
}

void TestUpdateCheck::realInstallerStarts()
{
    // The installer is started as a program of its own, which leaves a note.
    const QString marker = m_temp->filePath(u"installer-ran.txt"_qs);
    qputenv("VORNELLE_FAKE_INSTALLER_MARKER", QFile::encodeName(marker));
    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.2\n"), false});
    m_server->routes.insert(KInstallerPath, {200, m_installer, false});
    m_server->routes.insert(KSignaturePath, {200, m_key.sign(m_installer), false});
    auto check = makeCheck();
    check->StartInstaller = TUpdateCheck(nullptr).StartInstaller;
    check->Checkforupdates1Click();
    QCOMPARE(m_events, (QStringList{u"question: "_qs + NewVersionText(), u"quit"_qs}));
    QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("started with 0 argument(s)\n"), 10000);
    qunsetenv("VORNELLE_FAKE_INSTALLER_MARKER");
}

void TestUpdateCheck::realBoxes()
{
    // The boxes themselves, answered with a key and a click.
    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.0\n"), false});
    auto check = makeCheck();
    const TUpdateCheck plain(nullptr);
    check->OnInfo = plain.OnInfo;
    check->OnQuestion = plain.OnQuestion;

    QString seen;
    // Waits for the box to come up (the version file is fetched first), then answers it.
    auto answer = [&](const std::function<void(QMessageBox *)> &act) {
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&seen, act, poll] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            seen =
                box->windowTitle() + u'|' + box->text() + u'|' + QString::number(int(box->icon()));
            act(box);
        });
        poll->start(20);
    };
    // Should a box not close, close it rather than wait for ever.
    QTimer guard;
    connect(&guard, &QTimer::timeout, this, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(10000);
    answer([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    check->Checkforupdates1Click();
    QCOMPARE(seen, u"Vornelle|You have the latest version installed.|"_qs +
                       QString::number(int(QMessageBox::NoIcon)));

    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.2\n"), false});
    m_server->paths.clear();
    answer([](QMessageBox *box) {
        QVERIFY(box->button(QMessageBox::Yes));
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    check->Checkforupdates1Click();
    QCOMPARE(seen, u"Vornelle|"_qs + NewVersionText() + u'|' +
                       QString::number(int(QMessageBox::Question)));
    QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
}

void TestUpdateCheck::addressesAreSettings()
{
    {
        const auto settings = OpenUserSettings();
        settings->clear();
    }
    const TUpdateCheck defaults(nullptr);
    QCOMPARE(defaults.VersionFileUrl, QUrl(u"https://vornelle.example/vornelle/version.html"_qs));
    QCOMPARE(defaults.InstallerUrl, QUrl(u"https://vornelle.example/VornelleSetup.exe"_qs));
    QCOMPARE(SignatureUrl(defaults.InstallerUrl),
             QUrl(u"https://vornelle.example/VornelleSetup.exe.sig"_qs));
    QVERIFY(defaults.PublisherKeyPem.isEmpty());
    QCOMPARE(defaults.RunningVersion, u"1.1"_qs);

    {
        const auto settings = OpenUserSettings();
        settings->setValue(u"Web/VersionFile"_qs, u"https://maker.example/v.txt"_qs);
        settings->setValue(u"Web/Installer"_qs, u"https://maker.example/setup?build=7"_qs);
        settings->setValue(u"Update/PublisherKey"_qs, QString::fromLatin1(m_key.publicPem()));
    }
    const TUpdateCheck configured(nullptr);
    QCOMPARE(configured.VersionFileUrl, QUrl(u"https://maker.example/v.txt"_qs));
    QCOMPARE(SignatureUrl(configured.InstallerUrl),
             QUrl(u"https://maker.example/setup.sig?build=7"_qs));
    QCOMPARE(configured.PublisherKeyPem, m_key.publicPem());
    QVERIFY(IsUsablePublisherKey(configured.PublisherKeyPem));
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
