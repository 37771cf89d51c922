#include "CappedDownload.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcDownload, "vornelle.download", QtWarningMsg)

namespace vornelle {

namespace {

// Bytes taken from the network at a time, and the most Qt may buffer ahead of us: the answer
// goes to the file in pieces of this size, so memory stays flat whatever the server sends.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kReadBuffer = 256 * 1024;

} // namespace

CappedDownload::CappedDownload(const QUrl &url, const QString &fileName, const Limits &limits,
                               QObject *parent)
    : QObject(parent), m_url(url), m_fileName(fileName), m_limits(limits), m_file(fileName)
{
    m_deadline.setSingleShot(true);
    m_idle.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(m_answered ? QStringLiteral("the download did not finish within %1")
                              .arg(secondsText(m_limits.deadlineMs))
                        : QStringLiteral("the server did not answer within %1")
                              .arg(secondsText(m_limits.deadlineMs)));
    });
    connect(&m_idle, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("the server sent nothing for %1").arg(secondsText(m_limits.idleMs)));
    });
}

CappedDownload::~CappedDownload()
{
    // Going away mid-transfer is a cancel: no partial file outlives the object.
    if (m_outcome == Outcome::Running) {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
        if (m_created) {
            m_file.close();
            m_file.remove();
        }
    }
}

QString CappedDownload::sizeText(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * kib;
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mib);
    if (bytes >= kib && bytes % kib == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kib);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString CappedDownload::secondsText(int ms)
{
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 s").arg(QString::number(ms / 1000.0, 'g', 3));
}

void CappedDownload::start()
{
    if (m_outcome != Outcome::Running || m_reply || m_created)
        return;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Reported from the event loop like every other end, so callers see one order of events.
        const QString reason = QStringLiteral("cannot create the file \"%1\": %2")
                                   .arg(QDir::toNativeSeparators(m_fileName), m_file.errorString());
        QMetaObject::invokeMethod(
            this, [this, reason] { fail(reason); }, Qt::QueuedConnection);
        return;
    }
    m_created = true;

    m_manager = new QNetworkAccessManager(this);
    // The system's proxy settings, as for any other program of the user.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(m_url));
    if (!proxies.isEmpty())
        m_manager->setProxy(proxies.first());

    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("MyApp"));
    // Always from the server: no cached copy here or in a proxy on the way.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    request.setRawHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));

    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &CappedDownload::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &CappedDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &CappedDownload::onReplyFinished);
    m_deadline.start(m_limits.deadlineMs);
    m_idle.start(m_limits.idleMs);
}

void CappedDownload::cancel()
{
    if (m_outcome == Outcome::Running)
        end(Outcome::Cancelled);
}

void CappedDownload::onMetaData()
{
    if (m_outcome != Outcome::Running || !m_reply || !m_refusal.isEmpty())
        return;
    m_answered = true;
    m_idle.start(m_limits.idleMs);
    // The reply is never aborted from inside its own signals: Qt may have an error of its own
    // for it on the way, and reports the second one as an internal problem.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) {
        // An error page is not the file asked for. Its body is let through, unread and within
        // the cap, so that the transfer ends the way Qt expects.
        m_refusal = QStringLiteral("the server answered with HTTP error %1").arg(status.toInt());
        return;
    }
    // A server that says in advance that the answer is too large is not read at all.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBytes) {
        m_refusal = QStringLiteral("the answer is larger than %1").arg(sizeText(m_limits.maxBytes));
        QMetaObject::invokeMethod(
            this, [this] { fail(m_refusal); }, Qt::QueuedConnection);
    }
}

void CappedDownload::onReadyRead()
{
    if (m_outcome != Outcome::Running || !m_reply)
        return;
    m_answered = true;
    m_idle.start(m_limits.idleMs);
    if (!m_refusal.isEmpty()) {
        m_discarded += m_reply->skip(m_reply->bytesAvailable());
        if (m_discarded > m_limits.maxBytes)
            fail(m_refusal);
        return;
    }
    if (drain()) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        Q_EMIT progress(m_size, length.isValid() ? length.toLongLong() : -1);
    }
}

// Moves what has arrived into the file; false when that ended the transfer.
bool CappedDownload::drain()
{
    char buffer[kChunk];
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 count = m_reply->read(buffer, kChunk);
        if (count <= 0)
            break;
        if (m_size + count > m_limits.maxBytes) {
            fail(QStringLiteral("the answer is larger than %1").arg(sizeText(m_limits.maxBytes)));
            return false;
        }
        if (m_file.write(buffer, count) != count) {
            fail(QStringLiteral("cannot write the file \"%1\": %2")
                     .arg(QDir::toNativeSeparators(m_fileName), m_file.errorString()));
            return false;
        }
        m_hash.addData(QByteArrayView(buffer, count));
        m_size += count;
    }
    return true;
}

void CappedDownload::onReplyFinished()
{
    if (m_outcome != Outcome::Running || !m_reply)
        return;
    if (!m_refusal.isEmpty()) {
        fail(m_refusal);
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(describeReplyError());
        return;
    }
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 300) {
        // A redirection that was not followed leaves no file either.
        fail(QStringLiteral("the server answered with HTTP status %1").arg(status.toInt()));
        return;
    }
    if (!drain())
        return;
    if (!m_file.flush()) {
        fail(QStringLiteral("cannot write the file \"%1\": %2")
                 .arg(QDir::toNativeSeparators(m_fileName), m_file.errorString()));
        return;
    }
    m_file.close();
    m_sha256 = m_hash.result();
    end(Outcome::Done);
}

QString CappedDownload::describeReplyError() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400)
        return QStringLiteral("the server answered with HTTP error %1").arg(status.toInt());
    switch (m_reply->error()) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the host %1 was not found").arg(m_reply->url().host());
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("the server refused the connection");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection without a complete answer");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("no secure connection could be made (%1)")
            .arg(m_reply->errorString());
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("the server redirected the request somewhere it may not go");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("the proxy did not pass the request on (%1)")
            .arg(m_reply->errorString());
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("the network is not available");
    default:
        return QStringLiteral("the request failed (%1)").arg(m_reply->errorString());
    }
}

void CappedDownload::fail(const QString &reason)
{
    if (m_outcome != Outcome::Running)
        return;
    qCDebug(lcDownload) << m_url << reason;
    m_failure = reason;
    end(Outcome::Failed);
}

void CappedDownload::end(Outcome outcome)
{
    m_outcome = outcome;
    m_deadline.stop();
    m_idle.stop();
    if (m_reply) {
        // Nothing more from this reply: aborting it must not come back here.
        m_reply->disconnect(this);
        if (outcome != Outcome::Done)
            m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Only a file of our own making is removed, never one that was there and could not be opened.
    if (outcome != Outcome::Done && m_created) {
        m_file.close();
        m_file.remove();
    }
    // From the event loop, so that whoever hears it may delete this object.
    QMetaObject::invokeMethod(this, &CappedDownload::finished, Qt::QueuedConnection);
}

} // namespace vornelle
