#include "MainWindow.h"

#include "AboutBox.h"
#include "Browser.h"
#include "ContentsPane.h"
#include "DocumentOutput.h"
#include "Errors.h"
#include "InternetProtocol.h"
#include "LoadHooks.h"
#include "MessageBoxes.h"
#include "MRU.h"
#include "PageInputRouter.h"
#include "PageMath.h"
#include "PageNumberBox.h"
#include "PropertiesDialog.h"
#include "ReadingSession.h"
#include "ResourceServer.h"
#include "Settings.h"
#include "StringUtils.h"
#include "UpdateCheck.h"
#include "Zoom.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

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

} // namespace

QString HomePageAddress()
{
    // The maker's site; the default names no real host until the maker sets one.
    return QSettings()
        .value(QStringLiteral("Web/HomePage"),
               QStringLiteral("https://vornelle.example/vornelle.html"))
        .toString();
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    initIconResources();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(AppTitle());
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    m_commands = new CommandTable(this);
    m_commands->setStateSource([this] { return commandState(); });
    createPanes();
    m_session = new ReadingSession(*wb, this);
    m_session->setMeasuringHost(this);
    m_session->setProgramVersion(AppVersion());
    createToolBar();
    createMenus();
    createProtocols();
    createRecentFiles();
    connectCommands();
    connectSession();
    m_router = new PageInputRouter(*m_commands, *m_session,
                                   {wb->view(), m_counter->field(), tocTree()->viewport(),
                                    pnlViewer, scbViewer},
                                   this);

    // Enabling follows the model whenever the application goes idle.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_commands,
                &CommandTable::update);
    updateActions();

    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

MainWindow::~MainWindow()
{
    // The session keeps the place and takes its measuring browsers, which show pages of the
    // viewer's profile, before the viewer goes.
    delete m_session;
    m_session = nullptr;
    // The scheme handlers withdraw before the browser and the book they serve go.
    qDeleteAll(m_schemeHandlers);
    // The tree refers to the book's entries: it goes first.
    m_contents->clear();
}

const TBook &MainWindow::book() const
{
    return m_session->book();
}

QTreeWidget *MainWindow::tocTree() const
{
    return m_contents->tree();
}

THRef *MainWindow::entryOf(const QTreeWidgetItem *item)
{
    return ContentsPane::entryOf(item);
}

const QString &MainWindow::findString() const
{
    return m_session->findString();
}

void MainWindow::createPanes()
{
    m_contents = new ContentsPane(
        {m_commands->action(Command::AddBookmark), m_commands->action(Command::DelBookmark)});
    connect(m_contents, &ContentsPane::entryChosen, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                m_commands->runGuarded([=, this] { entryChosen(current, previous); });
            });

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
            m_commands->runGuarded([this, value] { m_session->goToPage(value); });
    });
    connect(scbViewer, &QScrollBar::sliderReleased, this, [this] {
        m_commands->runGuarded([this] { m_session->goToPage(scbViewer->value()); });
    });
    viewerLayout->addWidget(wb->view(), 1);
    viewerLayout->addWidget(scbViewer);

    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(4);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(m_contents);
    Splitter1->addWidget(pnlViewer);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({kContentsPaneWidth, kClientWidth - kContentsPaneWidth});
    m_contents->hide();
    setCentralWidget(Splitter1);
    // Keys for turning pages go to the book, not to the page counter.
    setFocusProxy(wb->view());
    wb->view()->setFocus();
}

void MainWindow::createToolBar()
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

    const auto addButton = [this](Command command) {
        QAction *action = m_commands->action(command);
        tlbTop->addAction(action);
        if (QWidget *button = tlbTop->widgetForAction(action))
            button->setFixedSize(44, 38);
    };
    // A button that is there but hidden, while its command stays visible elsewhere.
    const auto addHiddenButton = [this](const char *name, Command command) {
        auto *button = new QToolButton;
        button->setObjectName(QLatin1String(name));
        button->setDefaultAction(m_commands->action(command));
        button->setFixedSize(44, 38);
        button->setIconSize(QSize(32, 32));
        tlbTop->addWidget(button)->setVisible(false);
    };

    addButton(Command::Open);
    addButton(Command::Save);
    addButton(Command::ShowToc);
    addHiddenButton("ToolButton17", Command::Email);
    addHiddenButton("btnSendMail2", Command::SendMail2);
    tlbTop->addSeparator();
    addButton(Command::Print);
    tlbTop->addSeparator();
    addButton(Command::PrevPage);
    addButton(Command::NextPage);
    m_counter = new PageNumberBox(tlbTop);
    connect(m_counter, &PageNumberBox::pageEntered, this, [this](const QString &text) {
        m_commands->runGuarded(
            [&] { m_session->goToPage(ParseCounterText(text, m_session->currentPage())); });
    });
    tlbTop->addSeparator();
    addButton(Command::ZoomIn);
    addButton(Command::ZoomOut);
    tlbTop->addSeparator();
    addButton(Command::Home);
}

