#include "MainWindow.h"

#include "AboutBox.h"
#include "Browser.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "MessageBoxes.h"
#include "MRU.h"
#include "PackageReader.h"
#include "PageCounter.h"
#include "PageMath.h"
#include "PageScripts.h"
#include "PageTableCache.h"
#include "PlaceStore.h"
#include "PropertiesDialog.h"
#include "ResourceServer.h"
#include "Settings.h"
#include "StringUtils.h"
#include "UpdateCheck.h"
#include "Zoom.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QUrl>
#include <QVariantList>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>

// The icons are compiled into this static library; a resource there must be pulled in by name.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace vornelle {

namespace {

constexpr int kClientWidth = 567;
constexpr int kClientHeight = 672;
constexpr int kContentsPaneWidth = 225;
constexpr int kNoImage = -1;

const char *const kImages[] = {
    "00-open",     "01-save", "02-print",   "03-next",     "04-previous",
    "05-refresh",  "06-home", "07-zoom-in", "08-zoom-out", "09-fit-width",
    "10-contents", "11-add",  "12-remove",  "13-mail",
};

QIcon imageAt(int index)
{
    if (index < 0)
        return {};
    return QIcon(QStringLiteral(":/icons/") + QLatin1String(kImages[index]) +
                 QStringLiteral(".svg"));
}

QFont pixelFont(const QString &family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

} // namespace

QString HomePageAddress()
{
    // The maker's site; the default names no real host until the maker sets one.
    return QSettings()
        .value(QStringLiteral("Web/HomePage"),
               QStringLiteral("https://vornelle.example/vornelle.html"))
        .toString();
}

TfrmMain::TfrmMain(QWidget *parent) : QMainWindow(parent)
{
    initIconResources();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(AppTitle());
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));

    createActions();
    createPanes();
    createToolBar();
    createMenus();
    createProtocols();
    createRecentFiles();

    m_placeSaver.setSingleShot(true);
    m_placeSaver.setInterval(400);
    connect(&m_placeSaver, &QTimer::timeout, this, &TfrmMain::savePlace);
    m_relayout.setSingleShot(true);
    m_relayout.setInterval(300);
    connect(&m_relayout, &QTimer::timeout, this, &TfrmMain::relayoutIfResized);

    // Keys and wheel turns that turn pages are taken wherever they are aimed in the window.
    qApp->installEventFilter(this);
    tvTOC->viewport()->installEventFilter(this);

    // Enabling follows the model whenever the application goes idle.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &TfrmMain::updateActions);
    updateActions();

    const int menuHeight = menuBar()->sizeHint().height();
    resize(kClientWidth, kClientHeight + menuHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

TfrmMain::~TfrmMain()
{
    savePlace();
    // The measuring browsers show pages of the viewer's profile: they go before that.
    delete m_counter;
    m_counter = nullptr;
    // The scheme handlers withdraw before the browser and the book they serve go.
    for (TInternetProtocol *handler : {FepubHandler, FHttpHandler, FUrlHandler})
        delete handler;
    // The tree refers to the book's entries: it goes first.
    tvTOC->clear();
    FBook.FToc.clear();
    FBook.ClearItems();
}

QAction *TfrmMain::makeAction(const char *name, const QString &caption, const QString &hint,
                              const QKeySequence &shortcut, int image,
                              std::function<void()> handler)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    action->setShortcut(shortcut);
    action->setIcon(imageAt(image));
    addAction(action); // shortcuts work wherever the focus is in the window
    if (handler)
        m_handlers.insert(action, std::move(handler));
    connect(action, &QAction::triggered, this, [this, action] { Execute(action); });
    actLstMain.append(action);
    return action;
}

void TfrmMain::createActions()
{
    const auto none = QKeySequence();
    const auto ctrl = [](Qt::Key key) {
        return QKeySequence(Qt::CTRL | key);
    };

    actOpen = makeAction("actOpen", QStringLiteral("Open"), QStringLiteral("Open new book"),
                         ctrl(Qt::Key_O), 0, [this] { actOpenExecute(); });
    actSave = makeAction("actSave", QStringLiteral("actSave"), QStringLiteral("Save book"),
                         ctrl(Qt::Key_S), 1, nullptr);
    actSave->setVisible(false);
    actPrint = makeAction("actPrint", QStringLiteral("Print"),
                          QStringLiteral("Print document or individual pages"), ctrl(Qt::Key_P), 2,
                          [this] { actPrintExecute(); });
    actPrevPage = makeAction("actPrevPage", QStringLiteral("actPrevPage"),
                             QStringLiteral("Go to previous page"), none, 4,
                             [this] { GoToPage(FBook.FCurrPage - 1); });
    actNextPage =
        makeAction("actNextPage", QStringLiteral("actNextPage"), QStringLiteral("Go to next page"),
                   none, 3, [this] { GoToPage(FBook.FCurrPage + 1); });
    actHome = makeAction("actHome", QStringLiteral("actHome"), QStringLiteral("Go to home page"),
                         none, 6, [this] { actHomeExecute(); });
    actShowTOC =
        makeAction("actShowTOC", QStringLiteral("Show TOC"), QStringLiteral("Table of contents"),
                   none, 10, [this] { actShowTOCExecute(); });
    actShowTOC->setCheckable(true);
    actAddBookmark =
        makeAction("actAddBookmark", QStringLiteral("actAddBookmark"), {}, none, 11, nullptr);
    actEmail = makeAction("actEmail", QStringLiteral("eMail"), {}, none, 13, [] {});
    actDelBookmark =
        makeAction("actDelBookmark", QStringLiteral("actDelBookmark"), {}, none, 12, nullptr);
    actZoomIn = makeAction(
        "actZoomIn", QStringLiteral("actZoomIn"), QStringLiteral("Zoom in"),
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)), 7,
        [this] { ApplyZoom(kZoomInStep); });
    actSendMail2 = makeAction("actSendMail2", QStringLiteral("eMail"), {}, none, 13, [] {});
    actZoomOut = makeAction(
        "actZoomOut", QStringLiteral("actZoomOut"), QStringLiteral("Zoom out"),
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus)), 8,
        [this] { ApplyZoom(kZoomOutStep); });
    actProperties = makeAction("actProperties", QStringLiteral("Properties"), {}, none, kNoImage,
                               [this] { ShowBookProperties(this, FBook); });
    actRecentFiles = makeAction("actRecentFiles", QStringLiteral("Recently opened ePub files"), {},
                                none, kNoImage, nullptr);
    actFullScreen =
        makeAction("actFullScreen", QStringLiteral("Full screen"), {}, QKeySequence(Qt::Key_F11),
                   kNoImage, [this] { actFullScreenExecute(); });
    actFullScreen->setCheckable(true);
    actCopy = makeAction("actCopy", QStringLiteral("Copy"), {}, ctrl(Qt::Key_C), kNoImage,
                         [this] { actCopyExecute(); });
    actFind = makeAction("actFind", QStringLiteral("Find"), {}, ctrl(Qt::Key_F), kNoImage,
                         [this] { actFindExecute(); });
    actFindNext = makeAction("actFindNext", QStringLiteral("Find next..."), {},
                             QKeySequence(Qt::Key_F3), kNoImage, [this] { actFindNextExecute(); });
    actExit = makeAction("actExit", QStringLiteral("E&xit"), {}, none, kNoImage,
                         [this] { actExitExecute(); });
    // Where no printer is set up, a PDF of the document is what people print to.
    actSaveAsPdf = makeAction("actSaveAsPdf", QStringLiteral("Save as PDF..."),
                              QStringLiteral("Save the shown document as a PDF file"), none,
                              kNoImage, [this] { actSaveAsPdfExecute(); });
}

