#pragma once

#include "BookModel.h"
#include "PageTableCache.h"

#include <functional>
#include <memory>
#include <optional>
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAction;
class QKeyEvent;
class QPrinter;
class QProgressBar;
class QWheelEvent;
class QLineEdit;
class QMenu;
class QScrollBar;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vornelle {

class TBrowser;
class TadpMRU;
class PageCounter;
class TInternetProtocol;
class TLoadHooks;
class TResourceServer;

// The reader's one window: toolbar, contents pane, viewer, menus and the command table. It owns
// the book and the pieces that show it, and connects them; the logic lives in those pieces.
class TfrmMain final : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Opens the book at path, replacing the open one. Failures of the archive and XML layers
    // escape as EError, after the window shows whatever the failed open built.
    void OpenBook(const QString &path);
    // Runs once the window is shown, so that pages are cut for the size it shows them at:
    // opens the book named first on the command line, showing a failure in the error box.
    void FormShow(const QStringList &arguments);
    // The caption becomes text + " - Vornelle", unless text is blank.
    void SetBookCaption(const QString &text);

    // Starts cutting the book into pages of whole lines that fit the viewer, in reading order,
    // in the background; the first page shows as soon as it is known.
    void Paginate();
    // Whether the book's pages are still being counted.
    bool isCounting() const;
    // Waits until the book is counted, for tests and one-shot command-line modes; false when
    // timeoutMs passed first.
    bool waitForPages(int timeoutMs = 600000);
    // Whether counted page tables are kept on disk and used again (on by default).
    void setPageCacheEnabled(bool enabled) { m_pageCacheEnabled = enabled; }
    // Whether the open book's pages came from the page-table cache.
    bool pagesFromCache() const { return m_pagesFromCache; }
    // The viewer size the pages are (being) counted for.
    QSize pagesViewSize() const { return m_countKey.viewSize; }
    // Whether the viewer's size changed and its pages are about to be counted anew.
    bool relayoutPending() const { return m_relayout.isActive(); }
    // How many documents are counted at once.
    int countingWorkers() const;
    // Shows page n: its document, scrolled to the page's start, with whatever lies beyond the
    // page's end hidden; the only way pages change.
    void GoToPage(int n);
    // Multiplies the zoom factor by x (bounded) and puts it on the shown document; a new
    // factor cuts the book into pages anew, keeping the reader's place.
    void ApplyZoom(float x);
    float zoom() const { return FZoom; }
    QString counterText() const;

    // Runs a command as the toolbar, menus and shortcuts do: enabling is brought up to date
    // first, a disabled command does nothing, and a failure that escapes ends up in the error
    // box. Returns whether the command ran.
    bool Execute(QAction *action);
    // Brings every command's enabled state up to date.
    void updateActions();

    const TBook &book() const { return FBook; }
    TBrowser *browser() const { return wb; }
    QTreeWidget *tocTree() const { return tvTOC; }
    // The entry a contents node stands for, or null.
    static THRef *EntryOf(const QTreeWidgetItem *item);

    // Prints the shown document on printer, with a blank header and footer; every failure is
    // swallowed. Without a printer given, the system's default one (none: nothing happens).
    void PrintDocument(QPrinter *printer = nullptr);
    // Writes the shown document as a PDF with its text kept; false when it could not.
    bool SaveAsPdf(const QString &file);

    // Tests answer the find dialog: the hook gets the previous text and returns the new one,
    // or nothing for Cancel.
    void setFindDialogHook(std::function<std::optional<QString>(const QString &)> hook)
    {
        m_findDialogHook = std::move(hook);
    }
    void setSaveDialogHook(std::function<QString()> hook) { m_saveDialogHook = std::move(hook); }
    const QString &findString() const { return FBook.FFindString; }

    // Tests answer the open dialog: the hook gets the initial folder and returns the chosen
    // file, or an empty text for Cancel.
    void setOpenDialogHook(std::function<QString(const QString &initialDir)> hook)
    {
        m_openDialogHook = std::move(hook);
    }
    QString openDialogFolder() const { return m_openDialogFolder; }
    TadpMRU *recentFiles() const { return FMRU; }
    bool isFullScreenMode() const { return m_fullScreen; }

Q_SIGNALS:
    // Every page of the open book is counted.
    void pagesCounted();
    // Page page is on show.
    void pageChanged(int page);

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createPanes();
    QAction *makeAction(const char *name, const QString &caption, const QString &hint,
                        const QKeySequence &shortcut, int image, std::function<void()> handler);
    void runGuarded(const std::function<void()> &command);
    void showBookState();
    void fillTree(const std::vector<TTocNode> &nodes, QTreeWidgetItem *parent);
    void onTreeSelectionMoved(QTreeWidgetItem *current, QTreeWidgetItem *previous);

