/*
 * Finds out whether a newer version of the program is published and, if the user agrees,
 * downloads, verifies and starts its installer. A check is a chain of downloads: fetch runs one
 * and hands it to the next step, from version file to manifest, manifest signature and installer.
 * The parsing and verifying functions hold no state between calls; the UpdateCheck object carries
 * the announced version and the manifest from step to step. The files of a check live in the
 * private folder m_folder, which finish drops before it emits finished(). Boxes, installer start
 * and quit go through replaceable function members.
 */
#include "UpdateCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <elf.h>
#endif

#include "AboutBox.h"
#include "Errors.h"
#include "Settings.h"
#include "TempDir.h"

// The threshold is warning, so the debug line that fail writes stays silent until a logging rule
// turns this category on.
Q_LOGGING_CATEGORY(lcUpdate, "vornelle.update", QtWarningMsg)

namespace vornelle {

QString LatestVersionText()
{
    return QStringLiteral("You have the latest version installed.");
}

QString NewVersionText()
{
    return QStringLiteral("New version available, would you like to download and install it?");
}

QString SetupErrorText()
{
    return QStringLiteral("Error downloading setup");
}

QString CheckFailedText()
{
    return QStringLiteral("Could not check for a new version");
}

// "1,2,3" becomes "1.2,3" and "1.2,3" becomes "1.2.3"; neither fits the pattern, so a three-part
// version is no number here.
std::optional<double> ParseNumber(const QString &text)
{
    // Reading the first "," as the separator makes "1,2" and "1.2" the same number whatever
    // the user's locale; a second separator of either kind leaves no number.
    QString s = text;
    const qsizetype comma = s.indexOf(u',');
    if (comma >= 0)
        s[comma] = u'.';
    static const QRegularExpression number(
        QStringLiteral("^ *([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?) *$"));
    const QRegularExpressionMatch match = number.match(s);
    if (!match.hasMatch())
        return std::nullopt;
    // Text that fits the pattern can still be too large for a double, such as "1e999"; ok is then
    // false and there is no number.
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

double ParseFloat(const QString &text)
{
    return ParseNumber(text).value_or(0);
}

// An empty line between two line ends is kept, but a line end at the very end of the text adds no
// line: "a\r\n\nb\n" gives "a", "" and "b".
QStringList DecodeTextLines(const QByteArray &data)
{
    QStringConverter::Encoding encoding = QStringConverter::System;
    if (const auto bom = QStringConverter::encodingForData(data))
        encoding = *bom;
    QStringDecoder decode(encoding);
    const QString text = decode(data);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\r' && text.at(i) != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // Stepping over the LF of a CR LF pair keeps it from ending a second, empty line.
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // What follows the last line end is a line too, so a file without a final line end loses
    // nothing.
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

QString VersionValue(const QStringList &lines)
{
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // The name must match whole and untrimmed: "Version=2.1" gives "2.1", while " version=2.1"
        // is passed over.
        if (eq >= 0 && QStringView(line).left(eq).compare(u"version", Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// Returns the text as it stood in the file, not the parsed number, so blanks around it and a
// decimal comma survive. A first version line with a bad value is not made up for by a later one.
std::optional<QString> AnnouncedVersion(const QByteArray &versionFile)
{
    const QString value = VersionValue(DecodeTextLines(versionFile));
    if (!ParseNumber(value))
        return std::nullopt;
    return value;
}

// Versions compare as decimal numbers, not part by part: "1.10" is 1.1 and therefore older than
// "1.9", and "1,2" equals "1.2".
bool IsNewerVersion(const QString &siteVersion, const QString &runningVersion)
{
    const double site = ParseFloat(siteVersion);
    const double running = ParseFloat(runningVersion);
    // The floor of 1e-16 keeps the tolerance above zero when one side is 0, which is also what
    // text that is no number counts as. For 1.3 against 1.2 it is 1.2e-16, far below the
    // difference of 0.1.
    const double tolerance = std::max(1e-16, 1e-16 * std::min(std::abs(site), std::abs(running)));
    return site > running && std::abs(site - running) > tolerance;
}

bool IsPlatformExecutable(const QByteArray &bytes)
{
#ifdef Q_OS_LINUX
#if Q_PROCESSOR_WORDSIZE == 8
    using Header = Elf64_Ehdr;
    constexpr unsigned char wordClass = ELFCLASS64;
#else
    using Header = Elf32_Ehdr;
    constexpr unsigned char wordClass = ELFCLASS32;
#endif
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr unsigned char byteOrder = ELFDATA2LSB;
#else
    constexpr unsigned char byteOrder = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
    constexpr unsigned machine = EM_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned machine = EM_AARCH64;
#elif defined(__i386__)
    constexpr unsigned machine = EM_386;
#elif defined(__arm__)
    constexpr unsigned machine = EM_ARM;
#elif defined(__riscv)
    constexpr unsigned machine = EM_RISCV;
#elif defined(__powerpc64__)
    constexpr unsigned machine = EM_PPC64;
#elif defined(__s390x__)
    constexpr unsigned machine = EM_S390;
#else
    constexpr unsigned machine = EM_NONE; // unknown here: nothing passes
#endif
    // Fewer bytes than a header would make the copy below read past the end; an empty array, as
    // from a file that could not be opened, also ends here.
    if (bytes.size() < qsizetype(sizeof(Header)))
        return false;
    Header header;
    // Copied rather than cast, because the byte array does not promise the alignment the header's
    // fields need.
    std::memcpy(&header, bytes.constData(), sizeof header);
    // Word size, byte order and machine must all match this build. ET_DYN is accepted beside
    // ET_EXEC because position-independent executables carry that type.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == wordClass && header.e_ident[EI_DATA] == byteOrder &&
           header.e_ident[EI_VERSION] == EV_CURRENT &&
           (header.e_type == ET_EXEC || header.e_type == ET_DYN) && machine != EM_NONE &&
           header.e_machine == machine;
#else
    // No check for this platform's executables yet, so nothing downloaded is ever started.
    Q_UNUSED(bytes);
    return false;
#endif
}

namespace {

struct FreeKey
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;

// Returns null for blank text, for text that does not parse as a public key and for a key of
// another kind, such as RSA; callers need to test for null alone. The error queue of OpenSSL is
// emptied after parsing, so that a failure here is not taken for one of a later OpenSSL call on
// this thread.
KeyPtr readPublisherKey(const QByteArray &pem)
{
    if (pem.trimmed().isEmpty())
        return nullptr;
    // The BIO reads straight from pem's bytes without copying them, so pem must outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    if (!bio)
        return nullptr;
    // Never ask anyone for a pass phrase.
    pem_password_cb *noPassword = [](char *, int, int, void *) {
        return 0;
    };
    KeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassword, nullptr));
    ERR_clear_error();
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

// The application title, the caption of every message box.
QString applicationTitle()
{
    return QStringLiteral("Vornelle");
}

} // namespace

bool IsUsablePublisherKey(const QByteArray &publicKeyPem)
{
    return readPublisherKey(publicKeyPem) != nullptr;
}

// Returns false for a wrong signature and equally when the key is unusable or OpenSSL cannot set
// up the check, so a caller cannot tell these apart.
bool VerifySignature(const QByteArray &data, const QByteArray &signature,
                     const QByteArray &publicKeyPem)
{
    constexpr qsizetype ed25519SignatureSize = 64;
    if (signature.size() != ed25519SignatureSize)
        return false;
    const KeyPtr key = readPublisherKey(publicKeyPem);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // Ed25519 does its own hashing: the digest argument must be null and the data must be passed
    // in one call, not in pieces. The results are compared with 1 because OpenSSL can also report
    // errors as negative values, which would count as true.
    bool verified =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(
            context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
            size_t(data.size())) == 1;
    ERR_clear_error();
    return verified;
}

QByteArray ReadSignature(const QByteArray &fileContents)
{
    // Raw bytes are tried first and untrimmed, since a signature may begin or end with a byte that
    // looks like white space. The base64 form of 64 bytes is 88 characters long, so the two forms
    // cannot be confused by size.
    if (fileContents.size() == 64)
        return fileContents;
    // Trimming removes a final line end, but base64 broken over several lines still fails, because
    // decoding stops at the first foreign character.
    const auto decoded = QByteArray::fromBase64Encoding(fileContents.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == 64)
        return decoded.decoded;
    return QByteArray();
}

// Stricter than the reading of the version file: names are case-sensitive, and a non-empty line
// without a name and "=" spoils the whole manifest.
std::optional<InstallerManifest> ParseManifest(const QByteArray &text)
{
    // Stateless makes a character cut off at the end of the text an error, instead of something
    // held back for a next call.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString whole = decode(text);
    if (decode.hasError())
        return std::nullopt;
    // A byte-order mark left in the text would become part of the first name, and a "version" on
    // that line would then count as an unknown name.
    if (whole.startsWith(QChar(0xFEFF)))
        whole.remove(0, 1);

    // Optionals tell a name not yet seen from one given with an empty value, so "file=" followed
    // by "file=x" is still a duplicate.
    std::optional<QString> version;
    std::optional<QString> sha256;
    std::optional<QString> file;
    for (QString line : whole.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            return std::nullopt;
        const QString name = line.left(eq);
        std::optional<QString> *slot = name == u"version"  ? &version
                                       : name == u"sha256" ? &sha256
                                       : name == u"file"   ? &file
                                                           : nullptr;
        if (!slot)
            continue;
        // A name given twice could be read two ways: the manifest says nothing for certain.
        if (slot->has_value())
            return std::nullopt;
        *slot = line.mid(eq + 1);
    }
    if (!version || !sha256 || !file || !ParseNumber(*version))
        return std::nullopt;
    // fromHex skips characters that are not hexadecimal digits, so the value is checked first; 64
    // digits then give exactly 32 bytes.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(*sha256).hasMatch())
        return std::nullopt;
    // A bare file name: nothing that could point into another folder.
    static const QRegularExpression bareName(QStringLiteral("^[^/\\\\\\x00-\\x1f\\x7f]+$"));
    if (!bareName.match(*file).hasMatch() || *file == u"." || *file == u"..")
        return std::nullopt;
    return InstallerManifest{*version, QByteArray::fromHex(sha256->toLatin1()), *file};
}

namespace {

// Equal by value, not by spelling: "1,20" and "1.2" are the same version. Both must be numbers,
// because IsNewerVersion counts other text as 0 and would let "abc" equal "0".
bool sameVersion(const QString &a, const QString &b)
{
    return ParseNumber(a) && ParseNumber(b) && !IsNewerVersion(a, b) && !IsNewerVersion(b, a);
}

} // namespace

// The checks run in a fixed order and the first failure gives the reason. *manifest is written
// just before the empty result is returned, so it is untouched on failure, and the pointer may be
// null.
QString CheckManifest(const QByteArray &manifestFile, const QByteArray &signatureFile,
                      const QByteArray &publicKeyPem, const QString &installerFileName,
                      const QString &siteVersion, const QString &runningVersion,
                      InstallerManifest *manifest)
{
    // Nothing in the manifest is believed before its signature verifies.
    const QByteArray signature = ReadSignature(signatureFile);
    if (signature.isEmpty())
        return QStringLiteral("the manifest's signature file holds no signature");
    if (!VerifySignature(manifestFile, signature, publicKeyPem))
        return QStringLiteral("the manifest is not signed by the publisher");
    const std::optional<InstallerManifest> parsed = ParseManifest(manifestFile);
    if (!parsed)
        return QStringLiteral("the manifest cannot be read");
    if (parsed->file != installerFileName)
        return QStringLiteral("the manifest is for the file \"%1\", not \"%2\"")
            .arg(parsed->file, installerFileName);
    // The announced version still has the blanks of its line in the version file; they do not
    // matter to the comparison but are trimmed for the message.
    if (!sameVersion(parsed->version, siteVersion))
        return QStringLiteral("the installer is version %1, but the site announced version %2")
            .arg(parsed->version, siteVersion.trimmed());
    if (!IsNewerVersion(parsed->version, runningVersion))
        return QStringLiteral("the installer (version %1) is not newer than this program "
                              "(version %2)")
            .arg(parsed->version, runningVersion);
    if (manifest)
        *manifest = *parsed;
    return QString();
}

namespace {

// The suffix goes on the path, not on the end of the address, so a query stays behind it:
// "/setup.exe?a=1" becomes "/setup.exe.manifest?a=1".
QUrl withPathSuffix(const QUrl &url, const QString &suffix)
{
    QUrl result = url;
    result.setPath(url.path() + suffix);
    return result;
}

// A folder only this user can enter, made for one check and removed with everything in it
// when the check ends.
std::unique_ptr<QTemporaryDir> privateFolder(const QString &parentFolder)
{
    auto folder = std::make_unique<QTemporaryDir>(
        QDir(parentFolder).filePath(QStringLiteral("vornelle-XXXXXX")));
    if (!folder->isValid())
        throw EError(QStringLiteral("Cannot create a temporary folder in \"%1\". %2")
                         .arg(QDir::toNativeSeparators(parentFolder), folder->errorString()));
    return folder;
}

// A downloaded file of at most a small cap (the version file, the manifest, its signature).
QByteArray readSmallFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Cannot open file \"%1\". %2")
                         .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return file.readAll();
}

const QString kVersionFile = QStringLiteral("version.html");
const QString kManifestFile = QStringLiteral("VornelleSetup.manifest");
const QString kSignatureFile = QStringLiteral("VornelleSetup.manifest.sig");
// The installer keeps this name until its hash and header have been checked; installFrom then
// gives it the name below.
const QString kDownloadedFile = QStringLiteral("VornelleSetup.tmp");
const QString kInstallerFile = QStringLiteral("VornelleSetup.exe");

} // namespace

QUrl ManifestUrl(const QUrl &installerUrl)
{
    return withPathSuffix(installerUrl, QStringLiteral(".manifest"));
}

QUrl ManifestSignatureUrl(const QUrl &installerUrl)
{
    return withPathSuffix(installerUrl, QStringLiteral(".manifest.sig"));
}

// The settings are read here once, so a later change to them reaches the next UpdateCheck, not
// this one. The function members get their defaults here, and a caller may replace them before
// start.
UpdateCheck::UpdateCheck(QWidget *parent)
    : QObject(parent), versionFileUrl(VersionFileUrl()), installerUrl(InstallerUrl()),
      publisherKeyPem(PublisherKeyPem()), runningVersion(AppVersion()), tempFolder(GetTempDir()),
      m_parent(parent), m_progressTimer(new QTimer(this))
{
    onQuestion = [this](const QString &text, QMessageBox::StandardButtons buttons) {
        return questionBox(m_parent, text, buttons);
    };
    onInfo = [this](const QString &text) {
        infoBox(m_parent, text);
    };
    onError = [this](const QString &text) {
        errorBox(m_parent, text);
    };
    startInstaller = [](const QString &program) {
        return QProcess::startDetached(program, QStringList());
    };
    // Queued, so the quit is carried out once control is back in the event loop; installFrom can
    // therefore ask for it and still start the installer afterwards.
    requestQuit = [] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    };
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, &UpdateCheck::showProgress);
}

// As a child, the download would be deleted by the QObject base, after m_folder is gone. The
// progress box is a child of m_parent and would outlive the check. Both are QPointers, so one
// already deleted is null here.
UpdateCheck::~UpdateCheck()
{
    // The downloads go first, so that their partial files are gone before the folder is.
    delete m_download;
    delete m_progress;
}

// A true result means that the check has begun, not that it will succeed: even a private folder
// that cannot be made is reported later, through fail.
bool UpdateCheck::start()
{
    if (m_running)
        return false;
    m_running = true;
    try {
        m_folder = privateFolder(tempFolder);
    } catch (const EError &error) {
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this,
            [this, text = error.message()] {
                if (m_running)
                    fail(text);
            },
            Qt::QueuedConnection);
        return true;
    }
    m_progressTimer->start(progressDelayMs);
    fetch(versionFileUrl, kVersionFile, smallFileLimits, &UpdateCheck::versionFetched);
    return true;
}