void TfrmMain::createPanes()
{
    tvTOC = new QTreeWidget;
    tvTOC->setObjectName(QStringLiteral("tvTOC"));
    tvTOC->setHeaderHidden(true);
    tvTOC->setColumnCount(1);
    tvTOC->setIndentation(20);
    tvTOC->setFont(pixelFont(QStringLiteral("Verdana"), 11));
    tvTOC->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvTOC->setSelectionMode(QAbstractItemView::SingleSelection);
    tvTOC->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvTOC->setAllColumnsShowFocus(true);
    tvTOC->setMouseTracking(true); // the entry under the mouse is highlighted
    tvTOC->setAttribute(Qt::WA_Hover);
    tvTOC->setDragEnabled(true);
    tvTOC->setDragDropMode(QAbstractItemView::DragOnly);
    // The selection stays as visible without focus as with it.
    QPalette palette = tvTOC->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    tvTOC->setPalette(palette);
    connect(tvTOC, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                onTreeSelectionMoved(current, previous);
                runGuarded([=, this] { tvTOCChanging(current, previous); });
            });

    ToolBar1 = new QToolBar;
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(32, 32));
    for (QAction *action : {actAddBookmark, actDelBookmark}) {
        ToolBar1->addAction(action);
        if (QWidget *button = ToolBar1->widgetForAction(action))
            button->setFixedSize(39, 38);
    }
    ToolBar1->hide(); // nothing shows it

    pnlTOC = new QWidget;
    pnlTOC->setObjectName(QStringLiteral("pnlTOC"));
    auto *tocLayout = new QVBoxLayout(pnlTOC);
    tocLayout->setContentsMargins(0, 0, 0, 0);
    tocLayout->setSpacing(0);
    tocLayout->addWidget(tvTOC);
    tocLayout->addWidget(ToolBar1);

    pnlViewer = new QWidget;
    pnlViewer->setObjectName(QStringLiteral("pnlViewer"));
    auto *viewerLayout = new QHBoxLayout(pnlViewer);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    viewerLayout->setSpacing(0);
    wb = new TBrowser(pnlViewer);
    wb->view()->setObjectName(QStringLiteral("wb"));
    scbViewer = new QScrollBar(Qt::Vertical);
    scbViewer->setObjectName(QStringLiteral("scbViewer"));
    scbViewer->setFixedWidth(18);
    scbViewer->setRange(1, 50);
    scbViewer->setPageStep(1);
    scbViewer->setValue(1);
    scbViewer->setFocusPolicy(Qt::NoFocus);
    // A page changes when a scroll action ends: a click at once, a drag when it is let go.
    connect(scbViewer, &QScrollBar::valueChanged, this, [this](int value) {
        if (!scbViewer->isSliderDown())
            runGuarded([this, value] { GoToPage(value); });
    });
    connect(scbViewer, &QScrollBar::sliderReleased, this,
            [this] { runGuarded([this] { GoToPage(scbViewer->value()); }); });
    viewerLayout->addWidget(wb->view(), 1);
    viewerLayout->addWidget(scbViewer);

    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(4);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(pnlTOC);
    Splitter1->addWidget(pnlViewer);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({kContentsPaneWidth, kClientWidth - kContentsPaneWidth});
    pnlTOC->hide();
    setCentralWidget(Splitter1);
    // Keys for turning pages go to the book, not to the page counter.
    setFocusProxy(wb->view());
    wb->view()->setFocus();
}

