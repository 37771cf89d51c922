/*
 * Runs the update check from start to finish against a small HTTP server inside the test process,
 * and tests the parsing and verifying functions directly with tables. makeCheck() points a check
 * at that server and replaces its boxes, its installer start and its quit request with hooks that
 * append to m_events, so most tests compare that list, the paths requested and the files left in
 * the temporary folder. Server and check share one event loop, so nothing is answered unless the
 * test spins it, as run() does. init() builds a new server and folder for each row, and
 * makeCheck() must come after it because the addresses contain the server's port.
 */
#include "Errors.h"
#include "Settings.h"
#include "UpdateCheck.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <utility>

using namespace vornelle;

namespace {

// A web server on 127.0.0.1 that answers each path with a fixed response and remembers the
// request heads it was sent. Paths it does not know get a 404 page. Long answers are made as
// they are sent, so that the server itself never holds them.
class TestServer : public QObject
{
public:
    // Whole, CloseAtOnce and Stream end the connection from the server's side. Silent and Trickle
    // leave it open, so the client has to give up by a deadline or by being cancelled.
    enum class Mode
    {
        Whole,       // the body, with its length
        Silent,      // accept the connection and never answer
        CloseAtOnce, // close the connection as soon as the request is in
        Stream,      // streamSize zero bytes, sent as the client takes them
        Trickle      // one byte every 50 ms, for ever
    };
    // Tests fill this by position, as in {200, body}, so the order of the fields matters. The last
    // two are read only for Stream.
    struct Response
    {
        int status = 200;
        QByteArray body;
        Mode mode = Mode::Whole;
        qint64 streamSize = 0;
        bool announceLength = true; // Stream: say the length in advance, or end at close
    };

    TestServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Sockets stay alive until the server object goes, even after their connection has
                // closed. No address is reused meanwhile, so the pointers remain unique keys in
                // m_buffers and m_left.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }
    // Without a port number the system picks a free one. url() reads it back and so is of use only
    // after this call.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:"_qs + QString::number(m_server.serverPort()) + path);
    }

    // Keyed by the exact path requested. Inserting a path again replaces its answer, which tests
    // use to swap one answer after serveInstaller().
    QMap<QByteArray, Response> routes;
    // Like the paths, one item for each complete request head, in order of arrival. Requests that
    // get no answer or a 404 are recorded too.
    QList<QByteArray> heads;
    QList<QByteArray> paths;
    qint64 streamed = 0; // body bytes sent by Stream answers

private:
    // Runs whenever data arrives, which may be less than a whole head. It collects bytes until the
    // blank line that ends the head, then answers once according to the route's mode.
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        if (buffer.contains("\r\n\r\n"))
            return; // one request per connection
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        // The second word of the request line: "GET /a HTTP/1.1" gives "/a". A line without one
        // gives an empty path and so the 404 page.
        const QByteArray path = head.split(' ').value(1);
        heads.append(head);
        paths.append(path);
        // Copied by value, so a later change to the routes does not affect an answer in progress.
        const Response response = routes.value(
            path, Response{404, QByteArrayLiteral("<html><body>Not here</body></html>")});
        const QByteArray status = "HTTP/1.1 " + QByteArray::number(response.status) +
                                  " Whatever\r\nContent-Type: application/octet-stream\r\n";
        switch (response.mode) {
        case Mode::Silent:
            return;
        case Mode::CloseAtOnce:
            socket->disconnectFromHost();
            return;
        case Mode::Whole:
            socket->write(status + "Content-Length: " + QByteArray::number(response.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + response.body);
            // The connection closes only after the bytes already queued have been written, so the
            // body still arrives whole.
            socket->disconnectFromHost();
            return;
        case Mode::Stream:
            socket->write(
                status +
                (response.announceLength
                     ? "Content-Length: " + QByteArray::number(response.streamSize) + "\r\n"
                     : QByteArray()) +
                "Connection: close\r\n\r\n");
            // Must be set before the first pump(), which takes the number of bytes still to send
            // from here.
            m_left[socket] = response.streamSize;
            // Each time some bytes have gone out, pump() refills the queue, so the client's
            // reading sets the pace.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
            pump(socket);
            return;
        case Mode::Trickle: {
            // No length is announced, so the client cannot know that the answer will never be
            // complete.
            socket->write(status + "Connection: close\r\n\r\n");
            // The timer belongs to the socket and goes with it.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write("1"); });
            timer->start(50);
            return;
        }
        }
    }

    // Keeps the send queue short instead of queuing the whole answer. It is called once to begin
    // and then again after each write until nothing is left.
    void pump(QTcpSocket *socket)
    {
        static const QByteArray zeros(64 * 1024, '\0');
        qint64 &left = m_left[socket];
        // The queue is checked before each 64 KiB block, so it stays below 1 MiB plus one block.
        // An answer of 100 MiB goes out as 1600 blocks.
        while (left > 0 && socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 1024 * 1024) {
            const qint64 count = std::min<qint64>(left, zeros.size());
            socket->write(zeros.constData(), count);
            left -= count;
            // Counts what was handed to the socket, which can be more than the client has read.
            streamed += count;
        }
        if (left == 0)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, qint64> m_left;
};
using Mode = TestServer::Mode;

// An Ed25519 key pair made for the test run.
class TestKey
{
public:
    // Key generation gives null on failure. The constructor cannot fail a test, so initTestCase()
    // checks isValid().
    TestKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~TestKey() { EVP_PKEY_free(m_key); }
    bool isValid() const { return m_key != nullptr; }

    QByteArray publicPem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, m_key);
        char *data = nullptr;
        // The pointer leads into the BIO's own memory, so the text has to be copied before the BIO
        // is freed.
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray pem(data, size);
        BIO_free(bio);
        return pem;
    }

    // Gives the raw 64-byte signature, or an empty array on failure. It covers exactly the bytes
    // passed in, so a test must serve the same bytes it signed.
    QByteArray sign(const QByteArray &data) const
    {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        QByteArray signature(64, '\0');
        // Goes in as the room available and comes back as the length written.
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
    // A file that is missing or cannot be opened reads as empty, so a caller can poll for its
    // contents before it exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below a folder, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden files are included, so a leftover whose name starts with a dot is counted too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

// Everything below a folder, files and folders, as paths relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    // Unlike filesBelow(), this also reports empty folders, so a temporary folder left behind
    // shows up even without files in it.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    return entries;
}