void UpdateCheck::cancel()
{
    if (m_running)
        finish();
}

// A running check whose progress box is not up yet also gives true, though there is nothing to
// raise; otherwise the caller would start a second check beside it.
bool UpdateCheck::raiseRunning(QObject *owner)
{
    if (!owner)
        return false;
    const auto checks = owner->findChildren<UpdateCheck *>(QString(), Qt::FindDirectChildrenOnly);
    for (UpdateCheck *check : checks) {
        if (!check->isRunning())
            continue;
        if (check->m_progress && check->m_progress->isVisible()) {
            check->m_progress->raise();
            check->m_progress->activateWindow();
        }
        return true;
    }
    return false;
}

// Downloads into the private folder under name and then calls next, whatever the outcome was,
// except after a cancel. The steps must therefore look at the outcome before they use the file.
void UpdateCheck::fetch(const QUrl &url, const QString &name, const CappedDownload::Limits &limits,
                        Step next)
{
    auto *download = new CappedDownload(url, m_folder->filePath(name), limits, this);
    m_download = download;
    // Without a known total the bar keeps its busy look. A total below 1 KiB does the same, since
    // 1000 / 1024 is 0 and the range 0 to 0 means busy.
    connect(download, &CappedDownload::progress, this, [this](qint64 received, qint64 total) {
        if (!m_progress || total <= 0)
            return;
        // In KiB, so that the largest installer still fits the bar's int range.
        m_progress->setRange(0, int(total / 1024));
        m_progress->setValue(int(received / 1024));
    });
    // deleteLater, because this runs inside the download's own signal and next still reads from
    // it. m_download is cleared before next, which may put the following download there; the
    // comparison leaves a newer one alone.
    connect(download, &CappedDownload::finished, this, [this, download, next] {
        download->deleteLater();
        if (m_download == download)
            m_download = nullptr;
        // A cancelled check has already ended.
        if (!m_running || download->outcome() == CappedDownload::Outcome::Cancelled)
            return;
        // The steps throw EError when a file cannot be read; it is caught here so that it does not
        // pass through Qt's signal delivery.
        try {
            (this->*next)(*download);
        } catch (const EError &error) {
            fail(error.message());
        }
    });
    download->start();
}