    void createProtocols();
    QString selectedAnchor() const;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool routeKey(QObject *target, QKeyEvent *key);
    bool routeWheel(QObject *target, QWheelEvent *wheel);
    bool pageKey(int key, bool ctrl, bool fromHook);
    bool isBrowserInner(const QObject *object) const;
    void actFindExecute();
    void actFindNextExecute();
    void actCopyExecute();
    void actPrintExecute();
    void actSaveAsPdfExecute();
    void showCounter();
    void setPageFromView(const QString &url);
    // Shows page n when it belongs to the document on show, without loading anything.
    void showPageOfView(int n);
    void repaginateKeepingPlace();
    bool restorePlace();
    void waitForPlace(const QString &href, qint64 textOffset);
    void rememberShownPlace(const TPageInfo &page);
    void savePlace();
    void relayoutIfResized();
    PageTableKey pageTableKey() const;
    void onPagesKnown(int count);
    void countingEnded();
    void stopWaitingForPage();
    void tvTOCChanging(QTreeWidgetItem *node, QTreeWidgetItem *previous);
    void mmoPageKeyDown();

    void createRecentFiles();
    void RecentFileClick(const QString &path);
    void rememberRecentFile(const QString &path);

    void actOpenExecute();
    void actShowTOCExecute();
    void actHomeExecute();
    void actExitExecute();
    void actFullScreenExecute();
    void ExitFullScreenClick();
    void RightJustifyMenuItem(QAction *item);

    TBook FBook;
    float FZoom = 1.0f;
    std::unique_ptr<TResourceServer> m_server;
    std::unique_ptr<TLoadHooks> m_loadHooks;
    PageCounter *m_counter = nullptr;
    QProgressBar *m_countProgress = nullptr;
    QAction *m_countProgressAction = nullptr;
    int m_pendingPage = 0;   // a page asked for before it was counted
    QByteArray m_bookDigest; // identifies the open book's content
    PageTableKey m_countKey; // the layout the pages being counted are for
    bool m_pageCacheEnabled = true;
    bool m_pagesFromCache = false;
    QString m_placeHref; // the document of a place to return to once counted
    qint64 m_placeTextOffset = -1;
    QString m_shownHref; // the document and first character of the page on show
    qint64 m_shownTextOffset = -1;
    quint64 m_openGeneration = 0;
    bool m_holdPlace = false;
    QTimer m_placeSaver;       // keeps the place a moment after the last page turn
    QTimer m_relayout;         // re-counts once the viewer's size has settled
    qint64 m_placeOffset = -1; // >= 0 while a place waits to be restored
    TInternetProtocol *FUrlHandler = nullptr;
    TInternetProtocol *FHttpHandler = nullptr;
    TInternetProtocol *FepubHandler = nullptr;
    TadpMRU *FMRU = nullptr;

    // Layout
    QToolBar *tlbTop = nullptr;
    QLineEdit *mmoPage = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *pnlTOC = nullptr;
    QTreeWidget *tvTOC = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QWidget *pnlViewer = nullptr;
    QScrollBar *scbViewer = nullptr;
    TBrowser *wb = nullptr;
    QToolButton *btnExitFullScreen = nullptr;

    // The command table, in its order
    QAction *actOpen = nullptr;
    QAction *actSave = nullptr;
    QAction *actPrint = nullptr;
    QAction *actPrevPage = nullptr;
    QAction *actNextPage = nullptr;
    QAction *actHome = nullptr;
    QAction *actShowTOC = nullptr;
    QAction *actAddBookmark = nullptr;
    QAction *actEmail = nullptr;
    QAction *actDelBookmark = nullptr;
    QAction *actZoomIn = nullptr;
    QAction *actSendMail2 = nullptr;
    QAction *actZoomOut = nullptr;
    QAction *actProperties = nullptr;
    QAction *actRecentFiles = nullptr;
    QAction *actFullScreen = nullptr;
    QAction *actCopy = nullptr;
    QAction *actFind = nullptr;
    QAction *actFindNext = nullptr;
    QAction *actExit = nullptr;
    QAction *actSaveAsPdf = nullptr;
    QList<QAction *> actLstMain;
    QHash<QAction *, std::function<void()>> m_handlers;

    // Menu items that are not commands of the table
    QMenu *RecentlyopenedePubfiles1 = nullptr;
    QAction *ExitFullScreen = nullptr;

    QString m_openDialogFolder;
    std::function<QString(const QString &)> m_openDialogHook;
    std::function<std::optional<QString>(const QString &)> m_findDialogHook;
    std::function<QString()> m_saveDialogHook;
    bool m_fullScreen = false;
    int m_contentsWidth = 225;
    bool m_opening = false;
};

// The address the Home command opens (a setting).
QString HomePageAddress();

} // namespace vornelle
