#pragma once

#include "BookModel.h"
#include "LoadHooks.h"
#include "PackageReader.h"
#include "PageScripts.h"
#include "PageTableCache.h"
#include "PlaceStore.h"
#include "Spreads.h"

#include <functional>
#include <memory>
#include <optional>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTimer>

class QWidget;

namespace vornelle {

class PageCounter;
class TBrowser;
class TInternetProtocol;
class TLoadHooks;
class TResourceServer;

// The open book as it is being read: the book, its page table (counted in the background,
// or taken from the cache), the page on show, the reader's place, the zoom and the search
// text. It drives the viewer's browser and tells the window what changed; it makes no
// widgets and never waits on an event loop of its own while opening, counting or turning
// pages: every step goes on from a callback, and a generation token drops the answers of
// steps that were overtaken.
class ReadingSession final : public QObject
{
    Q_OBJECT

public:
    // browser: the viewer the pages are shown in; it must outlive the session.
    explicit ReadingSession(TBrowser &browser, QObject *parent = nullptr);
    ~ReadingSession() override;

    TBook &book() { return m_book; }
    const TBook &book() const { return m_book; }

    // The widget the hidden measuring views live in (the main window), so that they never
    // appear as windows of their own.
    void setMeasuringHost(QWidget *host);
    // Serves the book to the viewer (and the measuring views) through its schemes, and has
    // every loaded document prepared for paged reading at the session's zoom, scrolled to
    // selectedAnchor() when that names one.
    void serveBook(std::function<QString()> selectedAnchor);
    // The program's version, part of what a cached page table is valid for.
    void setProgramVersion(const QString &version) { m_programVersion = version; }

    // Opens the book at path in place of the open one, whose counting stops and whose place
    // is kept. The package is read at once; the first page (or the remembered place) shows
    // as soon as its document is loaded, and pages are counted in the background. Failures
    // of the archive and XML layers escape as EError, after the state is what the failed
    // open built. A book whose reading order holds no document is refused (EBookError),
    // the open book staying as it was. unknownFormatReason: why an UnknownFormat outcome.
    TOpenOutcome open(const QString &path, QString *unknownFormatReason = nullptr);
    // Closes the open book, keeping its place, and shows emptyPage (HTML) in the viewer.
    void close(const QByteArray &emptyPage);

    // Starts counting the book's pages for the viewer's present size and zoom (the cache
    // answers at once when it knows that layout).
    void paginate();
    bool isCounting() const;
    int countingWorkers() const;
    // Waits until the pages are counted and the page on show is settled; for tests and
    // one-shot command-line modes only. False when timeoutMs passed first.
    bool waitForPages(int timeoutMs = 600000);
    // Whether nothing is under way: no counting, no page being shown or place being found.
    bool isSettled() const;
    // Waits until no page is on its way to the view (counting may go on); for tests and
    // one-shot command-line modes only.
    void waitForView(int timeoutMs = 60000);

    void setPageCacheEnabled(bool enabled) { m_pageCacheEnabled = enabled; }
    bool pagesFromCache() const { return m_pagesFromCache; }
    // The viewer size the pages are (being) counted for.
    QSize pagesViewSize() const { return m_countKey.viewSize; }
    // Whether the viewer's size changed and its pages are about to be counted anew.
    bool relayoutPending() const { return m_relayout.isActive(); }

    int currentPage() const { return m_book.FCurrPage; }
    int pageCount() const { return m_book.FPageCount; }
    // The expected page count while counting goes on (the known count once it ended).
    int estimatedTotal() const;
    // "N / M", or "N / ~M" while the total is an estimate.
    QString counterText() const;
    // The page number a place still waiting for its page will about have: from the documents
    // before it as far as they are counted, and its page in its own document.
    std::optional<int> estimatedPlacePage() const;
    // Pages before a document and in the whole book, from the documents counted so far and
    // the weight of the others; nullopt until a document with a weight is counted.
    struct PageEstimate
    {
        double before = 0;
        double total = 0;
    };
    std::optional<PageEstimate> weighedEstimate(int document) const;