void UpdateCheck::versionFetched(const CappedDownload &download)
{
    if (download.outcome() != CappedDownload::Outcome::Done) {
        fail(CheckFailedText() + QStringLiteral(": ") + download.failure() + u'.');
        return;
    }
    const QByteArray text = readSmallFile(download.fileName());
    QFile::remove(download.fileName());
    const std::optional<QString> announced = AnnouncedVersion(text);
    if (!announced) {
        fail(CheckFailedText() + QStringLiteral(": the answer is not a version file."));
        return;
    }
    // Also stops the timer, so the progress box cannot appear while the user is answering a box.
    hideProgress();
    // A box runs its own event loop, in which the parent window may be destroyed and this object
    // with it, or the check cancelled. Members may be touched after the call only if alive is
    // still set.
    const QPointer<UpdateCheck> alive(this);
    if (!IsNewerVersion(*announced, runningVersion)) {
        onInfo(LatestVersionText());
        if (alive)
            finish();
        return;
    }
    const QMessageBox::StandardButton answer =
        onQuestion(NewVersionText(), QMessageBox::Yes | QMessageBox::No);
    if (!alive || !m_running)
        return;
    if (answer != QMessageBox::Yes) {
        finish();
        return;
    }
    // Without the publisher's key nothing could be verified: fetch nothing.
    if (!IsUsablePublisherKey(publisherKeyPem)) {
        fail(SetupErrorText() +
             QStringLiteral(": no publisher key is set, so no installer can be verified."));
        return;
    }
    // Kept for signatureFetched, where the manifest must name this same version.
    m_siteVersion = *announced;
    // hideProgress stopped the timer, so the delay starts anew for the remaining downloads.
    m_progressTimer->start(progressDelayMs);
    fetch(ManifestUrl(installerUrl), kManifestFile, smallFileLimits, &UpdateCheck::manifestFetched);
}