// The most memory this process has held since resetPeakResident(), in bytes; -1 when the
// system does not say.
qint64 peakResident()
{
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line looks like "VmHWM:   1234 kB". Cutting the six characters of the name and
        // trimming leaves "1234 kB", whose first word times 1024 is 1263616 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakResident()
{
    // On Linux, writing 5 here sets the recorded peak back to the current use. Elsewhere the file
    // is absent and the result is false.
    QFile clear(u"/proc/self/clear_refs"_qs);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

const QByteArray KVersionPath = "/vornelle/version.html";
const QByteArray KInstallerPath = "/VornelleSetup.exe";
// The manifest's name is the installer's plus ".manifest", and the signature's adds ".sig" to
// that. The check derives both from the installer's address, so these constants must follow the
// same rule.
const QByteArray KManifestPath = "/VornelleSetup.exe.manifest";
const QByteArray KSignaturePath = "/VornelleSetup.exe.manifest.sig";

// Builds a manifest whose hash really belongs to the given bytes. A row that wants a mismatch
// passes other bytes here than it serves.
QByteArray manifestText(const QByteArray &installer, const QByteArray &version,
                        const QByteArray &file = "VornelleSetup.exe")
{
    return "version=" + version +
           "\nsha256=" + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() +
           "\nfile=" + file + "\n";
}

// The text as it appears in m_events, where the error hook has put "error: " in front. The reason
// is passed without its full stop.
QString cannotCheckEvent(const QString &reason)
{
    return u"error: Could not check for a new version: "_qs + reason + u'.';
}

} // namespace

// Lets a Response be a column of a test table. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TestServer::Response)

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
    void cannotCheck_data();
    void cannotCheck();
    void hugeAnswerIsCutOff_data();
    void hugeAnswerIsCutOff();
    void startReturnsAtOnceAndRunsOnce();
    void cancel_data();
    void cancel();
    void unwritableFolder();
    void parseManifest_data();
    void parseManifest();
    void checkManifest_data();
    void checkManifest();
    void installer_data();
    void installer();
    void userAnswersNo();
    void noPublisherKeyFetchesNothing();
    void realInstallerStarts();
    void realBoxes();
    void addressesAreSettings();

private:
    std::unique_ptr<UpdateCheck> makeCheck(QWidget *owner = nullptr);
    // Runs the check to its end, as the window does; false when it did not end in time.
    bool run(UpdateCheck &check, int timeoutMs = 20000);
    QUrl closedPort();
    void serveInstaller(const QByteArray &installer, const QByteArray &version);

    QTemporaryDir m_settingsDir;
    // New for each row and used as the check's temporary folder, so whatever is found in it was
    // left by that row.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TestServer> m_server;
    TestKey m_key;
    // A valid key that the check is not told about. Its signatures are well formed but must be
    // refused.
    TestKey m_otherKey;
    QByteArray m_installer;
    // What the hooks saw, in order.
    QStringList m_events;
    // Read when the question is asked, so a test may set it after making the check. init() puts it
    // back to Yes.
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
    // Takes effect for settings opened later, so it must come before the first UpdateCheck, whose
    // constructor reads them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QVERIFY(m_key.isValid() && m_otherKey.isValid());
    QVERIFY(m_key.publicPem().startsWith("-----BEGIN PUBLIC KEY-----"));
    // FAKE_INSTALLER comes from the build and names a program made for this platform. The rows
    // that expect success depend on the next line accepting it.
    m_installer = readAll(QStringLiteral(FAKE_INSTALLER));
    QVERIFY(IsPlatformExecutable(m_installer));
}

void TestUpdateCheck::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    // A new server begins without routes, recorded requests or a streamed count, so tests can
    // compare those from zero.
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->listen());
    m_events.clear();
    m_answer = QMessageBox::Yes;
}

void TestUpdateCheck::cleanup()
{
    m_server.reset();
    m_temp.reset();
}

std::unique_ptr<UpdateCheck> TestUpdateCheck::makeCheck(QWidget *owner)
{
    // The constructor fills in addresses and key from the settings. The lines below replace them,
    // so stored values play no part in these tests.
    auto check = std::make_unique<UpdateCheck>(owner);
    check->versionFileUrl = m_server->url(QString::fromLatin1(KVersionPath));
    check->installerUrl = m_server->url(QString::fromLatin1(KInstallerPath));
    check->publisherKeyPem = m_key.publicPem();
    // Fixed, so that the tables can rely on it: 1.2 counts as newer, and 1.1 or 1.10 does not.
    check->runningVersion = u"1.1"_qs;
    check->tempFolder = m_temp->path();
    // Shorter than the 20 s that run() waits, so a stuck transfer normally ends with a reported
    // reason and not just with run() returning false.
    check->smallFileLimits.deadlineMs = 10000;
    check->installerLimits.deadlineMs = 10000;
    check->onQuestion = [this](const QString &text, QMessageBox::StandardButtons buttons) {
        m_events.append(u"question: "_qs + text);
        // Wrong buttons add an event of their own, which makes the comparison of m_events fail.
        if (buttons != (QMessageBox::Yes | QMessageBox::No))
            m_events.append(u"unexpected buttons"_qs);
        return m_answer;
    };
    check->onInfo = [this](const QString &text) {
        m_events.append(u"info: "_qs + text);
    };
    check->onError = [this](const QString &text) {
        m_events.append(u"error: "_qs + text);
    };
    check->startInstaller = [this](const QString &program) {
        // The program's path is a separate event because its folder differs from run to run. The
        // fixed events before it can then be compared as a list.
        m_events.append(u"start"_qs);
        m_events.append(program);
        return true;
    };
    check->requestQuit = [this] {
        m_events.append(u"quit"_qs);
    };
    return check;
}

bool TestUpdateCheck::run(UpdateCheck &check, int timeoutMs)
{
    // The spy must exist before start() so that it sees every end. wait() needs a signal that
    // comes after it is called, so an end reported from within start() would also make this return
    // false.
    QSignalSpy finished(&check, &UpdateCheck::finished);
    if (!check.start())
        return false;
    if (!finished.wait(timeoutMs))
        return false;
    // Exactly one end, and nothing running after it.
    QTest::qWait(20);
    return finished.size() == 1 && !check.isRunning();
}

QUrl TestUpdateCheck::closedPort()
{
    // Listens for a moment to learn a free port, then closes it, so that a connection to the
    // address is refused.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return QUrl();
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(u"http://127.0.0.1:"_qs + QString::number(port) + u"/vornelle/version.html"_qs);
}