void TfrmMain::createToolBar()
{
    tlbTop = new QToolBar;
    tlbTop->setObjectName(QStringLiteral("tlbTop"));
    tlbTop->setMovable(false);
    tlbTop->setFloatable(false);
    tlbTop->setIconSize(QSize(32, 32));
    tlbTop->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tlbTop->setContextMenuPolicy(Qt::PreventContextMenu);
    tlbTop->setContentsMargins(2, 0, 0, 0);
    tlbTop->setStyleSheet(QStringLiteral("QToolBar::separator { width: 8px; }"));
    addToolBar(Qt::TopToolBarArea, tlbTop);

    const auto addButton = [this](QAction *action) {
        tlbTop->addAction(action);
        if (QWidget *button = tlbTop->widgetForAction(action))
            button->setFixedSize(44, 38);
    };
    // A button that is there but hidden, while its command stays visible elsewhere.
    const auto addHiddenButton = [this](const char *name, QAction *action) {
        auto *button = new QToolButton;
        button->setObjectName(QLatin1String(name));
        button->setDefaultAction(action);
        button->setFixedSize(44, 38);
        button->setIconSize(QSize(32, 32));
        tlbTop->addWidget(button)->setVisible(false);
    };

    addButton(actOpen);
    addButton(actSave);
    addButton(actShowTOC);
    addHiddenButton("ToolButton17", actEmail);
    addHiddenButton("btnSendMail2", actSendMail2);
    tlbTop->addSeparator();
    addButton(actPrint);
    tlbTop->addSeparator();
    addButton(actPrevPage);
    addButton(actNextPage);
    mmoPage = new QLineEdit(QStringLiteral("1 / 1"));
    mmoPage->setObjectName(QStringLiteral("mmoPage"));
    mmoPage->setFixedSize(105, 38);
    mmoPage->setAlignment(Qt::AlignCenter);
    mmoPage->setMaxLength(15);
    mmoPage->setFont(pixelFont(QStringLiteral("Tahoma"), 24));
    mmoPage->installEventFilter(this);
    tlbTop->addWidget(mmoPage);
    // How far counting the pages has got, while it goes on.
    m_countProgress = new QProgressBar;
    m_countProgress->setObjectName(QStringLiteral("pbCounting"));
    m_countProgress->setTextVisible(false);
    m_countProgress->setFixedSize(60, 8);
    m_countProgressAction = tlbTop->addWidget(m_countProgress);
    m_countProgressAction->setVisible(false);
    tlbTop->addSeparator();
    addButton(actZoomIn);
    addButton(actZoomOut);
    tlbTop->addSeparator();
    addButton(actHome);
}

void TfrmMain::createMenus()
{
    QMenuBar *bar = menuBar();
    const auto menu = [this, bar](const char *name, const QString &title) {
        QMenu *m = bar->addMenu(title);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        connect(m, &QMenu::aboutToShow, this, &TfrmMain::updateActions);
        return m;
    };
    // Items that exist but never show.
    const auto hiddenItem = [](QMenu *m, const char *name, const QString &caption) {
        QAction *item = m->addAction(caption);
        item->setObjectName(QLatin1String(name));
        item->setVisible(false);
        item->setEnabled(false);
        return item;
    };

    QMenu *file = menu("File1", QStringLiteral("File"));
    file->addAction(actOpen);
    file->addAction(actProperties);
    file->addAction(actPrint);
    file->addAction(actSaveAsPdf);
    RecentlyopenedePubfiles1 = file->addMenu(QStringLiteral("Recent ePub files"));
    RecentlyopenedePubfiles1->setObjectName(QStringLiteral("RecentlyopenedePubfiles1"));
    RecentlyopenedePubfiles1->menuAction()->setObjectName(
        QStringLiteral("RecentlyopenedePubfiles1"));
    file->addAction(actExit);

    QMenu *edit = menu("Edit2", QStringLiteral("Edit"));
    hiddenItem(edit, "Cut1", QStringLiteral("Cut"));
    edit->addAction(actCopy);
    hiddenItem(edit, "Paste1", QStringLiteral("Paste"));
    edit->addAction(actFind);
    edit->addAction(actFindNext);

    QMenu *view = menu("View1", QStringLiteral("View"));
    QMenu *pageDisplay = view->addMenu(QStringLiteral("Page display"));
    pageDisplay->setObjectName(QStringLiteral("P1"));
    pageDisplay->menuAction()->setObjectName(QStringLiteral("P1"));
    pageDisplay->menuAction()->setVisible(false);
    hiddenItem(pageDisplay, "Singlepage1", QStringLiteral("Single page"))->setVisible(true);
    hiddenItem(pageDisplay, "Doublepage1", QStringLiteral("Double page"))->setVisible(true);
    hiddenItem(view, "Readmode1", QStringLiteral("Read mode"));
    view->addAction(actFullScreen);

    QMenu *help = menu("Help1", QStringLiteral("Help"));
    QAction *about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("About1"));
    connect(about, &QAction::triggered, this, [this] { ShowAboutBox(this); });
    QAction *updates = help->addAction(QStringLiteral("Check for updates"));
    updates->setObjectName(QStringLiteral("Checkforupdates1"));
    connect(updates, &QAction::triggered, this, [this] {
        runGuarded([this] {
            TUpdateCheck check(this);
            check.OnInfo = [this](const QString &text) {
                InfoBox(this, text);
            };
            check.Checkforupdates1Click();
        });
    });

    // Shown only in full-screen mode, at the right end of the menu bar.
    ExitFullScreen = new QAction(QStringLiteral("F11 - Exit full screen"), this);
    ExitFullScreen->setObjectName(QStringLiteral("ExitFullScreen"));
    ExitFullScreen->setVisible(false);
    connect(ExitFullScreen, &QAction::triggered, this, &TfrmMain::ExitFullScreenClick);
    btnExitFullScreen = new QToolButton(bar);
    btnExitFullScreen->setObjectName(QStringLiteral("btnExitFullScreen"));
    btnExitFullScreen->setDefaultAction(ExitFullScreen);
    btnExitFullScreen->setAutoRaise(true);
    btnExitFullScreen->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setCornerWidget(btnExitFullScreen, Qt::TopRightCorner);
    btnExitFullScreen->hide();
}