void UpdateCheck::manifestFetched(const CappedDownload &download)
{
    if (download.outcome() != CappedDownload::Outcome::Done) {
        fail(SetupErrorText() + QStringLiteral(" (the installer's manifest): ") +
             download.failure() + u'.');
        return;
    }
    // The exact bytes are kept, because the signature covers them as they are; decoding or
    // trimming them first would make it fail.
    m_manifestFile = readSmallFile(download.fileName());
    QFile::remove(download.fileName());
    fetch(ManifestSignatureUrl(installerUrl), kSignatureFile, smallFileLimits,
          &UpdateCheck::signatureFetched);
}

void UpdateCheck::signatureFetched(const CappedDownload &download)
{
    if (download.outcome() != CappedDownload::Outcome::Done) {
        fail(SetupErrorText() + QStringLiteral(" (the manifest's signature): ") +
             download.failure() + u'.');
        return;
    }
    const QByteArray signature = readSmallFile(download.fileName());
    QFile::remove(download.fileName());
    // The manifest is compared with the last part of the installer's address, not with the local
    // name the download gets. From here on m_manifest holds the signed details that
    // installerFetched relies on.
    const QString problem =
        CheckManifest(m_manifestFile, signature, publisherKeyPem, installerUrl.fileName(),
                      m_siteVersion, runningVersion, &m_manifest);
    if (!problem.isEmpty()) {
        fail(SetupErrorText() + QStringLiteral(": ") + problem + u'.');
        return;
    }
    // There is no box yet when the downloads so far took less than the delay.
    if (m_progress)
        m_progress->setLabelText(QStringLiteral("Downloading version %1…").arg(m_manifest.version));
    fetch(installerUrl, kDownloadedFile, installerLimits, &UpdateCheck::installerFetched);
}