// Sets up a complete update that passes every check. A test that needs one bad part replaces that
// route afterwards.
void TestUpdateCheck::serveInstaller(const QByteArray &installer, const QByteArray &version)
{
    const QByteArray manifest = manifestText(installer, version);
    m_server->routes.insert(KVersionPath, {200, "version=" + version + "\n"});
    m_server->routes.insert(KInstallerPath, {200, installer});
    m_server->routes.insert(KManifestPath, {200, manifest});
    // Signs the same bytes that are served as the manifest; a manifest built a second time with
    // any difference would not verify.
    m_server->routes.insert(KSignaturePath, {200, m_key.sign(manifest)});
}

void TestUpdateCheck::parseFloat_data()
{
    // The whole text must be one number, apart from blanks around it. Otherwise the result is 0,
    // the same as for a real zero.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("1.2") << u"1.2"_qs << 1.2;
    // Point and comma both mark the decimals, and there are no group separators. That is why a
    // second mark of either kind, as in the rows from 1.2.3 on, makes the text unreadable.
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
    // Only the digits 0 to 9 count, although these characters are digits in Unicode.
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
    // German uses the comma for decimals and the point for groups, so a conversion that followed
    // the locale would read 1.2 differently.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const double inGerman = ParseFloat(text);
    // Restored before the comparison, because a failing QCOMPARE leaves the function at once and
    // the locale would stay German for later tests.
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
    // Versions are compared as decimal numbers, not part by part, so 1.10 is 1.1 and not the tenth
    // release after 1.0.
    QTest::newRow("1.10 equals 1.1") << u"1.10"_qs << u"1.1"_qs << false;
    QTest::newRow("1.0 under 1.1") << u"1.0"_qs << u"1.1"_qs << false;
    QTest::newRow("nothing on the site") << QString() << u"1.1"_qs << false;
    // A running version that cannot be read counts as 0, so 0.5 on the site is newer, while 0 in
    // the next row is not.
    QTest::newRow("running text not a number: any positive is newer")
        << u"0.5"_qs << u"1.1-beta"_qs << true;
    QTest::newRow("running text not a number: 0 is not") << u"0"_qs << u"1.1-beta"_qs << false;
    // The texts differ by 1e-19, far less than a double can tell apart near 1.1.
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
    QTest::addColumn<QString>("outcome");
    // The three possible outcomes for the running version 1.1: a newer version is offered, the
    // user has the latest, or the answer could not be understood.
    const QString offered = u"question: "_qs + NewVersionText();
    const QString latest = u"info: "_qs + LatestVersionText();
    const QString garbage = cannotCheckEvent(u"the answer is not a version file"_qs);
    QTest::newRow("version=1.2") << QByteArray("version=1.2") << offered;
    QTest::newRow("version=1.1") << QByteArray("version=1.1") << latest;
    QTest::newRow("version=1.10") << QByteArray("version=1.10") << latest;
    QTest::newRow("version=1.0") << QByteArray("version=1.0") << latest;
    QTest::newRow("version=1,2") << QByteArray("version=1,2") << offered;
    QTest::newRow("Version=2.0") << QByteArray("Version=2.0") << offered;
    QTest::newRow("VERSION=2.0") << QByteArray("VERSION=2.0") << offered;
    QTest::newRow("trailing blank") << QByteArray("version=2.0 ") << offered;
    // 1e1 is read as 10, which is above 1.1.
    QTest::newRow("exponent") << QByteArray("version=1e1") << offered;
    QTest::newRow("inside markup")
        << QByteArray("<html>\n<body>\nversion=1.5\n</body>\n</html>\n") << offered;
    // The first line says 1.0, so the 2.0 below it is never considered.
    QTest::newRow("the first version line counts")
        << QByteArray("version=1.0\nversion=2.0") << latest;
    QTest::newRow("CR line ends") << QByteArray("x=1\rversion=2.0\r") << offered;
    QTest::newRow("CR LF line ends") << QByteArray("x=1\r\nversion=2.0\r\n") << offered;
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBFversion=2.0") << offered;
    // Spells the text in UTF-16 by hand: the byte order mark, then each ASCII character followed
    // by a zero byte. The big-endian form below puts the zero first.
    QByteArray utf16le("\xFF\xFE");
    for (char c : QByteArray("version=2.0"))
        utf16le += QByteArray(1, c) + QByteArray(1, '\0');
    QTest::newRow("UTF-16 mark, little-endian") << utf16le << offered;
    QByteArray utf16be("\xFE\xFF");
    for (char c : QByteArray("version=2.0"))
        utf16be += QByteArray(1, '\0') + QByteArray(1, c);
    QTest::newRow("UTF-16 mark, big-endian") << utf16be << offered;
    // A version that cannot be read is not "the latest": the check could not be made.
    QTest::newRow("version=1.2.3") << QByteArray("version=1.2.3") << garbage;
    QTest::newRow("not a number") << QByteArray("version=two") << garbage;
    // A blank after the number is accepted, but one before or after the name makes it a different
    // name.
    QTest::newRow("leading blank") << QByteArray(" version=2.0") << garbage;
    QTest::newRow("blank before =") << QByteArray("version =2.0") << garbage;
    QTest::newRow("no version line") << QByteArray("release=2.0\nlatest") << garbage;
    QTest::newRow("empty file") << QByteArray() << garbage;
    // The name ends at the first "=", so the value is "x=2.0", which is not a number. The good
    // line after it does not rescue the file.
    QTest::newRow("the name is all before the first =")
        << QByteArray("version=x=2.0\nversion=2.0") << garbage;
    QTest::newRow("a portal's login page")
        << QByteArray("<html><body><form>Sign in to the network</form></body></html>") << garbage;
    // The length is given because the data contains zero bytes.
    QTest::newRow("binary") << QByteArray("\x00\xff\x13version\x00=2", 12) << garbage;
}

void TestUpdateCheck::versionFile()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    m_server->routes.insert(KVersionPath, {200, body});
    // Answering No ends the check after the question, so only the version file is ever requested.
    m_answer = QMessageBox::No;
    const auto check = makeCheck();
    QVERIFY(run(*check));
    QCOMPARE(m_events, QStringList{outcome});
    // The version file is gone, and it was fetched as the program fetches everything.
    QCOMPARE(entriesBelow(m_temp->path()), QStringList());
    QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
    // Header names may come in any case, so the head is compared in lower case.
    const QByteArray head = m_server->heads.first().toLower();
    QVERIFY2(head.contains("\r\nuser-agent: myapp\r\n"), head.constData());
    // The pattern has no line end because the recorded head stops before the final one, and this
    // header may be the last.
    QVERIFY2(head.contains("\r\ncache-control: no-cache"), head.constData());
}

