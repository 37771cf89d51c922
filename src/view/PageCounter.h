#pragma once

#include "BookModel.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "PageScripts.h"

#include <functional>
#include <memory>
#include <optional>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

class QWebEngineProfile;
class QWidget;

namespace vornelle {

class MeasuringView;

// Counts the pages of a book's documents in the background: hidden measuring views, as many
// as the machine has cores (at least two), each load a document, lay it out exactly as the
// reader's view does and cut it into pages. Nothing here waits: results arrive by callback,
// and those of an earlier count are dropped. The table grows in reading order: a document's
// pages join it once every document before it is counted, so a page never changes number.
class PageCounter final : public QObject
{
    Q_OBJECT

public:
    // Time spent on one document: loading it, and measuring and cutting it into pages.
    struct DocumentTiming
    {
        double loadMs = 0;
        double breakMs = 0;
        bool loaded = true; // false: put in the place of the last document (no load)
    };
    // A document of the book as it is served: what the measuring views read to measure a
    // document without loading it (see SwapDocumentScript).
    using DocumentSource = std::function<std::optional<TProtocolStream>(const QString &url)>;

    // profile: the reader's profile, whose scheme handler serves the book.
    explicit PageCounter(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~PageCounter() override;

    // The window the measuring views live in, hidden; without one they are windows that never
    // show.
    void setHostParent(QWidget *parent) { m_hostParent = parent; }
    // How many documents are measured at once; 0 for one per core (2 to 4).
    void setWorkers(int workers);
    int workers() const;
    // The layout the pages are cut for: the reader's view size, zoom and style sheet.
    void setViewSize(QSize size) { m_viewSize = size; }
    void setZoom(float zoom) { m_zoom = zoom; }
    void setUserStyle(const QString &css) { m_userStyle = css; }
    // The reader's colours: documents measured from now on get them, as the reader's view
    // does; they change no page.
    void setThemeStyle(const QString &css) { m_themeStyle = css; }
    // Which documents the package lays out as pages of fixed size (by address).
    void setPackageLayout(std::function<PackageLayout(const QString &url)> layout)
    {
        m_packageLayout = std::move(layout);
    }

    // Where the documents' text comes from. Without one, or with swapping off, every
    // document is loaded as the reader's view loads it; with one, most documents are put in
    // the place of the last one measured, which lays them out the same, without a load.
    void setDocumentSource(DocumentSource source) { m_source = std::move(source); }
    void setSwapDocuments(bool swap) { m_swapDocuments = swap; }
    bool swapsDocuments() const { return m_swapDocuments; }

    // Starts counting the documents at urls ("epub://local/...", in reading order; each
    // document once, compared ignoring letter case). Drops an earlier count.
    void start(const QStringList &urls);
    // Stops counting; what is known stays.
    void cancel();
    // Measures the document at url next, if it is not measured yet, and its neighbours after
    // it (the one that follows, then the one before).
    void prioritize(const QString &url);

    bool isCounting() const { return m_counting; }
    bool isComplete() const { return !m_urls.isEmpty() && m_prefix == m_urls.size(); }
    int documentCount() const { return int(m_urls.size()); }
    int documentsMeasured() const { return m_measuredCount; }
    // The pages known so far: those of the leading run of counted documents.
    const std::vector<TPageInfo> &pages() const { return m_pages; }
    // The pages of a counted document, also one beyond the known run; null when not counted.
    const MeasuredDocument *measured(const QString &url) const;
    // The expected page count of the whole book, from the documents counted so far.
    int estimatedTotal() const;
    const std::vector<DocumentTiming> &timings() const { return m_timings; }

Q_SIGNALS:
    // The known table grew (pages() now holds count pages).
    void pagesKnown(int count);
    // A document was counted (measured of total).
    void progress(int measured, int total);
    // Every document is counted: pages() is the book's table.
    void finished();

private:
    void feed(MeasuringView *view);
    void documentDone(MeasuringView *view, quint64 generation, int index,
                      const MeasuredDocument &measured, const DocumentTiming &timing);
    void extendKnownPages();

    QWebEngineProfile *m_profile = nullptr;
    QWidget *m_hostParent = nullptr;
    std::vector<std::unique_ptr<MeasuringView>> m_views;
    int m_workers = 0;
    QSize m_viewSize;
    float m_zoom = 1.0f;
    QString m_userStyle;
    QString m_themeStyle;
    std::function<PackageLayout(const QString &)> m_packageLayout;
    DocumentSource m_source;
    bool m_swapDocuments = true;
    quint64 m_generation = 0;
    bool m_counting = false;

    QStringList m_urls;
    QHash<QString, int> m_indexOf; // lower-case address -> index in m_urls
    std::vector<int> m_queue;      // indexes still to measure, next first
    std::vector<bool> m_taken;
    std::vector<std::unique_ptr<MeasuredDocument>> m_results;
    int m_measuredCount = 0;
    qsizetype m_prefix = 0; // documents whose pages are in m_pages
    std::vector<TPageInfo> m_pages;
    std::vector<DocumentTiming> m_timings;
};

} // namespace vornelle