// The hash ties the file to the signed manifest, and it is compared before the header is looked
// at. A file that fails either check is removed before the error is shown.
void UpdateCheck::installerFetched(const CappedDownload &download)
{
    if (download.outcome() != CappedDownload::Outcome::Done) {
        fail(SetupErrorText() + QStringLiteral(": ") + download.failure() + u'.');
        return;
    }
    const QString downloaded = download.fileName();
    // The hash is of the bytes as they were written, in a folder only this user can enter;
    // read-only from here on, they are the bytes that will run.
    QFile::setPermissions(downloaded, QFile::ReadOwner | QFile::ReadUser);
    if (download.sha256() != m_manifest.sha256) {
        QFile::remove(downloaded);
        fail(SetupErrorText() + QStringLiteral(": the installer is not the one its manifest "
                                               "names: its SHA-256 differs."));
        return;
    }
    // The inner block closes the file before it is removed or renamed. If it cannot be opened,
    // head stays empty and is refused as not being a program.
    QByteArray head;
    {
        QFile file(downloaded);
        if (file.open(QIODevice::ReadOnly))
            head = file.read(64);
    }
    if (!IsPlatformExecutable(head)) {
        QFile::remove(downloaded);
        fail(SetupErrorText() +
             QStringLiteral(": the installer is not a program for this system."));
        return;
    }
    installFrom(downloaded);
}