void TestUpdateCheck::cannotCheck_data()
{
    QTest::addColumn<QUrl>("address"); // empty: the test server's version file
    QTest::addColumn<TestServer::Response>("response");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("reason");
    // Fills the column in rows that use an address of their own and never reach the test server.
    const TestServer::Response none;
    QTest::newRow("connection refused")
        << closedPort() << none << 10000 << u"the server refused the connection"_qs;
    // Names under .invalid are reserved and never resolve, so the row does not depend on the
    // network it runs in.
    QTest::newRow("unknown host") << QUrl(u"http://no-such-host.invalid/version.html"_qs) << none
                                  << 10000 << u"the host no-such-host.invalid was not found"_qs;
    QTest::newRow("HTTP 404") << QUrl() << TestServer::Response{404, "<html>gone</html>"} << 10000
                              << u"the server answered with HTTP error 404"_qs;
    QTest::newRow("HTTP 500, empty body") << QUrl() << TestServer::Response{500, QByteArray()}
                                          << 10000 << u"the server answered with HTTP error 500"_qs;
    // The status decides: a version line in an error page must not be taken as an offer.
    QTest::newRow("HTTP 404 with a version in its page")
        << QUrl() << TestServer::Response{404, "version=9.9\n"} << 10000
        << u"the server answered with HTTP error 404"_qs;
    QTest::newRow("closed without an answer")
        << QUrl() << TestServer::Response{200, {}, Mode::CloseAtOnce} << 10000
        << u"the server closed the connection without a complete answer"_qs;
    // 600 ms is reported as 0.6 s. Nothing arrives at all, so the message speaks of a missing
    // answer and not of an unfinished download.
    QTest::newRow("silent server") << QUrl() << TestServer::Response{200, {}, Mode::Silent} << 600
                                   << u"the server did not answer within 0.6 s"_qs;
    // A byte arrives every 50 ms, so a timeout that restarts with each byte would never strike. A
    // limit on the whole transfer ends it after about 20 bytes.
    QTest::newRow("server that trickles for ever")
        << QUrl() << TestServer::Response{200, {}, Mode::Trickle} << 1000
        << u"the download did not finish within 1 s"_qs;
}