    // Shows page n: its document, scrolled to the page's start, with whatever lies beyond
    // the page's end hidden. A page not counted yet is shown once counting reaches it
    // (waitingForPage() meanwhile); numbers outside the book are ignored.
    void goToPage(int n);
    // Turns delta pages from the page on show; turns made while the reader's place is still
    // being found again count from that place.
    void turnPages(int delta);
    // Shows the book's last page; while counting, the end of its last document shows at once
    // and gets its number once the documents before it are counted.
    void goToLastPage();
    // Whether the reader's place is shown (or on its way) without its page number yet.
    bool placePending() const { return m_placeWaiting; }
    bool waitingForPage() const { return m_pendingPage > 0; }
    // The page waited for (0: none).
    int pendingPage() const { return m_pendingPage; }
    void stopWaitingForPage();

    // Shows the document at url (a contents entry, maybe with an anchor), counted first if it
    // is not yet, and the page that holds the place it is scrolled to. A document outside the
    // reading order shows outside the book's pages (see outsideReadingOrder).
    void showEntry(const QString &url);
    // Whether the document on show is outside the reading order: one the spine does not list
    // or marks as not part of the reading, reached by a link or the contents. Its own pages
    // turn as usual; turning past either end goes back to the page the reader came from.
    bool outsideReadingOrder() const { return m_aside.has_value(); }
    // The page of the document outside the reading order on show, from 1, and its page count.
    QPair<int, int> outsidePage() const;

    // The address of the book's document href (as the reading order names it) in the page
    // table: "epub://local/" + href.
    static QString documentUrl(const QString &href);
    // The page that holds the character at textOffset of the document at url (as in the page
    // table), 0 while that document is not counted.
    int pageOfText(const QString &url, qint64 textOffset) const;
    // The reader's place now: the first character of the page on show, or the place the view
    // is on its way to; no href when no book is shown.
    ReadingPlace currentPlace() const;
    // The position of the document at url in the reading order, -1 when it is none of it.
    int readingOrderIndex(const QString &url) const;
    // Shows the page that holds the character at textOffset of the document at url, as a jump
    // of the reader's (it becomes the place kept); a document not counted yet shows at once
    // and gets its page number once it is.
    void goToPlace(const QString &url, qint64 textOffset);
    // goToPlace, then selects length characters from textOffset once the page is on show
    // (textSelected tells).
    void showText(const QString &url, qint64 textOffset, qint64 length);
    // What is selected in the document on show, as text and a place in its text (search
    // starts after it); nothing when nothing is. Waits for the browser: for commands.
    struct Selection
    {
        QString text;
        QString url;
        qint64 start = 0;
        qint64 end = 0;
    };
    std::optional<Selection> selection();
    // Identifies the open book's content (empty when none is open): the key of what is kept
    // per book.
    QByteArray bookKey() const { return m_bookDigest.toHex(); }
    const QString &findString() const { return m_book.FFindString; }
    void setFindString(const QString &text) { m_book.FFindString = text; }

    float zoom() const { return m_zoom; }
    // Multiplies the zoom factor by x (bounded); a new factor counts the pages anew, keeping
    // the reader on the same text.
    void applyZoom(float x);
    // Sets the zoom factor (bounded), as applyZoom does; without a book open it is kept for
    // the next book.
    void setZoom(float zoom);
    // The reader's style sheet of type (what changes the layout), laid over every document's
    // own in the view and in the measuring views alike; a new one counts the pages anew,
    // keeping the place.
    void setUserStyle(const QString &css);
    const QString &userStyle() const { return m_userStyle; }
    // The reader's colours (the theme): a style sheet that changes no layout, laid over every
    // document before the type. A new one colours the page on show at once and keeps the
    // pages counted (and the count going on).
    void setThemeStyle(const QString &css);
    const QString &themeStyle() const { return m_themeStyle; }

    // Keeps the reader's place in the per-user store now (it is also kept a moment after each
    // page turn, and when another book opens).
    void savePlace();

