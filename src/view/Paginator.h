#pragma once

#include "BookModel.h"

#include <functional>
#include <memory>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

class QWebEngineProfile;
class QWidget;

namespace vornelle {

class TBrowser;
class TLoadHooks;

// Cuts documents into view-high pages. It measures in a browser of its own, never shown and
// exactly as large as the reader's view, so the reader sees no document flash by; it is fed
// the reading order and reports document by document.
class TPaginator final : public QObject
{
    Q_OBJECT

public:
    // profile: the reader's profile, whose scheme handler serves the book.
    TPaginator(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~TPaginator() override;

    // The measuring view takes the size of the reader's view.
    void setViewSize(QSize size);

    // Appends the pages of each document (addresses "epub://local/...") to pages, each
    // document once (addresses compared ignoring letter case). documentDone is called after
    // each document with the number of documents measured so far.
    void Paginate(const QStringList &urls, std::vector<TPageInfo> &pages,
                  const std::function<void(int)> &documentDone = {});

    TBrowser *browser() const { return m_browser; }

private:
    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    std::unique_ptr<TLoadHooks> m_hooks;
};

} // namespace vornelle
