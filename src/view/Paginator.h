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

// Cuts documents into pages of whole lines. It measures in a browser of its own, never
// shown and exactly as large as the reader's view, laid out as the reader's view lays out a
// document (the same load hooks and zoom), so the pages are the ones the reader shows; it is
// fed the reading order and reports document by document.
class TPaginator final : public QObject
{
    Q_OBJECT

public:
    // Time spent on one document: loading it, and measuring and cutting it into pages.
    struct DocumentTiming
    {
        double loadMs = 0;
        double breakMs = 0;
    };

    // profile: the reader's profile, whose scheme handler serves the book.
    TPaginator(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~TPaginator() override;

    // The measuring view takes the size of the reader's view.
    void setViewSize(QSize size);
    // The zoom factor the reader shows documents at.
    void setZoom(float zoom) { m_zoom = zoom; }

    // Appends the pages of each document (addresses "epub://local/...") to pages, each
    // document once (addresses compared ignoring letter case). documentDone is called after
    // each document with the number of documents measured so far.
    void Paginate(const QStringList &urls, std::vector<TPageInfo> &pages,
                  const std::function<void(int)> &documentDone = {});

    TBrowser *browser() const { return m_browser; }
    // The time each document of the last Paginate took.
    const std::vector<DocumentTiming> &timings() const { return m_timings; }

private:
    std::unique_ptr<QWidget> m_host;
    TBrowser *m_browser = nullptr;
    std::unique_ptr<TLoadHooks> m_hooks;
    float m_zoom = 1.0f;
    std::vector<DocumentTiming> m_timings;
};

} // namespace vornelle
