#include "EpubScheme.h"

#include <QWebEngineUrlScheme>

namespace vornelle {

void RegisterEpubScheme()
{
    if (QWebEngineUrlScheme::schemeByName(kEpubScheme).name() == kEpubScheme)
        return;
    QWebEngineUrlScheme scheme(kEpubScheme);
    // Host syntax makes relative links inside a book ("../Styles/book.css") resolve as they
    // would on disk; a secure scheme keeps the engine from treating book pages as unsafe. Not a
    // local scheme, and no local access: a book's pages may not read the user's files, whatever
    // else guards them (a local scheme without local access could not load its own pictures).
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace vornelle
