#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace vornelle {

// Fetches one address into a file as the answer streams in, never holding it whole in memory.
// The answer may not grow past a cap, the whole transfer has a deadline, and the server may not
// stay silent for longer than an idle limit. A failure or a cancel removes the partial file, so
// a file that is left is always a whole, successful answer.
class CappedDownload final : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 maxBytes = 0;
        int deadlineMs = 0; // the whole transfer, from start() to the last byte
        int idleMs = 0;     // the longest wait for the next byte
    };
    enum class Outcome
    {
        Running,
        Done,
        Failed,
        Cancelled
    };

    CappedDownload(const QUrl &url, const QString &fileName, const Limits &limits,
                   QObject *parent = nullptr);
    ~CappedDownload() override;

    // Starts the transfer. finished() always follows later, never from inside this call, also
    // when the file cannot be created.
    void start();
    // Ends a running transfer and removes the partial file; finished() follows.
    void cancel();

    Outcome outcome() const { return m_outcome; }
    // Why the transfer failed, for the user: lower case, no final ".".
    QString failure() const { return m_failure; }
    const QString &fileName() const { return m_fileName; }
    // The bytes written so far, and their SHA-256 once the transfer is done.
    qint64 size() const { return m_size; }
    QByteArray sha256() const { return m_sha256; }

    // "64 KiB", "512 MiB", "1000 bytes"; "30 s", "0.5 s".
    static QString sizeText(qint64 bytes);
    static QString secondsText(int ms);

Q_SIGNALS:
    // total is -1 while the server has not said how long the answer is.
    void progress(qint64 received, qint64 total);
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    bool drain();
    void fail(const QString &reason);
    void end(Outcome outcome);
    QString describeReplyError() const;

    QUrl m_url;
    QString m_fileName;
    Limits m_limits;
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QTimer m_idle;
    bool m_created = false;
    bool m_answered = false;
    qint64 m_size = 0;
    qint64 m_discarded = 0; // of an error page
    QByteArray m_sha256;
    Outcome m_outcome = Outcome::Running;
    QString m_failure;
    QString m_refusal; // why the answer is refused, once its head is in
};

} // namespace vornelle