void TestUpdateCheck::cannotCheck()
{
    QFETCH(QUrl, address);
    QFETCH(TestServer::Response, response);
    QFETCH(int, deadlineMs);
    QFETCH(QString, reason);
    if (address.isEmpty())
        m_server->routes.insert(KVersionPath, response);
    const auto check = makeCheck();
    if (!address.isEmpty())
        check->versionFileUrl = address;
    // Replaces the 10 s from makeCheck(), so the two rows that wait for a deadline stay short.
    check->smallFileLimits.deadlineMs = deadlineMs;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(run(*check));
    // Never "the latest version": the truth, with the reason.
    QCOMPARE(m_events, QStringList{cannotCheckEvent(reason)});
    // The deadline is the whole transfer's, kept within reason.
    QVERIFY2(clock.elapsed() < deadlineMs + 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(entriesBelow(m_temp->path()), QStringList());
}

void TestUpdateCheck::hugeAnswerIsCutOff_data()
{
    QTest::addColumn<bool>("installer"); // else the version file
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<QStringList>("events");
    const QString question = u"question: "_qs + NewVersionText();
    // 64 KiB is the check's own limit for small files. The 8 MiB named below for the installer is
    // set by the test.
    const QString versionCap = cannotCheckEvent(u"the answer is larger than 64 KiB"_qs);
    const QString installerCap =
        u"error: Error downloading setup: the answer is larger than 8 MiB."_qs;
    // With the length announced, the answer can be refused by its header. Without it, the excess
    // shows only by counting the bytes as they arrive, so both ways are tested.
    QTest::newRow("version file, length said") << false << true << QStringList{versionCap};
    QTest::newRow("version file, length not said") << false << false << QStringList{versionCap};
    QTest::newRow("installer, length said") << true << true << QStringList{question, installerCap};
    QTest::newRow("installer, length not said")
        << true << false << QStringList{question, installerCap};
}

void TestUpdateCheck::hugeAnswerIsCutOff()
{
    QFETCH(bool, installer);
    QFETCH(bool, announceLength);
    QFETCH(QStringList, events);
    constexpr qint64 answerSize = 100 * 1024 * 1024;
    const TestServer::Response huge{200, {}, Mode::Stream, answerSize, announceLength};
    if (installer) {
        serveInstaller(m_installer, "9.9");
        // Has to follow serveInstaller(), because it replaces the installer route set there.
        // Manifest and signature stay valid, so the check gets as far as the download.
        m_server->routes.insert(KInstallerPath, huge);
    } else {
        m_server->routes.insert(KVersionPath, huge);
    }
    const auto check = makeCheck();
    // Far below the 100 MiB offered, yet large enough that much data flows before the cut.
    check->installerLimits.maxBytes = 8 * 1024 * 1024;

    // The peak is set back just before the run, so memory used by earlier tests does not hide
    // growth in this one.
    const bool measured = resetPeakResident();
    const qint64 before = peakResident();
    QVERIFY(run(*check));
    const qint64 growth = peakResident() - before;
    QCOMPARE(m_events, events);
    // Cut off, not read to the end, and no partial file left.
    QVERIFY2(m_server->streamed < answerSize, qPrintable(QString::number(m_server->streamed)));
    QCOMPARE(entriesBelow(m_temp->path()), QStringList());
    // The answer streamed to a file: the process never grew by anything like its size.
    if (!measured || before < 0)
        QSKIP("this system does not report the peak memory of a process");
    // Holding the 100 MiB answer in memory would go well past this bound. The margin leaves room
    // for the server, which lives in the same process and queues about 1 MiB.
    QVERIFY2(growth < 40 * 1024 * 1024, qPrintable(QString::number(growth)));
}

void TestUpdateCheck::startReturnsAtOnceAndRunsOnce()
{
    QWidget window;
    // A server that never answers keeps the check running for as long as the test needs it.
    m_server->routes.insert(KVersionPath, {200, {}, Mode::Silent});
    const auto check = makeCheck(&window);
    QSignalSpy finished(check.get(), &UpdateCheck::finished);
    QVERIFY(!UpdateCheck::raiseRunning(&window));

    // The command does not wait for the server: the window goes on taking input.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(check->start());
    // The bound is generous. With a silent server, a start() that waited for the answer could not
    // return before the 10 s deadline.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(check->isRunning());

    // While it runs, starting it again starts nothing.
    QVERIFY(UpdateCheck::raiseRunning(&window));
    // A second start is refused with false while the first one runs.
    QVERIFY(!check->start());
    QTRY_COMPARE(m_server->paths.size(), 1);
    // Gives a wrongly started second request time to arrive before the paths are counted again.
    QTest::qWait(200);
    QCOMPARE(m_server->paths.size(), 1);

    check->cancel();
    // No events are processed in between, so finished has to be emitted from within cancel().
    QCOMPARE(finished.size(), 1);
    QVERIFY(!check->isRunning());
    QVERIFY(!UpdateCheck::raiseRunning(&window));
    QCOMPARE(m_events, QStringList());
    QCOMPARE(entriesBelow(m_temp->path()), QStringList());
}

namespace {
QProgressDialog *visibleProgress()
{
    // The check does not hand out its dialog, so it is looked up among the application's windows.
    // Null means that none is showing.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QProgressDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}
} // namespace

void TestUpdateCheck::cancel_data()
{
    QTest::addColumn<bool>("installer"); // else while the version file is fetched
    QTest::newRow("while checking") << false;
    QTest::newRow("while downloading the installer") << true;
}

void TestUpdateCheck::cancel()
{
    QFETCH(bool, installer);
    if (installer) {
        serveInstaller(m_installer, "9.9");
        // The download never ends by itself, so only the Cancel button can stop it.
        m_server->routes.insert(KInstallerPath, {200, {}, Mode::Trickle});
    } else {
        m_server->routes.insert(KVersionPath, {200, {}, Mode::Silent});
    }
    const auto check = makeCheck();
    // Shows the progress dialog at once, so the test need not wait out the usual delay.
    check->progressDelayMs = 0;
    QSignalSpy finished(check.get(), &UpdateCheck::finished);
    QVERIFY(check->start());
    // Until it is complete, the installer lies on disk under the name VornelleSetup.tmp. Waiting
    // for that file makes sure there is something to clean up.
    if (installer) // part of the installer is on disk
        QTRY_VERIFY(entriesBelow(m_temp->path()).join(u' ').contains(u"VornelleSetup.tmp"_qs));
    QTRY_VERIFY(visibleProgress());
    QProgressDialog *progress = visibleProgress();
    // The dialog must not block the other windows while the check runs.
    QCOMPARE(progress->windowModality(), Qt::NonModal);
    auto *cancelButton = progress->findChild<QPushButton *>();
    QVERIFY(cancelButton);
    QTest::mouseClick(cancelButton, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
    QVERIFY(!check->isRunning());
    // Quietly: no box, nothing started, nothing left behind.
    QCOMPARE(m_events,
             installer ? QStringList{u"question: "_qs + NewVersionText()} : QStringList());
    QCOMPARE(entriesBelow(m_temp->path()), QStringList());
    // The dialog may go only when the event loop runs again, hence the repeated look.
    QTRY_VERIFY(!visibleProgress());
}

void TestUpdateCheck::unwritableFolder()
{
    m_server->routes.insert(KVersionPath, {200, "version=1.2\n"});
    const auto check = makeCheck();
    // The parent folder does not exist, so no temporary folder can be created in it.
    check->tempFolder = m_temp->filePath(u"missing/deeper"_qs);
    QVERIFY(run(*check));
    QCOMPARE(m_events.size(), 1);
    QVERIFY2(m_events.first().startsWith(u"error: Cannot create a temporary folder in \""_qs +
                                         check->tempFolder + u'"'),
             qPrintable(m_events.first()));
    // The folder is made before anything is fetched, so the server sees no request although the
    // version route is ready.
    QCOMPARE(m_server->paths, QList<QByteArray>());
}

void TestUpdateCheck::parseManifest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    // 64 hexadecimal digits stand for the 32 bytes of a SHA-256 value. "aa" repeated decodes to 32
    // bytes of 0xaa, which parseManifest() expects.
    const QByteArray sha(64, 'a');
    const QByteArray good = "version=1.2\nsha256=" + sha + "\nfile=VornelleSetup.exe\n";
    QTest::newRow("valid") << good << true;
    QTest::newRow("CR LF") << QByteArray(good).replace("\n", "\r\n") << true;
    QTest::newRow("no final line end") << good.chopped(1) << true;
    // Unknown names and blank lines are skipped, so a manifest can carry further entries.
    QTest::newRow("other names and blank lines") << "date=2026-01-01\n\n" + good + "\nnote=x\n"
                                                 << true;
    QTest::newRow("UTF-8 mark") << "\xEF\xBB\xBF" + good << true;
    QTest::newRow("upper-case hash") << QByteArray(good).replace(sha, sha.toUpper()) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no version") << "sha256=" + sha + "\nfile=VornelleSetup.exe\n" << false;
    QTest::newRow("no hash") << QByteArray("version=1.2\nfile=VornelleSetup.exe\n") << false;
    QTest::newRow("no file") << "version=1.2\nsha256=" + sha + "\n" << false;
    // A repeated name makes the manifest invalid. Neither the first nor the last value wins,
    // unlike in the version file, where the first line counts.
    QTest::newRow("version twice") << good + "version=9.9\n" << false;
    QTest::newRow("hash twice") << good + "sha256=" + QByteArray(64, 'b') + "\n" << false;
    // Stricter than the version file, which accepts Version and VERSION.
    QTest::newRow("names are lower case")
        << QByteArray(good).replace("version=", "Version=") << false;
    QTest::newRow("version not a number") << QByteArray(good).replace("1.2", "1.2.3") << false;
    QTest::newRow("short hash") << QByteArray(good).replace(sha, sha.left(63)) << false;
    QTest::newRow("hash not hexadecimal")
        << QByteArray(good).replace(sha, QByteArray(64, 'g')) << false;
    // The added blank makes the value 65 characters long; it is not trimmed away.
    QTest::newRow("hash with blank")
        << QByteArray(good).replace(sha, QByteArray(sha).append(" ")) << false;
    // The file must be a bare name. This row and the next two refuse anything that could lead to
    // another folder.
    QTest::newRow("file in a folder")
        << QByteArray(good).replace("file=VornelleSetup.exe", "file=../VornelleSetup.exe") << false;
    QTest::newRow("file with backslash")
        << QByteArray(good).replace("file=VornelleSetup.exe", "file=a\\b.exe") << false;
    QTest::newRow("file ..") << QByteArray(good).replace("file=VornelleSetup.exe", "file=..")
                             << false;
    QTest::newRow("empty file name")
        << QByteArray(good).replace("file=VornelleSetup.exe", "file=") << false;
    QTest::newRow("line without =") << good + "garbage\n" << false;
    // Invalid UTF-8 spoils the whole manifest, even in an entry that would otherwise be ignored.
    QTest::newRow("not UTF-8") << good + "note=\xff\xfe\n" << false;
}

void TestUpdateCheck::parseManifest()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const std::optional<InstallerManifest> manifest = ParseManifest(text);
    QCOMPARE(manifest.has_value(), valid);
    // The accepted rows differ only in form, so they must all give the same three values. The row
    // with the upper-case hash decodes to the same bytes too.
    if (valid) {
        QCOMPARE(manifest->version, u"1.2"_qs);
        QCOMPARE(manifest->sha256, QByteArray(32, '\xaa'));
        QCOMPARE(manifest->file, u"VornelleSetup.exe"_qs);
    }
}

void TestUpdateCheck::checkManifest_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("siteVersion");
    // Empty when the manifest is accepted, otherwise the reason for refusing it.
    QTest::addColumn<QString>("problem");
    const QByteArray key = m_key.publicPem();
    const QByteArray good = manifestText(m_installer, "1.2");
    QTest::newRow("signed") << good << m_key.sign(good) << key << u"1.2"_qs << QString();
    // The signature may also come as base64 text with a line end instead of the 64 raw bytes.
    QTest::newRow("signed, base64 signature") << good << m_key.sign(good).toBase64() + "\n"
                                              << key << u"1.2"_qs << QString();
    // Compared as numbers, so "1.20 " with its blank agrees with the manifest's 1.2.
    QTest::newRow("announced as 1.20")
        << good << m_key.sign(good) << key << u"1.20 "_qs << QString();
    // The signature is genuine here, so only the comparison with the running version can stop an
    // older release from being installed again.
    const QByteArray older = manifestText(m_installer, "1.0");
    QTest::newRow("older, correctly signed, announced as it is")
        << older << m_key.sign(older) << key << u"1.0"_qs
        << u"the installer (version 1.0) is not newer than this program (version 1.1)"_qs;
    const QByteArray same = manifestText(m_installer, "1.1");
    QTest::newRow("the running version, correctly signed")
        << same << m_key.sign(same) << key << u"1.1"_qs
        << u"the installer (version 1.1) is not newer than this program (version 1.1)"_qs;
    // The manifest must carry the version that was announced, so a 9.9 on the site cannot bring in
    // a signed 1.0.
    QTest::newRow("older, correctly signed, newer announced")
        << older << m_key.sign(older) << key << u"9.9"_qs
        << u"the installer is version 1.0, but the site announced version 9.9"_qs;
    QTest::newRow("announced version not a number")
        << good << m_key.sign(good) << key << u"latest"_qs
        << u"the installer is version 1.2, but the site announced version latest"_qs;
    const QString notSigned = u"the manifest is not signed by the publisher"_qs;
    // The signature was made for the 1.2 manifest, so it does not fit the text that now says 9.9.
    QTest::newRow("version changed after signing")
        << manifestText(m_installer, "9.9") << m_key.sign(good) << key << u"9.9"_qs << notSigned;
    QTest::newRow("hash changed after signing")
        << manifestText("other bytes", "1.2") << m_key.sign(good) << key << u"1.2"_qs << notSigned;
    QTest::newRow("signed by someone else")
        << good << m_otherKey.sign(good) << key << u"1.2"_qs << notSigned;
    QByteArray flipped = m_key.sign(good);
    // The length stays at 64, so the data still counts as a signature and fails only when it is
    // verified.
    flipped[10] = char(flipped[10] ^ 1);
    QTest::newRow("one bit of the signature changed")
        << good << flipped << key << u"1.2"_qs << notSigned;
    QTest::newRow("no usable key")
        << good << m_key.sign(good) << QByteArray("not a key") << u"1.2"_qs << notSigned;
    QTest::newRow("empty signature file") << good << QByteArray() << key << u"1.2"_qs
                                          << u"the manifest's signature file holds no signature"_qs;
    // 63 bytes cannot be a signature, which gives another message than one that does not verify.
    QTest::newRow("signature of the wrong size")
        << good << m_key.sign(good).left(63) << key << u"1.2"_qs
        << u"the manifest's signature file holds no signature"_qs;
    // The hash line is missing but the signature is right, so the refusal must come from reading
    // the text.
    const QByteArray unreadable = "version=1.2\nfile=VornelleSetup.exe\n";
    QTest::newRow("signed, but not a manifest") << unreadable << m_key.sign(unreadable) << key
                                                << u"1.2"_qs << u"the manifest cannot be read"_qs;
    // Signed by the right key but for another file name, so it must not vouch for this installer.
    const QByteArray otherFile = manifestText(m_installer, "1.2", "OtherSetup.exe");
    QTest::newRow("signed for another file")
        << otherFile << m_key.sign(otherFile) << key << u"1.2"_qs
        << u"the manifest is for the file \"OtherSetup.exe\", not \"VornelleSetup.exe\""_qs;
}