// Reached from installerFetched once both of its checks have passed; nothing is verified again
// here.
void UpdateCheck::installFrom(const QString &downloaded)
{
    hideProgress();
    const QString installer = m_folder->filePath(kInstallerFile);
    // QFile::rename does not overwrite, so a file already at the target would make it fail.
    QFile::remove(installer);
    QFile::rename(downloaded, installer);
    QFile::setPermissions(installer,
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser);
    const QPointer<UpdateCheck> alive(this);
    // The program ends so that the installer can replace it, also when the start fails.
    requestQuit();
    // A started installer runs from the private folder, which must then outlive the check.
    const bool started = startInstaller(installer);
    if (!alive)
        return;
    // Without this, finish would delete the folder under the running installer. When the start
    // failed, the folder keeps its automatic removal and goes with the check. m_folder is null if
    // the check was cancelled during the calls above.
    if (started && m_folder)
        m_folder->setAutoRemove(false);
    finish();
}

// Called by the timer. The check may have ended by then, or a box may already be up, and neither
// case may create another.
void UpdateCheck::showProgress()
{
    if (!m_running || m_progress)
        return;
    m_progress = new QProgressDialog(m_parent);
    m_progress->setWindowTitle(applicationTitle());
    m_progress->setLabelText(QStringLiteral("Checking for a new version…"));
    m_progress->setCancelButtonText(QStringLiteral("Cancel"));
    // An empty range shows a busy bar until a download reports its total.
    m_progress->setRange(0, 0);
    // One box serves several downloads in a row; by default it would reset and hide itself as soon
    // as the first of them reached its maximum.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    // The window stays usable while the check runs.
    m_progress->setWindowModality(Qt::NonModal);
    // The delay has already passed in m_progressTimer, so the dialog must not add its own.
    m_progress->setMinimumDuration(0);
    connect(m_progress, &QProgressDialog::canceled, this, &UpdateCheck::cancel);
    m_progress->show();
}