void TfrmMain::createProtocols()
{
    m_server = std::make_unique<TResourceServer>(FBook, [this] { return wb->Height(); });
    m_loadHooks = std::make_unique<TLoadHooks>(
        *wb, [this] { return selectedAnchor(); }, [this] { return FZoom; });
    TInternetProtocol::setProfile(wb->profile());
    const auto serve = [this](TInternetProtocol *, const QString &request,
                              std::optional<TProtocolStream> &stream) {
        stream = m_server->ProtocolRequestStream(request);
    };
    const auto make = [this, &serve](const QString &scheme) {
        auto *handler = new TInternetProtocol(this);
        handler->setProtocol(scheme);
        handler->setOnRequestStream(serve);
        handler->setActive(true);
        return handler;
    };
    FUrlHandler = make(QStringLiteral("about"));
    FHttpHandler = make(QStringLiteral("http"));
    FepubHandler = make(QStringLiteral("epub"));
}

void TfrmMain::createRecentFiles()
{
    FMRU = new TadpMRU(this);
    runGuarded([this] { FMRU->setRegistryPath(QString::fromUtf16(KMRURegistryPath)); });
    FMRU->setParentMenuItem(RecentlyopenedePubfiles1);
    FMRU->setOnClick([this](TadpMRU *, const QString &path) { RecentFileClick(path); });
}

// A recent file reopens as it is: the list neither moves nor is saved.
void TfrmMain::RecentFileClick(const QString &path)
{
    runGuarded([this, &path] { OpenBook(path); });
}

void TfrmMain::rememberRecentFile(const QString &path)
{
    if (!FBook.IsBookOpen())
        return;
    FMRU->AddItem(path);
    FMRU->SaveMRU();
}

QString TfrmMain::selectedAnchor() const
{
    const THRef *entry = EntryOf(tvTOC->currentItem());
    return entry ? entry->anchor : QString();
}

void TfrmMain::updateActions()
{
    const bool open = FBook.IsBookOpen();
    for (QAction *action : std::as_const(actLstMain)) {
        bool enabled = m_handlers.contains(action);
        if (action == actPrint || action == actEmail || action == actSendMail2 ||
            action == actSaveAsPdf)
            enabled = enabled && open;
        else if (action == actPrevPage)
            enabled = enabled && FBook.FCurrPage > 1;
        else if (action == actNextPage)
            enabled = enabled &&
                      (FBook.FCurrPage < FBook.FPageCount || (isCounting() && FBook.FCurrPage > 0));
        else if (action == actZoomIn)
            enabled = enabled && CanZoomIn(FZoom);
        else if (action == actZoomOut)
            enabled = enabled && CanZoomOut(FZoom);
        // While a book is being opened nothing may start a second open or change the model.
        if (m_opening && action != actExit)
            enabled = false;
        if (action->isEnabled() != enabled)
            action->setEnabled(enabled);
    }
    // A check mark follows the state it shows, also when a click was refused.
    actShowTOC->setChecked(pnlTOC->isVisibleTo(this));
    actFullScreen->setChecked(m_fullScreen);
}

bool TfrmMain::Execute(QAction *action)
{
    updateActions();
    if (!action->isEnabled())
        return false;
    const auto handler = m_handlers.value(action);
    if (!handler)
        return false;
    runGuarded(handler);
    return true;
}

void TfrmMain::runGuarded(const std::function<void()> &command)
{
    try {
        command();
    } catch (const EError &error) {
        ErrorBox(this, error.message());
    }
}

void TfrmMain::SetBookCaption(const QString &text)
{
    FBook.SetBookCaption(text);
    if (!FBook.FCaption.isEmpty())
        setWindowTitle(FBook.FCaption);
}

THRef *TfrmMain::EntryOf(const QTreeWidgetItem *item)
{
    return item ? reinterpret_cast<THRef *>(item->data(0, Qt::UserRole).value<quintptr>())
                : nullptr;
}

void TfrmMain::fillTree(const std::vector<TTocNode> &nodes, QTreeWidgetItem *parent)
{
    for (const TTocNode &node : nodes) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvTOC);
        item->setText(0, node.caption);
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node.ref)));
        fillTree(node.children, item);
    }
}

void TfrmMain::showBookState()
{
    if (!FBook.FCaption.isEmpty())
        setWindowTitle(FBook.FCaption);
    tvTOC->setUpdatesEnabled(false);
    fillTree(FBook.FToc, nullptr);
    tvTOC->setUpdatesEnabled(true);
}

void TfrmMain::OpenBook(const QString &path)
{
    // Waiting for the browser runs the event loop: no command may start another open or
    // change the model meanwhile.
    m_opening = true;
    const auto done = qScopeGuard([this] {
        m_opening = false;
        updateActions();
    });

    // The old book's count stops before its pages go, and its place is kept.
    if (m_counter)
        m_counter->cancel();
    savePlace();
    ++m_openGeneration;
    m_shownHref.clear();
    m_shownTextOffset = -1;
    waitForPlace({}, -1);
    m_pendingPage = 0;
    countingEnded();
    // The tree refers to the entries that the reader is about to free: empty it first.
    tvTOC->setUpdatesEnabled(false);
    tvTOC->setCurrentItem(nullptr);
    tvTOC->clear();
    tvTOC->setUpdatesEnabled(true);
    TOpenOutcome outcome;
    m_bookDigest = BookDigest(path);
    try {
        outcome = ReadBookPackage(FBook, path);
    } catch (...) {
        showBookState(); // whatever the failed open built
        throw;
    }
    showBookState();
    if (outcome == TOpenOutcome::UnknownFormat) {
        InfoBox(this, UnknownEbookFormatText());
        return;
    }
    // The book opens where it was left, if it was read before.
    if (const std::optional<ReadingPlace> place = PlaceStore().place(m_bookDigest.toHex()))
        waitForPlace(place->href, place->textOffset);
    Paginate();
    if (!m_placeHref.isEmpty() && m_counter)
        m_counter->prioritize(m_placeHref);
}

PageTableKey TfrmMain::pageTableKey() const
{
    PageTableKey key;
    key.book = m_bookDigest;
    key.viewSize = wb->view()->size();
    key.zoom = FZoom;
    key.programVersion = AppVersion();
    key.engineVersion = QString::fromLatin1(qWebEngineChromiumVersion());
    return key;
}