void TestUpdateCheck::checkManifest()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, key);
    QFETCH(QString, siteVersion);
    QFETCH(QString, problem);
    // Receives the accepted manifest. Its hash is what the downloaded file is compared with, so it
    // is checked when there is no problem.
    InstallerManifest vouched;
    QCOMPARE(CheckManifest(manifest, signature, key, u"VornelleSetup.exe"_qs, siteVersion,
                           u"1.1"_qs, &vouched),
             problem);
    if (problem.isEmpty())
        QCOMPARE(vouched.sha256, QCryptographicHash::hash(m_installer, QCryptographicHash::Sha256));
}

void TestUpdateCheck::installer_data()
{
    QTest::addColumn<QByteArray>("installer"); // empty: not on the server (so for the others)
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("failure"); // after "Error downloading setup"; empty: it starts

    const QByteArray good = m_installer;
    const QByteArray manifest = manifestText(good, "9.9");
    const QByteArray signature = m_key.sign(manifest);
    QTest::newRow("signed manifest") << good << manifest << signature << QString();
    QTest::newRow("signed manifest, base64 signature")
        << good << manifest << signature.toBase64() << QString();
    // A failed side file is named in brackets, while a failure of the installer itself, as in the
    // last row, has no such addition.
    QTest::newRow("no manifest on the server")
        << good << QByteArray() << signature
        << u" (the installer's manifest): the server answered with HTTP error 404."_qs;
    QTest::newRow("no signature on the server")
        << good << manifest << QByteArray()
        << u" (the manifest's signature): the server answered with HTTP error 404."_qs;
    QTest::newRow("manifest signed by someone else")
        << good << manifest << m_otherKey.sign(manifest)
        << u": the manifest is not signed by the publisher."_qs;
    QByteArray otherMachine = good;
    // Changes one byte in the header, so the file keeps its size and format but names a different
    // machine.
    otherMachine[18] = char(otherMachine[18] + 1); // e_machine
    // The manifest fits the altered bytes, but the signature still belongs to the original
    // manifest.
    QTest::newRow("manifest tampered with to name other bytes")
        << otherMachine << manifestText(otherMachine, "9.9") << signature
        << u": the manifest is not signed by the publisher."_qs;
    const QByteArray older = manifestText(good, "1.0");
    QTest::newRow("older installer, correctly signed")
        << good << older << m_key.sign(older)
        << u": the installer is version 1.0, but the site announced version 9.9."_qs;
    const QString mismatch = u": the installer is not the one its manifest names: its SHA-256 "
                             u"differs."_qs;
    // Half the file arrives as a complete answer, so the transfer succeeds and the hash has to
    // reveal the loss.
    QTest::newRow("truncated download")
        << good.left(good.size() / 2) << manifest << signature << mismatch;
    QTest::newRow("other bytes of the same size")
        << otherMachine << manifest << signature << mismatch;
    // The length is given because the text contains a zero byte.
    const QByteArray notExecutable("MZ\x90\0 this is not a program of this system", 41);
    // Hash and signature are right in this row and in the one for another machine, so what remains
    // to refuse them is the look at the program itself.
    const QByteArray notExecutableManifest = manifestText(notExecutable, "9.9");
    QTest::newRow("signed, but not an executable")
        << notExecutable << notExecutableManifest << m_key.sign(notExecutableManifest)
        << u": the installer is not a program for this system."_qs;
    const QByteArray otherMachineManifest = manifestText(otherMachine, "9.9");
    QTest::newRow("signed executable of another machine")
        << otherMachine << otherMachineManifest << m_key.sign(otherMachineManifest)
        << u": the installer is not a program for this system."_qs;
    QTest::newRow("no installer on the server") << QByteArray() << manifest << signature
                                                << u": the server answered with HTTP error 404."_qs;
}