void MainWindow::createMenus()
{
    QMenuBar *bar = menuBar();
    const auto menu = [this, bar](const char *name, const QString &title) {
        QMenu *m = bar->addMenu(title);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        connect(m, &QMenu::aboutToShow, m_commands, &CommandTable::update);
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
    const auto add = [this](QMenu *m, Command command) { m->addAction(m_commands->action(command)); };

    QMenu *file = menu("File1", QStringLiteral("File"));
    add(file, Command::Open);
    add(file, Command::Properties);
    add(file, Command::Print);
    add(file, Command::SaveAsPdf);
    RecentlyopenedePubfiles1 = file->addMenu(QStringLiteral("Recent ePub files"));
    RecentlyopenedePubfiles1->setObjectName(QStringLiteral("RecentlyopenedePubfiles1"));
    RecentlyopenedePubfiles1->menuAction()->setObjectName(
        QStringLiteral("RecentlyopenedePubfiles1"));
    add(file, Command::Exit);

    QMenu *edit = menu("Edit2", QStringLiteral("Edit"));
    hiddenItem(edit, "Cut1", QStringLiteral("Cut"));
    add(edit, Command::Copy);
    hiddenItem(edit, "Paste1", QStringLiteral("Paste"));
    add(edit, Command::Find);
    add(edit, Command::FindNext);

    QMenu *view = menu("View1", QStringLiteral("View"));
    QMenu *pageDisplay = view->addMenu(QStringLiteral("Page display"));
    pageDisplay->setObjectName(QStringLiteral("P1"));
    pageDisplay->menuAction()->setObjectName(QStringLiteral("P1"));
    pageDisplay->menuAction()->setVisible(false);
    hiddenItem(pageDisplay, "Singlepage1", QStringLiteral("Single page"))->setVisible(true);
    hiddenItem(pageDisplay, "Doublepage1", QStringLiteral("Double page"))->setVisible(true);
    hiddenItem(view, "Readmode1", QStringLiteral("Read mode"));
    add(view, Command::FullScreen);

    QMenu *help = menu("Help1", QStringLiteral("Help"));
    QAction *about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("About1"));
    connect(about, &QAction::triggered, this, [this] { ShowAboutBox(this); });
    QAction *updates = help->addAction(QStringLiteral("Check for updates"));
    updates->setObjectName(QStringLiteral("Checkforupdates1"));
    connect(updates, &QAction::triggered, this, [this] {
        m_commands->runGuarded([this] {
            TUpdateCheck check(this);
            check.OnInfo = [this](const QString &text) { InfoBox(this, text); };
            check.Checkforupdates1Click();
        });
    });

    // Shown only in full-screen mode, at the right end of the menu bar.
    ExitFullScreen = new QAction(QStringLiteral("F11 - Exit full screen"), this);
    ExitFullScreen->setObjectName(QStringLiteral("ExitFullScreen"));
    ExitFullScreen->setVisible(false);
    connect(ExitFullScreen, &QAction::triggered, this,
            [this] { m_commands->execute(Command::FullScreen); });
    btnExitFullScreen = new QToolButton(bar);
    btnExitFullScreen->setObjectName(QStringLiteral("btnExitFullScreen"));
    btnExitFullScreen->setDefaultAction(ExitFullScreen);
    btnExitFullScreen->setAutoRaise(true);
    btnExitFullScreen->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setCornerWidget(btnExitFullScreen, Qt::TopRightCorner);
    btnExitFullScreen->hide();
}

void MainWindow::createProtocols()
{
    TBook &book = m_session->book();
    m_server = std::make_unique<TResourceServer>(book, [this] { return wb->Height(); });
    m_loadHooks = std::make_unique<TLoadHooks>(
        *wb, [this] { return m_contents->selectedAnchor(); }, [this] { return zoom(); });
    TInternetProtocol::setProfile(wb->profile());
    for (const char *scheme : {"about", "http", "epub"}) {
        auto *handler = new TInternetProtocol(this);
        handler->setProtocol(QLatin1String(scheme));
        handler->setOnRequestStream(
            [this](TInternetProtocol *, const QString &request,
                   std::optional<TProtocolStream> &stream) {
                stream = m_server->ProtocolRequestStream(request);
            });
        handler->setActive(true);
        m_schemeHandlers.append(handler);
    }
}

void MainWindow::createRecentFiles()
{
    m_recentFiles = new TadpMRU(this);
    m_commands->runGuarded(
        [this] { m_recentFiles->setRegistryPath(QString::fromUtf16(KMRURegistryPath)); });
    m_recentFiles->setParentMenuItem(RecentlyopenedePubfiles1);
    // A recent file reopens as it is: the list neither moves nor is saved.
    m_recentFiles->setOnClick([this](TadpMRU *, const QString &path) {
        m_commands->runGuarded([this, &path] { openBook(path); });
    });
}