    // Gives done (later, from the event loop) the text of the document at url from the
    // character at textOffset on, as TextFromOffsetScript reads it, at most maxChars
    // characters; empty when that document is not the one on show (or on its way to it), the
    // book changed meanwhile, or the page went away.
    void textAt(const QString &url, qint64 textOffset, int maxChars,
                std::function<void(const QString &)> done);

Q_SIGNALS:
    // The open book's entries are about to be freed: nothing may refer to them any more.
    void aboutToOpen();
    // The book was closed; no book is open now.
    void bookClosed();
    // A book was opened (its contents and caption are in book()).
    void bookOpened();
    // The page table grew to count pages, or the estimate changed.
    void pagesKnown(int count);
    // Counting started (true) or ended (false).
    void countingChanged(bool counting);
    // measured of total documents are counted.
    void countingProgress(int measured, int total);
    // Every page of the open book is counted.
    void pagesCounted();
    // Page page is the current page (its document may still be loading).
    void pageChanged(int page);
    // The current page is on show (0: the reader's place, its page number not known yet).
    void pageShown(int page);
    // A page asked for is waiting to be counted (true), or the wait ended (false).
    void busyChanged(bool busy);
    // The text asked for by showText() was selected on its page (false: it was not there).
    void textSelected(bool selected);
    // Something of the book could not be shown; text names the book and says what happened.
    // The reader goes on (another document, or the page as far as it was loaded).
    void readingProblem(const QString &text);
    // The open book's file changed, was truncated or went away since it was opened, and part
    // of it could not be read (entry, with the archive's message). Said once a book.
    void bookFileChanged(const QString &path, bool stillThere, const QString &entry,
                         const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void waitUntil(const std::function<bool()> &done, int timeoutMs);
    PageTableKey pageTableKey() const;
    void onPagesKnown(int count);
    // Stops everything of the open book and puts next in its place, page table empty.
    void leaveBook(TBook &next);
    void onCountingFinished();
    void countingEnded();
    void showPage(const TPageInfo &page);
    void showPageOfView(int n);
    void rememberShownPlace(const TPageInfo &page, std::function<void()> done);
    bool showsDocument(const QUrl &url) const;
    void waitForPlace(const QString &href, qint64 textOffset, bool fromLayout = false);
    void showPlaceEarly();
    // Has m_early hold the pages of the document at href in the layout on show (counted, or
    // measured in the view), then calls done; not when the view moved on meanwhile.
    void measurePlaceDocument(const QString &href, std::function<void()> done);
    void showEarlyPlace(quint64 token);
    bool turnEarly(int delta);
    void onDocumentMeasured();
    bool restorePlace();
    void relayoutIfResized();
    void repaginateKeepingPlace();
    void onRenderProcessEnded();
    void onEntryUnreadable(const QString &entry, const QString &message);
    void selectPendingText(bool final);
    void showAside(const QString &url);
    void showAsidePage();
    void turnAside(int delta);
    void showFocused(const QString &url, qint64 offset);
    // The archive path key of the book's file at url (an epub://local address), if any.
    std::optional<QString> entryKeyOf(const QString &url) const;
    // Whether the document at url is one the package lays out as a page of fixed size.
    bool isPrePaginated(const QString &url) const;
    // What the package says of the layout of the document at url.
    PackageLayout packageLayoutOf(const QString &url) const;
    // How the page of fixed size at url shares the view now: the half it takes and the page
    // that faces it in a view wider than it is tall, else the whole view.
    FixedPageSpread spreadOf(const QString &url) const;
    // The number of the page that faces page in the view now, 0 when none does (or it is
    // not counted yet).
    int spreadPartnerPage(int page) const;
    void indexPages() const;

    TBrowser &m_browser;
    TBook m_book;
    // The document whose render process ended last, and when: it is shown again once, and
    // skipped if it takes the process down again soon after.
    QString m_crashedHref;
    QElapsedTimer m_sinceCrash;
    // The book file as it was opened (size, time, file number): an entry that cannot be read
    // later is put down to a change of the file when these differ.
    QString m_bookFileStamp;
    bool m_fileChangeReported = false;
    std::unique_ptr<TResourceServer> m_server;
    std::unique_ptr<TLoadHooks> m_loadHooks;
    QList<TInternetProtocol *> m_schemeHandlers;
    PageCounter *m_counter = nullptr;
    QWidget *m_measuringHost = nullptr;
    QString m_programVersion;
    float m_zoom = 1.0f;
    QString m_userStyle;
    QString m_themeStyle;
    QByteArray m_bookDigest; // identifies the open book's content
    PageTableKey m_countKey; // the layout the pages being counted are for
    bool m_pageCacheEnabled = true;
    bool m_pagesFromCache = false;
    quint64 m_bookGeneration = 0; // another book drops the answers meant for the old one
    quint64 m_generation = 0;     // so does another layout (or book)
    quint64 m_showToken = 0;      // a newer display drops the answers of an older one
    bool m_showing = false;       // a page is on its way to the view
    int m_pendingPage = 0;        // a page asked for before it was counted

    // The text a page begins with, as a character of its document: found again after a new
    // layout, and kept for the next time the book is opened.
    QString m_shownHref;
    qint64 m_shownTextOffset = -1;
    // Marks of shown pages asked of the page and not answered yet.
    int m_marksAwaited = 0;
    // Each reading-order document's size in the archive (0 where unknown).
    std::vector<qint64> m_documentWeights;
    // The estimate's running sums of pages per document (empty: none yet), and the count and
    // number of documents measured they were worked out for.
    mutable QPair<quint64, int> m_estimateFor{0, -1};
    mutable std::vector<double> m_estimateSums;
    bool m_holdPlace = false;
    // A place waiting to be found again once its document is counted.
    QString m_placeHref;
    qint64 m_placeTextOffset = -1;
    bool m_placeWaiting = false;
    int m_previousTotal = 0; // the pages of the layout before this one, while it is counted
    bool m_placeLocating = false;
    size_t m_placeSearched = 0;     // pages of the table already searched for the place
    bool m_placeFromLayout = false; // the place is the page on show before a new layout
    int m_placeTurns = 0;           // page turns asked for while the place was being found

    // The pages of the place's document in the layout on show, while the place waits for its
    // number: the place's page is cut from them at once, and pages turn within them, before
    // the documents before it are counted. Measured in the view itself when the counter has
    // not got to that document yet; the counter's measurement takes their place once it has.
    struct EarlyPages
    {
        QString href;
        MeasuredDocument measured;
        bool counted = false; // measured by the counter
        int index = -1;       // the page on show, -1 while none is
    };
    std::optional<EarlyPages> m_early;

    // Text to select once its page is on show (showText).
    QString m_selectUrl;
    qint64 m_selectOffset = -1;
    qint64 m_selectLength = 0;
    // The pages of each counted document (lower-case address -> first index and count),
    // brought up to date with the table when asked.
    mutable QHash<QString, QPair<int, int>> m_pagesOfDocument;
    mutable size_t m_indexedPages = 0;
    mutable quint64 m_indexedGeneration = 0;

    // The document outside the reading order on show: its pages, cut in the view itself as
    // the measuring views cut the book's, and the one on show.
    struct Aside
    {
        QString href;
        std::vector<TPageInfo> pages;
        int index = 0;
    };
    std::optional<Aside> m_aside;
    // The open book's pre-paginated documents (archive path keys).
    QSet<QString> m_prePaginatedKeys;
    // Whether the open book's package states a layout anywhere (asked for every document
    // loaded, so read once a book).
    bool m_declaresLayout = false;
    // How the open book's pages of fixed size pair into spreads in a landscape and in a
    // portrait view, by reading-order position (empty for a book without them), the positions
    // by archive path key, and the sizes of facing pages read so far.
    std::vector<SpreadPage> m_spreadPages;
    std::vector<int> m_spreadPartners;
    std::vector<int> m_portraitPartners;
    QHash<QString, int> m_spreadIndexByKey;
    mutable QHash<int, QSizeF> m_fixedPageSizes;

    QTimer m_placeSaver; // keeps the place a moment after the last page turn
    QTimer m_relayout;   // re-counts once the viewer's size has settled
};

} // namespace vornelle