// May be called with no box shown, and repeatedly.
void UpdateCheck::hideProgress()
{
    m_progressTimer->stop();
    if (m_progress) {
        // Closing it must not read as the user's Cancel.
        m_progress->disconnect(this);
        m_progress->hide();
        // Deferred, because the user's Cancel leads here from inside the dialog's own signal.
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

// The check still counts as running while the error box is open, so start returns false until the
// user closes it; finished() comes after that.
void UpdateCheck::fail(const QString &text)
{
    qCDebug(lcUpdate) << text;
    hideProgress();
    const QPointer<UpdateCheck> alive(this);
    onError(text);
    if (alive)
        finish();
}

// The common end of success, failure and cancel; a second call does nothing, so finished() is
// emitted once for a check.
void UpdateCheck::finish()
{
    if (!m_running)
        return;
    // Cleared first, so that a signal the download sends while being cancelled is ignored in fetch
    // and does not lead to a further step.
    m_running = false;
    hideProgress();
    if (m_download) {
        m_download->cancel();
        m_download = nullptr;
    }
    // Comes after the cancel, so that the download is stopped before its folder is removed, unless
    // installFrom turned the removal off.
    m_folder.reset();
    m_manifestFile.clear();
    // Last, when the state is already reset, so a handler may call start again at once.
    Q_EMIT finished();
}

QMessageBox::StandardButton UpdateCheck::questionBox(QWidget *parent, const QString &text,
                                                     QMessageBox::StandardButtons buttons)
{
    // Owned by the window in use, so that the box does not open behind another dialog; parent is
    // the fallback when no window of the program is active.
    QWidget *owner = QApplication::activeWindow() ? QApplication::activeWindow() : parent;
    QMessageBox box(QMessageBox::Question, applicationTitle(), text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return QMessageBox::StandardButton(box.exec());
}

void UpdateCheck::infoBox(QWidget *parent, const QString &text)
{
    QWidget *owner = QApplication::activeWindow() ? QApplication::activeWindow() : parent;
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void UpdateCheck::errorBox(QWidget *parent, const QString &text)
{
    QWidget *owner = QApplication::activeWindow() ? QApplication::activeWindow() : parent;
    QMessageBox box(QMessageBox::Critical, applicationTitle(), ErrorBoxText(text), QMessageBox::Ok,
                    owner);
    // The text can quote the manifest's file name or a download's failure; as plain text, markup
    // in it is shown and not interpreted.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace vornelle