void MainWindow::connectCommands()
{
    CommandTable &c = *m_commands;
    c.setHandler(Command::Open, [this] { openFromDialog(); });
    c.setHandler(Command::Print, [this] { printDocument(); });
    c.setHandler(Command::PrevPage, [this] { m_session->turnPages(-1); });
    c.setHandler(Command::NextPage, [this] { m_session->turnPages(1); });
    c.setHandler(Command::Home, [] { QDesktopServices::openUrl(QUrl(HomePageAddress())); });
    c.setHandler(Command::ShowToc, [this] { toggleContents(); });
    c.setHandler(Command::Email, [] {});
    c.setHandler(Command::ZoomIn, [this] { applyZoom(kZoomInStep); });
    c.setHandler(Command::SendMail2, [] {});
    c.setHandler(Command::ZoomOut, [this] { applyZoom(kZoomOutStep); });
    c.setHandler(Command::Properties, [this] { ShowBookProperties(this, book()); });
    c.setHandler(Command::FullScreen, [this] { toggleFullScreen(); });
    c.setHandler(Command::Copy, [this] { copySelection(); });
    c.setHandler(Command::Find, [this] { find(); });
    c.setHandler(Command::FindNext, [this] { findNext(); });
    c.setHandler(Command::Exit, [this] { close(); });
    c.setHandler(Command::SaveAsPdf, [this] { saveAsPdfFromDialog(); });
}

void MainWindow::connectSession()
{
    ReadingSession *s = m_session;
    connect(s, &ReadingSession::aboutToOpen, this, [this] {
        // The tree refers to the entries that are about to be freed: it empties first.
        m_contents->clear();
    });
    connect(s, &ReadingSession::bookOpened, this, [this] {
        if (!book().FCaption.isEmpty())
            setWindowTitle(book().FCaption);
        m_contents->fill(book().FToc);
        showCounter();
    });
    connect(s, &ReadingSession::pagesKnown, this, &MainWindow::showCounter);
    connect(s, &ReadingSession::pageChanged, this, [this](int page) {
        showCounter();
        Q_EMIT pageChanged(page);
    });
    connect(s, &ReadingSession::countingChanged, this, [this](bool counting) {
        m_counter->setCounting(counting);
        showCounter();
    });
    connect(s, &ReadingSession::countingProgress, m_counter, &PageNumberBox::setProgress);
    connect(s, &ReadingSession::pagesCounted, this, &MainWindow::pagesCounted);
    connect(s, &ReadingSession::pageShown, this, &MainWindow::pageShown);
    connect(s, &ReadingSession::busyChanged, this, [this](bool busy) {
        // A page asked for before it was counted: the wait shows, and Esc ends it.
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        showCounter();
    });
}

CommandState MainWindow::commandState() const
{
    CommandState state;
    state.bookOpen = book().IsBookOpen();
    state.currentPage = m_session->currentPage();
    state.pageCount = m_session->pageCount();
    state.counting = m_session->isCounting();
    state.placePending = m_session->placePending();
    state.zoom = m_session->zoom();
    state.contentsShown = m_contents->isVisibleTo(this);
    state.fullScreen = m_fullScreen;
    return state;
}

void MainWindow::showCounter()
{
    m_counter->setText(m_session->counterText());
    // The scroll bar reaches as far as the book is expected to.
    const QSignalBlocker quiet(scbViewer);
    if (m_session->pageCount() > 0)
        scbViewer->setMaximum(m_session->estimatedTotal());
    if (m_session->currentPage() > 0)
        scbViewer->setValue(m_session->currentPage());
}

QString MainWindow::counterText() const
{
    return m_counter->text();
}

void MainWindow::setBookCaption(const QString &text)
{
    m_session->book().SetBookCaption(text);
    if (!book().FCaption.isEmpty())
        setWindowTitle(book().FCaption);
}

void MainWindow::openBook(const QString &path)
{
    if (m_session->open(path) == TOpenOutcome::UnknownFormat)
        InfoBox(this, UnknownEbookFormatText());
}

void MainWindow::openArguments(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return;
    // Pages are cut for the viewer's size: the layout must have given it that size.
    for (QLayout *layout : {this->layout(), pnlViewer->layout()}) {
        if (layout)
            layout->activate();
    }
    // A failed open stays out of the recent files.
    m_commands->runGuarded([this, &arguments] {
        openBook(arguments.first());
        rememberRecentFile(arguments.first());
    });
}

void MainWindow::rememberRecentFile(const QString &path)
{
    if (!book().IsBookOpen())
        return;
    m_recentFiles->AddItem(path);
    m_recentFiles->SaveMRU();
}

