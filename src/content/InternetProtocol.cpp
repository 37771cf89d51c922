#include "InternetProtocol.h"

#include "StringUtils.h"

#include <memory>
#include <QBuffer>
#include <QPointer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <vector>

namespace vornelle {

// The one handler installed with the profile for every active scheme it lets applications
// serve: it finds the scheme's component and hands the whole answer over at once.
class TProtocolDispatcher final : public QWebEngineUrlSchemeHandler
{
public:
    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

namespace {

struct Registration
{
    QString name;
    TInternetProtocol *component;
};

// Shared by every component of the process. Everything runs on the main thread (the engine
// calls scheme handlers there), so no lock is needed.
struct SharedState
{
    std::vector<Registration> list;                  // in registration order
    std::unique_ptr<TProtocolDispatcher> dispatcher; // exists while the list is not empty
    QPointer<QWebEngineProfile> profile;
};

SharedState &shared()
{
    static SharedState state;
    return state;
}

const QString kInvalidProtocol =
    QStringLiteral("The Internet Protocol selected is not a valid protocol identifier");

// Only schemes made known to the engine beforehand can be given to an application handler.
bool engineRoutesToApplication(const QString &name)
{
    const QByteArray latin = name.toLatin1();
    return QWebEngineUrlScheme::schemeByName(latin).name() == latin;
}

void registerHandler(const QString &name, TInternetProtocol *component)
{
    SharedState &state = shared();
    for (const Registration &entry : state.list) {
        if (AsciiEqualsIgnoreCase(entry.name, name)) {
            entry.component->setActive(false); // the newcomer takes the name over
            break;
        }
    }
    if (state.list.empty())
        state.dispatcher = std::make_unique<TProtocolDispatcher>();
    state.list.push_back({name, component});
    if (state.profile && engineRoutesToApplication(name))
        state.profile->installUrlSchemeHandler(name.toLatin1(), state.dispatcher.get());
}

void unregisterHandler(const QString &name)
{
    SharedState &state = shared();
    for (auto it = state.list.begin(); it != state.list.end(); ++it) {
        if (!AsciiEqualsIgnoreCase(it->name, name))
            continue;
        if (state.profile && engineRoutesToApplication(name))
            state.profile->removeUrlScheme(name.toLatin1());
        state.list.erase(it);
        if (state.list.empty())
            state.dispatcher.reset();
        return;
    }
}

} // namespace

bool IsProtocolIdentifier(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (!name.front().isLetter() && name.front() != u'_')
        return false;
    for (QChar c : name) {
        if (!c.isLetterOrNumber() && c != u'_')
            return false;
    }
    return true;
}

TInternetProtocol::TInternetProtocol(QObject *owner) : QObject(owner) {}

TInternetProtocol::~TInternetProtocol()
{
    setActive(false);
}

void TInternetProtocol::setProtocol(const QString &value)
{
    if (!IsProtocolIdentifier(value))
        throw EInternetException(kInvalidProtocol);
    const bool wasActive = FActive;
    setActive(false);
    FProtocol = value;
    setActive(wasActive);
}

void TInternetProtocol::setActive(bool value)
{
    if (value == FActive)
        return;
    if (value)
        registerHandler(FProtocol, this);
    else
        unregisterHandler(FProtocol);
    FActive = value;
}

void TInternetProtocol::setProfile(QWebEngineProfile *profile)
{
    SharedState &state = shared();
    state.profile = profile;
    if (!profile || !state.dispatcher)
        return;
    for (const Registration &entry : state.list) {
        if (engineRoutesToApplication(entry.name))
            profile->installUrlSchemeHandler(entry.name.toLatin1(), state.dispatcher.get());
    }
}

TInternetProtocol *TInternetProtocol::activeFor(const QString &scheme)
{
    for (const Registration &entry : shared().list) {
        if (AsciiEqualsIgnoreCase(entry.name, scheme))
            return entry.component;
    }
    return nullptr;
}

int TInternetProtocol::activeCount()
{
    return int(shared().list.size());
}

QString TInternetProtocol::RequestTextOf(const QString &address)
{
    const qsizetype colon = address.indexOf(u':');
    return colon < 0 ? address : address.mid(colon + 1);
}

std::optional<TProtocolStream> TInternetProtocol::requestStream(const QString &request)
{
    std::optional<TProtocolStream> stream;
    if (FRequest)
        FRequest(this, request, stream);
    return stream;
}

void TProtocolDispatcher::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    TInternetProtocol *component = TInternetProtocol::activeFor(url.scheme());
    std::optional<TProtocolStream> stream;
    if (component)
        stream = component->requestStream(
            TInternetProtocol::RequestTextOf(url.toString(QUrl::FullyEncoded)));
    if (!stream) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the device and frees it when the browser is done with the request.
    auto *device = new QBuffer(job);
    device->setData(stream->data);
    job->reply(stream->contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream")
                                             : stream->contentType,
               device);
}

} // namespace vornelle
