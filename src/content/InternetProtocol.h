#pragma once

#include "Errors.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QString>

class QWebEngineProfile;
class QWebEngineUrlRequestJob;

namespace vornelle {

// Raised for a scheme name that is no identifier.
class EInternetException : public EError
{
public:
    using EError::EError;
};

// What a request is answered with: the whole content at once, and its type.
struct TProtocolStream
{
    QByteArray data;
    QByteArray contentType;
};

class TInternetProtocol;
// The request event: the component, the request text (the address after its first ":",
// fragment included), and the answer to fill in (left empty: no answer).
using TProtocolRequest = std::function<void(TInternetProtocol *sender, const QString &request,
                                            std::optional<TProtocolStream> &stream)>;

// Answers the browser's requests for one URL scheme from an event handler, with content built
// in memory. While active, every request of the application's browser profile for the scheme
// - documents, and the pictures and style sheets they use - comes to OnRequestStream, on the
// main thread. The engine routes none of its own schemes ("http", "about") to an application:
// components for those names register and take part in the list, but receive nothing.
class TInternetProtocol final : public QObject
{
    Q_OBJECT

public:
    explicit TInternetProtocol(QObject *owner = nullptr);
    ~TInternetProtocol() override;

    // The scheme name without ":"; "private" at first. A name that is no identifier raises
    // EInternetException and changes nothing; an active component moves to the new name.
    QString Protocol() const { return FProtocol; }
    void setProtocol(const QString &value);

    bool Active() const { return FActive; }
    void setActive(bool value);

    void setOnRequestStream(TProtocolRequest handler) { FRequest = std::move(handler); }

    // The browser profile that active components register with; set before activating.
    static void setProfile(QWebEngineProfile *profile);
    // The active component for a scheme name (case of A-Z ignored), or null.
    static TInternetProtocol *activeFor(const QString &scheme);
    // How many components are active in the process.
    static int activeCount();

    // The request text of an address: what follows its first ":" (all of it without one).
    static QString RequestTextOf(const QString &address);

    // Answers one request as the browser's hook does; also the way tests drive a component.
    std::optional<TProtocolStream> requestStream(const QString &request);

private:
    friend class TProtocolDispatcher;

    bool FActive = false;
    QString FProtocol = QStringLiteral("private");
    TProtocolRequest FRequest;
};

// Whether a name may be a scheme: a letter or "_" first, then letters, digits and "_".
bool IsProtocolIdentifier(const QString &name);

} // namespace vornelle