void MainWindow::openFromDialog()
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
    openBook(file);
    rememberRecentFile(file);
}

void MainWindow::entryChosen(QTreeWidgetItem *node, QTreeWidgetItem *previous)
{
    if (!wb->HasDocument() || !node)
        wb->ShowPage(TResourceServer::BuiltInPage());
    const THRef *entry = entryOf(node);
    if (!entry)
        return;
    const THRef *before = entryOf(previous);
    if (before && AsciiEqualsIgnoreCase(before->filename, entry->filename))
        return; // the same document: the view and the page stay
    m_session->showEntry(QStringLiteral("epub://local/") + entry->href);
}

void MainWindow::showPage(int n)
{
    m_session->waitForView(); // a page on its way first, so that n is the last word
    m_session->goToPage(n);
    m_session->waitForView();
}

bool MainWindow::waitForPages(int timeoutMs)
{
    return m_session->waitForPages(timeoutMs);
}

bool MainWindow::isCounting() const
{
    return m_session->isCounting();
}

void MainWindow::setPageCacheEnabled(bool enabled)
{
    m_session->setPageCacheEnabled(enabled);
}

bool MainWindow::pagesFromCache() const
{
    return m_session->pagesFromCache();
}

QSize MainWindow::pagesViewSize() const
{
    return m_session->pagesViewSize();
}

bool MainWindow::relayoutPending() const
{
    return m_session->relayoutPending();
}

int MainWindow::countingWorkers() const
{
    return m_session->countingWorkers();
}

void MainWindow::applyZoom(float x)
{
    m_session->applyZoom(x);
}

float MainWindow::zoom() const
{
    return m_session->zoom();
}

void MainWindow::find()
{
    if (!book().IsBookOpen())
        return;
    std::optional<QString> text;
    if (m_findDialogHook) {
        text = m_findDialogHook(findString());
    } else {
        bool ok = false;
        const QString typed =
            QInputDialog::getText(this, QStringLiteral("Find"), QStringLiteral("Enter search text"),
                                  QLineEdit::Normal, findString(), &ok);
        if (ok)
            text = typed;
    }
    if (!text)
        return;
    m_session->setFindString(*text);
    m_commands->execute(Command::FindNext);
}

void MainWindow::findNext()
{
    if (!book().IsBookOpen() || tocTree()->topLevelItemCount() == 0)
        return;
    // Each entry from the selected one down is shown and searched, until a match or the end.
    m_contents->searchEntries([this] {
        return m_session->findInShownDocument(findString()) != ReadingSession::FindResult::NotFound;
    });
}

void MainWindow::copySelection()
{
    if (!wb->HasDocument())
        return;
    // The engine copies only for a focused view in the active window.
    activateWindow();
    wb->view()->setFocus();
    wb->view()->page()->triggerAction(QWebEnginePage::Copy);
}

void MainWindow::printDocument(QPrinter *printer)
{
    PrintDocument(*wb, printer);
}

bool MainWindow::saveAsPdf(const QString &file)
{
    return SaveAsPdf(*wb, file);
}

void MainWindow::saveAsPdfFromDialog()
{
    const QString file =
        m_saveDialogHook
            ? m_saveDialogHook()
            : QFileDialog::getSaveFileName(this, QStringLiteral("Save as PDF"), QString(),
                                           QStringLiteral("PDF file (*.pdf)"));
    if (file.isEmpty())
        return;
    if (!saveAsPdf(file))
        ErrorBox(this, QStringLiteral("The document could not be saved as %1").arg(file));
}

void MainWindow::toggleContents()
{
    const bool show = !m_contents->isVisibleTo(this);
    if (!show)
        m_contentsWidth = Splitter1->sizes().value(0, m_contentsWidth);
    m_contents->setVisible(show);
    if (show) {
        // A hidden pane has no width in the splitter: give it back the one it had.
        const int total = Splitter1->width() - Splitter1->handleWidth();
        Splitter1->setSizes({m_contentsWidth, qMax(0, total - m_contentsWidth)});
    }
    updateActions();
    if (!m_contents->isVisibleTo(this))
        wb->view()->setFocus();
}

void MainWindow::toggleFullScreen()
{
    // The frame goes before the window state changes, as a window manager expects.
    m_fullScreen = !m_fullScreen;
    setWindowFlag(Qt::FramelessWindowHint, m_fullScreen);
    if (m_fullScreen)
        showMaximized();
    else
        showNormal();
    tlbTop->setVisible(!m_fullScreen);
    updateActions();
    // The menu bar's right corner offers the way back while full screen lasts.
    ExitFullScreen->setVisible(m_fullScreen);
    btnExitFullScreen->setVisible(m_fullScreen);
}

} // namespace vornelle