void TfrmMain::Paginate()
{
    FBook.FPages.clear();
    FBook.FPageCount = 0;
    FBook.FCurrPage = 0;
    if (!m_counter) {
        m_counter = new PageCounter(wb->profile(), this);
        m_counter->setHostParent(this);
        connect(m_counter, &PageCounter::pagesKnown, this, &TfrmMain::onPagesKnown);
        connect(m_counter, &PageCounter::progress, this, [this](int measured, int total) {
            m_countProgress->setRange(0, total);
            m_countProgress->setValue(measured);
            showCounter();
        });
        connect(m_counter, &PageCounter::finished, this, [this] {
            countingEnded();
            if (m_pageCacheEnabled && !m_countKey.book.isEmpty())
                PageTableCache().store(m_countKey, m_counter->pages());
            onPagesKnown(int(m_counter->pages().size()));
            Q_EMIT pagesCounted();
        });
    }
    m_counter->cancel();
    // Cut on the layout the reader shows: the viewer's size as it is now, and its zoom.
    m_countKey = pageTableKey();
    m_pagesFromCache = false;
    if (m_pageCacheEnabled && !m_countKey.book.isEmpty()) {
        // A book counted before for this very layout needs no counting.
        if (std::optional<std::vector<TPageInfo>> cached = PageTableCache().load(m_countKey)) {
            m_pagesFromCache = true;
            FBook.FPages = std::move(*cached);
            FBook.FPageCount = qint32(FBook.FPages.size());
            countingEnded();
            onPagesKnown(FBook.FPageCount);
            QMetaObject::invokeMethod(this, &TfrmMain::pagesCounted, Qt::QueuedConnection);
            return;
        }
    }
    m_counter->setViewSize(wb->view()->size());
    m_counter->setZoom(FZoom);
    QStringList urls;
    for (const THRef *entry : FBook.FReadingOrder)
        urls.append(QStringLiteral("epub://local/") + entry->href);
    m_countProgress->setRange(0, qMax(1, int(urls.size())));
    m_countProgress->setValue(0);
    m_countProgressAction->setVisible(!urls.isEmpty());
    m_counter->start(urls);
}

void TfrmMain::countingEnded()
{
    m_countProgressAction->setVisible(false);
    stopWaitingForPage();
}

void TfrmMain::stopWaitingForPage()
{
    if (m_pendingPage > 0) {
        m_pendingPage = 0;
        QApplication::restoreOverrideCursor();
    }
}

int TfrmMain::countingWorkers() const
{
    return m_counter ? m_counter->workers() : 0;
}

bool TfrmMain::isCounting() const
{
    return m_counter && m_counter->isCounting();
}

bool TfrmMain::waitForPages(int timeoutMs)
{
    if (!isCounting() && !m_relayout.isActive())
        return true;
    QElapsedTimer clock;
    clock.start();
    // A size change that is about to count the book anew counts as counting.
    while ((isCounting() || m_relayout.isActive()) && clock.elapsed() < timeoutMs) {
        QEventLoop wait;
        QTimer::singleShot(int(qMax<qint64>(1, timeoutMs - clock.elapsed())), &wait,
                           &QEventLoop::quit);
        connect(this, &TfrmMain::pagesCounted, &wait, &QEventLoop::quit);
        connect(&m_relayout, &QTimer::timeout, &wait, &QEventLoop::quit, Qt::QueuedConnection);
        wait.exec();
    }
    return !isCounting();
}

void TfrmMain::onPagesKnown(int count)
{
    // Pages keep their numbers while counting goes on: the table only grows at its end.
    if (!m_pagesFromCache) {
        const std::vector<TPageInfo> &known = m_counter->pages();
        for (size_t i = FBook.FPages.size(); i < known.size() && i < size_t(count); ++i)
            FBook.FPages.push_back(known[i]);
    }
    FBook.FPageCount = qint32(FBook.FPages.size());
    if (FBook.FPageCount > 0) {
        const QSignalBlocker quiet(scbViewer);
        scbViewer->setMaximum(isCounting() ? qMax(FBook.FPageCount, m_counter->estimatedTotal())
                                           : FBook.FPageCount);
    }
    if (m_placeOffset >= 0 && restorePlace())
        return;
    if (FBook.FCurrPage == 0 && FBook.FPageCount > 0 && m_placeOffset < 0)
        GoToPage(1);
    else if (m_pendingPage > 0 && m_pendingPage <= FBook.FPageCount) {
        const int page = m_pendingPage;
        stopWaitingForPage();
        GoToPage(page);
    } else
        showCounter();
}

