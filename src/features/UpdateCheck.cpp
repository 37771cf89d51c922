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
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <elf.h>
#endif

#include "AboutBox.h"
#include "Errors.h"
#include "Settings.h"
#include "TempDir.h"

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
    return QStringLiteral("Error downloding setup");
}

double ParseFloat(const QString &text)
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
        return 0;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? value : 0;
}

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
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

QString VersionValue(const QStringList &lines)
{
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).compare(u"version", Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

bool IsNewerVersion(const QString &siteVersion, const QString &runningVersion)
{
    const double site = ParseFloat(siteVersion);
    const double running = ParseFloat(runningVersion);
    const double tolerance = std::max(1e-16, 1e-16 * std::min(std::abs(site), std::abs(running)));
    return site > running && std::abs(site - running) > tolerance;
}

qint64 DownloadFile(const QUrl &url, const QString &fileName, int timeoutMs)
{
    QNetworkAccessManager manager;
    // The system's proxy settings, as for any other program of the user.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (!proxies.isEmpty())
        manager.setProxy(proxies.first());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("MyApp"));
    // Always from the server: no cached copy here or in a proxy on the way.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    request.setRawHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));
    request.setTransferTimeout(timeoutMs);

    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // An answer from the server counts, whatever its status: an error page is kept like any
    // other body. Without one the address could not be opened.
    const bool answered = reply->error() == QNetworkReply::NoError ||
                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!answered) {
        qCDebug(lcUpdate) << "cannot open" << url << reply->errorString();
        return -1;
    }
    const QByteArray body = reply->readAll();

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EError(QStringLiteral("Cannot create file \"%1\". %2")
                         .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    if (file.write(body) != body.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        file.remove();
        throw EError(QStringLiteral("Cannot write file \"%1\". %2")
                         .arg(QDir::toNativeSeparators(fileName), reason));
    }
    return body.size();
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
    if (bytes.size() < qsizetype(sizeof(Header)))
        return false;
    Header header;
    std::memcpy(&header, bytes.constData(), sizeof header);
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

KeyPtr readPublisherKey(const QByteArray &pem)
{
    if (pem.trimmed().isEmpty())
        return nullptr;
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
    if (fileContents.size() == 64)
        return fileContents;
    const auto decoded = QByteArray::fromBase64Encoding(fileContents.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == 64)
        return decoded.decoded;
    return QByteArray();
}

bool IsValidInstaller(const QString &fileName, const QString &signatureFileName,
                      const QByteArray &publicKeyPem)
{
    QByteArray signatureFile;
    {
        QFile file(signatureFileName);
        if (file.open(QIODevice::ReadOnly))
            signatureFile = file.readAll();
    }
    QFile::remove(signatureFileName);

    QFile file(fileName);
    if (!file.exists())
        return false;
    // The bytes checked here are the bytes that will run: the file lies in a folder only this
    // user can enter, and it has been made read-only before this read.
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    file.close();
    const bool valid = !bytes.isEmpty() &&
                       VerifySignature(bytes, ReadSignature(signatureFile), publicKeyPem) &&
                       IsPlatformExecutable(bytes);
    if (!valid)
        file.remove();
    return valid;
}

QUrl SignatureUrl(const QUrl &installerUrl)
{
    QUrl url = installerUrl;
    url.setPath(installerUrl.path() + QStringLiteral(".sig"));
    return url;
}

TUpdateCheck::TUpdateCheck(QWidget *parent)
    : VersionFileUrl(vornelle::VersionFileUrl()), InstallerUrl(vornelle::InstallerUrl()),
      PublisherKeyPem(vornelle::PublisherKeyPem()), RunningVersion(AppVersion()),
      TempFolder(GetTempDir()), m_parent(parent)
{
    OnQuestion = [this](const QString &text, QMessageBox::StandardButtons buttons) {
        return QuestionBox(m_parent, text, buttons);
    };
    OnInfo = [this](const QString &text) {
        InfoBox(m_parent, text);
    };
    StartInstaller = [](const QString &program) {
        return QProcess::startDetached(program, QStringList());
    };
    RequestQuit = [] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    };
}

namespace {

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

} // namespace

bool TUpdateCheck::IsNewVersionAvailable()
{
    const auto folder = privateFolder(TempFolder);
    const QString versionFile = folder->filePath(QStringLiteral("version.html"));
    DownloadFile(VersionFileUrl, versionFile, TimeoutMs);
    QFile file(versionFile);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Cannot open file \"%1\". %2")
                         .arg(QDir::toNativeSeparators(versionFile), file.errorString()));
    const QString site = VersionValue(DecodeTextLines(file.readAll()));
    file.close();
    file.remove();
    return IsNewerVersion(site, RunningVersion);
}

void TUpdateCheck::Checkforupdates1Click()
{
    if (!IsNewVersionAvailable()) {
        OnInfo(LatestVersionText());
        return;
    }
    if (OnQuestion(NewVersionText(), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Without the publisher's key nothing could be verified: fetch nothing.
    if (!IsUsablePublisherKey(PublisherKeyPem))
        throw EError(SetupErrorText());

    const auto folder = privateFolder(TempFolder);
    const QString downloaded = folder->filePath(QStringLiteral("VornelleSetup.tmp"));
    const QString signature = downloaded + QStringLiteral(".sig");
    DownloadFile(InstallerUrl, downloaded, TimeoutMs);
    DownloadFile(SignatureUrl(InstallerUrl), signature, TimeoutMs);
    QFile::setPermissions(downloaded, QFile::ReadOwner | QFile::ReadUser);
    if (!IsValidInstaller(downloaded, signature, PublisherKeyPem))
        throw EError(SetupErrorText());

    const QString installer = folder->filePath(QStringLiteral("VornelleSetup.exe"));
    QFile::remove(installer);
    QFile::rename(downloaded, installer);
    QFile::setPermissions(installer,
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser);
    // The program ends so that the installer can replace it, also when the start fails.
    RequestQuit();
    // A started installer runs from the private folder, which must then outlive the check.
    if (StartInstaller(installer))
        folder->setAutoRemove(false);
}

QMessageBox::StandardButton TUpdateCheck::QuestionBox(QWidget *parent, const QString &text,
                                                      QMessageBox::StandardButtons buttons)
{
    QWidget *owner = QApplication::activeWindow() ? QApplication::activeWindow() : parent;
    QMessageBox box(QMessageBox::Question, applicationTitle(), text, buttons, owner);
    box.setWindowModality(Qt::ApplicationModal);
    return QMessageBox::StandardButton(box.exec());
}

void TUpdateCheck::InfoBox(QWidget *parent, const QString &text)
{
    QWidget *owner = QApplication::activeWindow() ? QApplication::activeWindow() : parent;
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace vornelle