void TestUpdateCheck::installer()
{
    QFETCH(QByteArray, installer);
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signature);
    QFETCH(QString, failure);
    m_server->routes.insert(KVersionPath, {200, QByteArray("version=9.9\n")});
    for (const auto &[path, body] :
         {std::pair{KInstallerPath, installer}, std::pair{KManifestPath, manifest},
          std::pair{KSignaturePath, signature}}) {
        // An empty body sets no route, so the server answers that path with 404.
        if (!body.isEmpty())
            m_server->routes.insert(path, {200, body});
    }
    const auto check = makeCheck();
    QVERIFY(run(*check));

    const QString question = u"question: "_qs + NewVersionText();
    if (!failure.isEmpty()) {
        // The question always comes first, because the version file offers 9.9. A failure must
        // then end the run without a quit or a start.
        QCOMPARE(m_events, (QStringList{question, u"error: "_qs + SetupErrorText() + failure}));
        // A whole sentence, to which the error box adds nothing.
        QCOMPARE(ErrorBoxText(m_events.last().mid(7)), m_events.last().mid(7));
        // Nothing of the failed download is left.
        QCOMPARE(entriesBelow(m_temp->path()), QStringList());
        return;
    }
    // The question, the quit request, the start and the program's path.
    QCOMPARE(m_events.size(), 4);
    // The program is asked to quit before the installer is started, not after.
    QCOMPARE(m_events.mid(0, 3), (QStringList{question, u"quit"_qs, u"start"_qs}));
    // The file started is the file verified: the bytes served, in a folder of this user alone,
    // not writable by anyone else.
    const QString program = m_events.at(3);
    QCOMPARE(QFileInfo(program).fileName(), u"VornelleSetup.exe"_qs);
    QCOMPARE(readAll(program), installer);
    const QFileInfo folder(QFileInfo(program).path());
    // The installer lies one level below the temporary folder. Canonical paths are compared
    // because the folder may be reached through a symbolic link.
    QCOMPARE(folder.dir().canonicalPath(), QDir(m_temp->path()).canonicalPath());
    // Masks out everything but the rights of group and others, of which none may be left.
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(QFileInfo(program).isExecutable());
    // Not even the owner may write to the file, while the line above requires that it can be run.
    QCOMPARE(QFileInfo(program).permissions() &
                 (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    // Only the installer is left, for it to run from.
    QCOMPARE(filesBelow(m_temp->path()),
             QStringList{QDir(m_temp->path()).relativeFilePath(program)});
    // Manifest and signature are requested before the installer, which is the one large file.
    QCOMPARE(m_server->paths,
             (QList<QByteArray>{KVersionPath, KManifestPath, KSignaturePath, KInstallerPath}));
}

void TestUpdateCheck::userAnswersNo()
{
    serveInstaller(m_installer, "1.2");
    m_answer = QMessageBox::No;
    const auto check = makeCheck();
    QVERIFY(run(*check));
    // Spelled out in full here, whereas other tests take the text from NewVersionText(), so a
    // change of the wording shows up in this test.
    QCOMPARE(m_events, QStringList{u"question: New version available, would you like to download "
                                   u"and install it?"_qs});
    QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
    QCOMPARE(entriesBelow(m_temp->path()), QStringList());
}

void TestUpdateCheck::noPublisherKeyFetchesNothing()
{
    serveInstaller(m_installer, "1.2");
    // Nothing at all, text that is not PEM, and a proper PEM frame whose contents are not a key.
    // The three must be treated alike.
    for (const QByteArray &pem : {QByteArray(), QByteArray("not a key"),
                                  QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n"
                                             "-----END PUBLIC KEY-----\n")}) {
        // The rounds share one server and one event list, so both are emptied before each.
        m_server->paths.clear();
        m_events.clear();
        const auto check = makeCheck();
        check->publisherKeyPem = pem;
        QVERIFY(run(*check));
        // The key is looked at only after the user has said yes, so the question still appears,
        // but neither manifest nor installer is requested.
        QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
        QCOMPARE(m_events, (QStringList{u"question: "_qs + NewVersionText(),
                                        u"error: Error downloading setup: no publisher key is "
                                        u"set, so no installer can be verified."_qs}));
    }
}