void TfrmMain::GoToPage(int n)
{
    if (n > FBook.FPageCount && isCounting() && FBook.FCurrPage > 0) {
        // Not counted yet: shown once counting reaches it, unless Esc is pressed first.
        if (m_pendingPage == 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        m_pendingPage = n;
        return;
    }
    if (n <= 0 || n > FBook.FPageCount || n == FBook.FCurrPage)
        return;
    FBook.FCurrPage = n;
    const TPageInfo page = FBook.FPages[size_t(n - 1)];
    // Compared as the browser spells addresses, exactly: a location with a fragment differs,
    // so the document is loaded anew.
    const QUrl url(page.href);
    if (wb->LocationURL() != url.toString())
        wb->Navigate2(url);
    wb->WaitForBrowser();
    wb->RunScript(ShowPageScript(page));
    rememberShownPlace(page);
    showCounter();
    ApplyZoom(1.0f);
    {
        const QSignalBlocker quiet(scbViewer);
        scbViewer->setValue(FBook.FCurrPage);
    }
    Q_EMIT pageChanged(n);
}

void TfrmMain::showPageOfView(int n)
{
    if (n <= 0 || n > FBook.FPageCount)
        return;
    const TPageInfo &page = FBook.FPages[size_t(n - 1)];
    // Only a page of the document on show can be shown without loading anything.
    const QString shown = wb->LocationURL().section(u'#', 0, 0);
    if (!AsciiEqualsIgnoreCase(QUrl(page.href).toString(), shown))
        return;
    FBook.FCurrPage = n;
    wb->RunScript(ShowPageScript(page));
    rememberShownPlace(page);
    showCounter();
    const QSignalBlocker quiet(scbViewer);
    scbViewer->setValue(FBook.FCurrPage);
}

void TfrmMain::rememberShownPlace(const TPageInfo &page)
{
    // The text the page begins with, as a character of its document: found again after any
    // new layout, and kept for the next time the book is opened.
    const QString href = QUrl(page.href).toString();
    if (m_holdPlace) {
        // A place just found again stays the place until the reader turns a page: a new
        // layout must not move it to the start of the page that holds it.
        m_holdPlace = false;
        return;
    }
    const quint64 generation = m_openGeneration;
    wb->RunScriptAsync(MarkPlaceScript(page.PageDocStart),
                       [this, href, generation](const QVariant &offset) {
                           if (generation != m_openGeneration || !offset.isValid())
                               return;
                           m_shownHref = href;
                           m_shownTextOffset = qint64(offset.toDouble());
                           m_placeSaver.start();
                       });
}

void TfrmMain::savePlace()
{
    m_placeSaver.stop();
    if (m_bookDigest.isEmpty() || m_shownHref.isEmpty())
        return;
    ReadingPlace place;
    place.href = m_shownHref;
    place.textOffset = m_shownTextOffset;
    PlaceStore().setPlace(m_bookDigest.toHex(), place);
}

void TfrmMain::showCounter()
{
    // While the book is being counted the total is an estimate, marked as one.
    mmoPage->setText(isCounting() ? QStringLiteral("%1 / ~%2")
                                        .arg(FBook.FCurrPage)
                                        .arg(qMax(FBook.FPageCount, m_counter->estimatedTotal()))
                                  : CounterText(FBook.FCurrPage, FBook.FPageCount));
    // The counter widens when a longer number needs it, and never narrows.
    const int needed = mmoPage->fontMetrics().horizontalAdvance(mmoPage->text() + u'_');
    if (needed > mmoPage->width() - 5)
        mmoPage->setFixedWidth(needed + 20);
}

QString TfrmMain::counterText() const
{
    return mmoPage->text();
}

void TfrmMain::ApplyZoom(float x)
{
    if (!FBook.IsBookOpen() || !wb->HasDocument())
        return;
    const float before = FZoom;
    FZoom = NextZoom(FZoom, x);
    if (FZoom == before) {
        // The load hooks laid the document out at this factor already.
        wb->RunScript(QStringLiteral("if (document.body) document.body.style.zoom = '%1'")
                          .arg(double(FZoom), 0, 'g', 9));
        return;
    }
    if (FBook.FPageCount == 0) {
        wb->RunScript(LayoutDocumentScript(FZoom));
        return;
    }
    repaginateKeepingPlace();
}

void TfrmMain::repaginateKeepingPlace()
{
    // Pages depend on the layout: a new one cuts the book anew. The reader stays with the
    // text the page began with, found again in the new layout once its document is counted.
    wb->RunScript(LayoutDocumentScript(FZoom));
    if (m_placeOffset < 0) // a place still waiting to be restored stays the place
        waitForPlace(m_shownHref, m_shownTextOffset);
    Paginate();
    if (!m_placeHref.isEmpty())
        m_counter->prioritize(m_placeHref);
}

void TfrmMain::relayoutIfResized()
{
    if (!FBook.IsBookOpen() || m_opening || FBook.FReadingOrder.empty() ||
        wb->view()->size() == m_countKey.viewSize)
        return;
    runGuarded([this] { repaginateKeepingPlace(); });
}

void TfrmMain::waitForPlace(const QString &href, qint64 textOffset)
{
    m_placeHref = href;
    m_placeTextOffset = textOffset;
    m_placeOffset = href.isEmpty() ? -1 : 0;
}

bool TfrmMain::restorePlace()
{
    const auto known =
        std::find_if(FBook.FPages.begin(), FBook.FPages.end(), [this](const TPageInfo &page) {
            return AsciiEqualsIgnoreCase(page.href, m_placeHref);
        });
    if (known == FBook.FPages.end() && isCounting())
        return false; // its pages are not known yet
    const QString href = m_placeHref;
    const qint64 textOffset = m_placeTextOffset;
    m_placeHref.clear();
    m_placeOffset = -1;
    if (known == FBook.FPages.end()) {
        GoToPage(1); // the place's document is gone from the book: its start, then
        return true;
    }
    if (wb->LocationURL().section(u'#', 0, 0) != href) {
        wb->Navigate2(QUrl(href));
        wb->WaitForBrowser();
    }
    wb->RunScript(MarkTextOffsetScript(textOffset));
    const QVariant offset = wb->RunScript(MarkedPlaceOffsetScript());
    const int page = PageFromView(
        FBook.FPages, href, offset.isValid() && !offset.isNull() ? qint64(offset.toDouble()) : 0,
        known->Page);
    FBook.FCurrPage = 0;
    m_shownHref = href;
    m_shownTextOffset = textOffset;
    m_holdPlace = textOffset >= 0;
    GoToPage(page);
    m_holdPlace = false;
    m_placeSaver.start();
    return true;
}

void TfrmMain::setPageFromView(const QString &url)
{
    wb->WaitForBrowser();
    QString rest = url;
    QString document;
    SplitHead(rest, u'#', document);
    // The page that holds the place the view was moved to, shown as that page.
    const QVariant offset = wb->RunScript(ViewOffsetScript());
    const int page = PageFromView(FBook.FPages, QUrl(document).toString(),
                                  qint64(offset.toDouble()), FBook.FCurrPage);
    if (offset.isValid() && !offset.isNull())
        showPageOfView(page);
    if (page != FBook.FCurrPage || mmoPage->text() != CounterText(page, FBook.FPageCount)) {
        FBook.FCurrPage = page;
        mmoPage->setText(CounterText(FBook.FCurrPage, FBook.FPageCount));
    }
}

void TfrmMain::tvTOCChanging(QTreeWidgetItem *node, QTreeWidgetItem *previous)
{
    if (!wb->HasDocument() || !node) {
        wb->ShowPage(TResourceServer::BuiltInPage());
        wb->WaitForBrowser();
    }
    const THRef *entry = EntryOf(node);
    if (!entry)
        return;
    const THRef *before = EntryOf(previous);
    if (before && AsciiEqualsIgnoreCase(before->filename, entry->filename))
        return; // the same document: the view and the page stay
    const QString url = QStringLiteral("epub://local/") + entry->href;
    if (m_counter)
        m_counter->prioritize(url.section(u'#', 0, 0));
    wb->Navigate2(QUrl(url));
    setPageFromView(url);
}

bool TfrmMain::isBrowserInner(const QObject *object) const
{
    const QWidget *view = wb->view();
    for (const QObject *o = object ? object->parent() : nullptr; o; o = o->parent()) {
        if (o == view)
            return true;
    }
    return false;
}

// The keys that turn pages. Returns whether the key is one of them.
bool TfrmMain::pageKey(int key, bool ctrl, bool fromHook)
{
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_Up:
        Execute(actPrevPage);
        return true;
    case Qt::Key_PageDown:
    case Qt::Key_Down:
        Execute(actNextPage);
        return true;
    case Qt::Key_End:
        if (ctrl)
            runGuarded([this] { GoToPage(FBook.FPageCount); });
        return true;
    case Qt::Key_Home:
        if (ctrl)
            runGuarded([this] { GoToPage(1); });
        return true;
    case Qt::Key_F:
        if (!fromHook)
            return false;
        if (ctrl)
            Execute(actFind);
        return true;
    default:
        return false;
    }
}

