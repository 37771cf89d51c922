#include "EpubScheme.h"

#include <QWebEngineUrlScheme>

namespace vornelle {

void RegisterEpubScheme()
{
    if (QWebEngineUrlScheme::schemeByName(kEpubScheme).name() == kEpubScheme)
        return;
    QWebEngineUrlScheme scheme(kEpubScheme);
    // Host syntax makes relative links inside a book ("../Styles/book.css") resolve as they
    // would on disk; a secure scheme keeps the engine from treating book pages as unsafe.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace vornelle