void TestUpdateCheck::realInstallerStarts()
{
    // The installer is started as a program of its own, which leaves a note.
    const QString marker = m_temp->filePath(u"installer-ran.txt"_qs);
    // The installer process inherits this variable and learns from it where to write its note.
    qputenv("VORNELLE_FAKE_INSTALLER_MARKER", QFile::encodeName(marker));
    serveInstaller(m_installer, "1.2");
    auto check = makeCheck();
    // Replaces the recording hook with the one a newly made UpdateCheck carries, so a real process
    // is started. That is also why the events below contain no "start".
    check->startInstaller = UpdateCheck(nullptr).startInstaller;
    QVERIFY(run(*check));
    QCOMPARE(m_events, (QStringList{u"question: "_qs + NewVersionText(), u"quit"_qs}));
    // The installer runs on its own, so its note is waited for. The text also shows that it was
    // given no arguments.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("started with 0 argument(s)\n"), 10000);
    qunsetenv("VORNELLE_FAKE_INSTALLER_MARKER");
}

void TestUpdateCheck::realBoxes()
{
    // The boxes themselves, answered with a key and a click.
    auto check = makeCheck();
    // Only a source for the default hooks, which show real boxes. It is never started.
    const UpdateCheck plain(nullptr);
    check->onInfo = plain.onInfo;
    check->onQuestion = plain.onQuestion;
    check->onError = plain.onError;

    QString seen;
    // Waits for the box to come up (the version file is fetched first), then answers it.
    auto answer = [&](const std::function<void(QMessageBox *)> &act) {
        // run() does not return while a box is open, so the answer has to come from a timer that
        // keeps firing inside the box's own event loop.
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&seen, act, poll] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before the box is answered, so this timer cannot act a second time or answer
            // a later box.
            poll->stop();
            poll->deleteLater();
            // Noted before the answer closes the box, as title, text, icon and text format joined
            // by "|".
            seen = box->windowTitle() + u'|' + box->text() + u'|' +
                   QString::number(int(box->icon())) + u'|' +
                   QString::number(int(box->textFormat()));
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
    // Fires every 10 s, not just once, so it can also close a box that appears later.
    guard.start(10000);
    // The boxes must use plain text, so markup in a message would be shown as it is and not
    // rendered.
    const QString plainText = u'|' + QString::number(int(Qt::PlainText));

    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.0\n")});
    answer([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    // The same check is run three times here, so it must be ready to start again after it has
    // finished.
    QVERIFY(run(*check));
    QCOMPARE(seen, u"Vornelle|You have the latest version installed.|"_qs +
                       QString::number(int(QMessageBox::NoIcon)) + plainText);

    m_server->routes.insert(KVersionPath, {404, QByteArray("<b>gone</b>")});
    answer([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    QVERIFY(run(*check));
    QCOMPARE(seen, u"Vornelle|Could not check for a new version: the server answered with HTTP "
                   u"error 404.|"_qs +
                       QString::number(int(QMessageBox::Critical)) + plainText);

    m_server->routes.insert(KVersionPath, {200, QByteArray("version=1.2\n")});
    // The two runs before have left their requests in the list, and the last line counts only this
    // one.
    m_server->paths.clear();
    answer([](QMessageBox *box) {
        // Makes sure that Yes is offered as well before No is clicked.
        QVERIFY(box->button(QMessageBox::Yes));
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    QVERIFY(run(*check));
    QCOMPARE(seen, u"Vornelle|"_qs + NewVersionText() + u'|' +
                       QString::number(int(QMessageBox::Question)) + plainText);
    QCOMPARE(m_server->paths, QList<QByteArray>{KVersionPath});
}

void TestUpdateCheck::addressesAreSettings()
{
    {
        // The block drops this settings object before UpdateCheck opens the settings itself.
        const auto settings = OpenUserSettings();
        settings->clear();
    }
    const UpdateCheck defaults(nullptr);
    QCOMPARE(defaults.versionFileUrl, QUrl(u"https://vornelle.example/vornelle/version.html"_qs));
    QCOMPARE(defaults.installerUrl, QUrl(u"https://vornelle.example/VornelleSetup.exe"_qs));
    QCOMPARE(ManifestUrl(defaults.installerUrl),
             QUrl(u"https://vornelle.example/VornelleSetup.exe.manifest"_qs));
    QCOMPARE(ManifestSignatureUrl(defaults.installerUrl),
             QUrl(u"https://vornelle.example/VornelleSetup.exe.manifest.sig"_qs));
    // Without a key in the settings no installer can be verified, so a default setup can announce
    // a version but not install it.
    QVERIFY(defaults.publisherKeyPem.isEmpty());
    QCOMPARE(defaults.runningVersion, u"1.1"_qs);

    {
        const auto settings = OpenUserSettings();
        settings->setValue(u"Web/VersionFile"_qs, u"https://maker.example/v.txt"_qs);
        // An address with a query, to show where the suffixes go when the manifest addresses are
        // derived.
        settings->setValue(u"Web/Installer"_qs, u"https://maker.example/setup?build=7"_qs);
        // The key text has several lines, and the comparison below shows that its line ends
        // survive being stored and read.
        settings->setValue(u"Update/PublisherKey"_qs, QString::fromLatin1(m_key.publicPem()));
    }
    const UpdateCheck configured(nullptr);
    QCOMPARE(configured.versionFileUrl, QUrl(u"https://maker.example/v.txt"_qs));
    // The suffix is added to the path and not at the end of the address: /setup?build=7 becomes
    // /setup.manifest.sig?build=7.
    QCOMPARE(ManifestSignatureUrl(configured.installerUrl),
             QUrl(u"https://maker.example/setup.manifest.sig?build=7"_qs));
    QCOMPARE(configured.publisherKeyPem, m_key.publicPem());
    QVERIFY(IsUsablePublisherKey(configured.publisherKeyPem));
}

// Creates a QApplication, which the progress dialog and the message boxes need, and runs the slots
// above.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