bool TfrmMain::routeKey(QObject *target, QKeyEvent *key)
{
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    // Inside the document and in the counter these keys turn pages and go no further.
    if (isBrowserInner(target) || target == mmoPage)
        return pageKey(key->key(), ctrl, true);
    // On the browser control itself the keys turn pages and still reach it.
    if (target == wb->view())
        pageKey(key->key(), ctrl, false);
    return false;
}

bool TfrmMain::routeWheel(QObject *target, QWheelEvent *wheel)
{
    const bool fromTree = target == tvTOC->viewport();
    const bool inViewer = target == pnlViewer || isBrowserInner(target) || target == wb->view() ||
                          target == scbViewer;
    if (!fromTree && !inViewer)
        return false;
    // Only where the pointer is counts: over the viewer the wheel turns one page per turn.
    const QPoint inViewerPanel = pnlViewer->mapFromGlobal(wheel->globalPosition().toPoint());
    const bool overViewer = pnlViewer->isVisible() && pnlViewer->rect().contains(inViewerPanel);
    const int delta = wheel->angleDelta().y();
    if (overViewer && delta > 0)
        Execute(actPrevPage);
    else if (overViewer && delta < 0)
        Execute(actNextPage);
    return true; // the tree never scrolls, the document never scrolls on its own
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    // Another view size is another layout: pages are counted anew once the size settles.
    if (event->type() == QEvent::Resize && watched == wb->view())
        m_relayout.start();
    switch (event->type()) {
    case QEvent::KeyPress:
        if (m_pendingPage > 0 && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            stopWaitingForPage();
            showCounter();
            return true;
        }
        if (routeKey(watched, static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::Wheel:
        if (routeWheel(watched, static_cast<QWheelEvent *>(event)))
            return true;
        break;
    default:
        break;
    }
    if (watched == mmoPage) {
        if (event->type() == QEvent::FocusIn) {
            // Selected once the focus has settled, so that a click does not undo it.
            QMetaObject::invokeMethod(mmoPage, &QLineEdit::selectAll, Qt::QueuedConnection);
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                runGuarded([this] { mmoPageKeyDown(); });
            } else if (!key->text().isEmpty() && !CounterAcceptsCharacter(key->text().front())) {
                return true; // letters do not go in
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::actFindExecute()
{
    if (!FBook.IsBookOpen())
        return;
    std::optional<QString> text;
    if (m_findDialogHook) {
        text = m_findDialogHook(FBook.FFindString);
    } else {
        bool ok = false;
        const QString typed =
            QInputDialog::getText(this, QStringLiteral("Find"), QStringLiteral("Enter search text"),
                                  QLineEdit::Normal, FBook.FFindString, &ok);
        if (ok)
            text = typed;
    }
    if (!text)
        return;
    FBook.FFindString = *text;
    Execute(actFindNext);
}

void TfrmMain::actFindNextExecute()
{
    if (!FBook.IsBookOpen() || tvTOC->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem *start = tvTOC->currentItem();
    QTreeWidgetItem *node = start;
    // The shown document is searched from the end of its selection (all of it when nothing
    // is selected) for the selected text, or the search text when nothing is selected;
    // letter case does not count, and the search does not wrap around.
    const QString script = QStringLiteral(R"((function (fallback) {
  )") + PageGeometryScript() +
                           QStringLiteral(R"(
  var selection = window.getSelection();
  if (!selection) return 'stop';
  var text = selection.toString();
  if (text) {
    selection.collapseToEnd();
  } else {
    text = fallback;
    if (!text) return 'stop';
    selection.removeAllRanges();
    var start = document.createRange();
    start.setStart(document.body || document.documentElement, 0);
    selection.addRange(start);
  }
  if (!window.find(text, false, false, false)) return 'no';
  var axis = V.axis();
  return V.span(selection.getRangeAt(0).getBoundingClientRect(), axis, V.origin(axis),
                V.zoom())[0];
})(%1))");
    while (node) {
        tvTOC->setCurrentItem(node);
        wb->WaitForBrowser();
        const QVariant result = wb->RunScript(script.arg(ScriptString(FBook.FFindString)));
        if (result.typeId() == QMetaType::Double || result.typeId() == QMetaType::Int) {
            // The match is shown on its page.
            const QString document = wb->LocationURL().section(u'#', 0, 0);
            showPageOfView(
                PageFromView(FBook.FPages, document, qint64(result.toDouble()), FBook.FCurrPage));
            return;
        }
        if (result.toString() == u"stop" || result.toString().isEmpty())
            return;
        node = tvTOC->itemBelow(node);
    }
    if (start)
        tvTOC->setCurrentItem(start);
}

void TfrmMain::actCopyExecute()
{
    if (!wb->HasDocument())
        return;
    // The engine copies only for a focused view in the active window.
    activateWindow();
    wb->view()->setFocus();
    wb->view()->page()->triggerAction(QWebEnginePage::Copy);
}

void TfrmMain::actPrintExecute()
{
    PrintDocument();
}

void TfrmMain::PrintDocument(QPrinter *printer)
{
    if (!wb->HasDocument())
        return;
    std::unique_ptr<QPrinter> defaultPrinter;
    if (!printer) {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            return; // no printer: nothing to do, and nothing to say
        defaultPrinter = std::make_unique<QPrinter>(info);
        printer = defaultPrinter.get();
    }
    // The browser prints its own document, without a dialog and without header or footer;
    // the printed pages are ready when it says so.
    QEventLoop wait;
    const auto done = connect(wb->view(), &QWebEngineView::printFinished, &wait, &QEventLoop::quit);
    wb->view()->print(printer);
    wait.exec();
    disconnect(done);
}

bool TfrmMain::SaveAsPdf(const QString &file)
{
    if (!wb->HasDocument() || file.isEmpty())
        return false;
    bool saved = false;
    QEventLoop wait;
    const auto done = connect(wb->view()->page(), &QWebEnginePage::pdfPrintingFinished, &wait,
                              [&wait, &saved](const QString &, bool ok) {
                                  saved = ok;
                                  wait.quit();
                              });
    wb->view()->page()->printToPdf(file);
    wait.exec();
    disconnect(done);
    return saved;
}

void TfrmMain::actSaveAsPdfExecute()
{
    const QString file =
        m_saveDialogHook
            ? m_saveDialogHook()
            : QFileDialog::getSaveFileName(this, QStringLiteral("Save as PDF"), QString(),
                                           QStringLiteral("PDF file (*.pdf)"));
    if (file.isEmpty())
        return;
    if (!SaveAsPdf(file))
        ErrorBox(this, QStringLiteral("The document could not be saved as %1").arg(file));
}

void TfrmMain::mmoPageKeyDown()
{
    GoToPage(ParseCounterText(mmoPage->text(), FBook.FCurrPage));
}

void TfrmMain::FormShow(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return;
    // Pages are cut for the viewer's size: the layout must have given it that size.
    for (QLayout *layout : {this->layout(), pnlViewer->layout()}) {
        if (layout)
            layout->activate();
    }
    // A failed open stays out of the recent files.
    runGuarded([this, &arguments] {
        OpenBook(arguments.first());
        rememberRecentFile(arguments.first());
    });
}

void TfrmMain::onTreeSelectionMoved(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    // Selecting an entry opens it and closes the one that lost the selection, unless that one
    // holds the new entry.
    if (previous) {
        bool holdsCurrent = false;
        for (QTreeWidgetItem *up = current ? current->parent() : nullptr; up; up = up->parent())
            holdsCurrent = holdsCurrent || up == previous;
        if (!holdsCurrent)
            previous->setExpanded(false);
    }
    if (current)
        current->setExpanded(true);
}

void TfrmMain::actOpenExecute()
{
    if (m_openDialogFolder.isEmpty())
        m_openDialogFolder = QCoreApplication::applicationDirPath();
    QString file;
    if (m_openDialogHook) {
        file = m_openDialogHook(m_openDialogFolder);
    } else {
        QFileDialog dialog(this, QString(), m_openDialogFolder,
                           QStringLiteral("EPub file book (*.epub)"));
        dialog.setObjectName(QStringLiteral("dlgOpen"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().constFirst();
    }
    if (file.isEmpty())
        return;
    OpenBook(file);
    rememberRecentFile(file);
}

void TfrmMain::actShowTOCExecute()
{
    const bool show = !pnlTOC->isVisibleTo(this);
    if (!show)
        m_contentsWidth = Splitter1->sizes().value(0, m_contentsWidth);
    pnlTOC->setVisible(show);
    if (show) {
        // A hidden pane has no width in the splitter: give it back the one it had.
        const int total = Splitter1->width() - Splitter1->handleWidth();
        Splitter1->setSizes({m_contentsWidth, qMax(0, total - m_contentsWidth)});
    }
    actShowTOC->setChecked(pnlTOC->isVisibleTo(this));
    if (!pnlTOC->isVisibleTo(this))
        wb->view()->setFocus();
}

void TfrmMain::actHomeExecute()
{
    QDesktopServices::openUrl(QUrl(HomePageAddress()));
}

void TfrmMain::actExitExecute()
{
    close();
}

void TfrmMain::actFullScreenExecute()
{
    // The frame goes before the window state changes, as a window manager expects.
    if (m_fullScreen) {
        setWindowFlag(Qt::FramelessWindowHint, false);
        showNormal();
        tlbTop->show();
        m_fullScreen = false;
    } else {
        setWindowFlag(Qt::FramelessWindowHint, true);
        showMaximized();
        tlbTop->hide();
        m_fullScreen = true;
    }
    actFullScreen->setChecked(m_fullScreen);
    ExitFullScreen->setVisible(m_fullScreen);
    RightJustifyMenuItem(ExitFullScreen);
}

void TfrmMain::ExitFullScreenClick()
{
    Execute(actFullScreen);
}

void TfrmMain::RightJustifyMenuItem(QAction *item)
{
    // The menu bar's right corner holds the item; it shows while the item is visible.
    if (item == ExitFullScreen)
        btnExitFullScreen->setVisible(item->isVisible());
}

} // namespace vornelle
