#include "MainWindow.h"

#include "AboutBox.h"
#include "BookmarksMenu.h"
#include "BookSearch.h"
#include "Browser.h"
#include "ContentsPane.h"
#include "DocumentOutput.h"
#include "Errors.h"
#include "FindBar.h"
#include "HeapTrimmer.h"
#include "MessageBoxes.h"
#include "MRU.h"
#include "PageInputRouter.h"
#include "PageMath.h"
#include "PageNumberBox.h"
#include "PageScripts.h"
#include "PropertiesDialog.h"
#include "ReadingSession.h"
#include "ResourceServer.h"
#include "SearchPanel.h"
#include "Settings.h"
#include "StatusLine.h"
#include "StoreProblems.h"
#include "StringUtils.h"
#include "TextSettingsDialog.h"
#include "Themes.h"
#include "UpdateCheck.h"
#include "ViewerPanel.h"
#include "WindowBars.h"
#include "Zoom.h"

#include <climits>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPalette>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <utility>

// The icons are compiled into this static library; a resource there must be pulled in by name.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
    Q_INIT_RESOURCE(desktop);
}

namespace vornelle {

namespace {

constexpr int kClientWidth = 567;
constexpr int kClientHeight = 672;
constexpr int kContentsPaneWidth = 225;
// How many recent files the File menu keeps, unless the settings say otherwise.
constexpr int kRecentFiles = 10;
constexpr int kMostRecentFiles = 100;

// The text the help window shows: the use section of the README built into the program.
QString HelpText()
{
    QFile file(QStringLiteral(":/desktop/README.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString readme = QString::fromUtf8(file.readAll());
    const qsizetype start = readme.indexOf(QStringLiteral("\n## Using it"));
    if (start < 0)
        return readme;
    const qsizetype end = readme.indexOf(QStringLiteral("\n## "), start + 1);
    return readme.mid(start + 1, end < 0 ? -1 : end - start - 1);
}

} // namespace

QString HomePageAddress()
{
    // The maker's site; the default names no real host until the maker sets one.
    return TextSetting(QStringLiteral("Web/HomePage"),
                       QStringLiteral("https://vornelle.example/vornelle.html"));
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    initIconResources();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(AppTitle());
    // The installed theme's icon where there is one, else the one built in; the About box
    // and the window manager both take it from the application.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon::fromTheme(
            QStringLiteral("vornelle"), QIcon(QStringLiteral(":/desktop/vornelle.svg"))));
    setWindowIcon(QApplication::windowIcon());
    // A book dropped anywhere on the window opens; the viewer leaves drops to the window
    // rather than showing the file as a page.
    setAcceptDrops(true);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    m_commands = new CommandTable(this);
    m_commands->setStateSource([this] { return commandState(); });
    createPanes();
    m_session = new ReadingSession(*wb, this);
    m_session->setMeasuringHost(this);
    m_session->setProgramVersion(AppVersion());
    createSearchPanel();
    createBars();
    createBottomRow();
    // The book is served to the viewer; each document it loads is prepared for the anchor
    // of the selected contents entry.
    m_session->serveBook([this] { return m_contents->selectedAnchor(); });
    // What cannot be saved is said once, without stopping the reading.
    StoreProblems &problems = StoreProblems::instance();
    connect(&problems, &StoreProblems::announced, this,
            [this](const QString &text) { WarningBox(this, text); });
    CheckUserSettings();
    createRecentFiles();
    restoreTextSettings();
    for (const QString &text : problems.takeUnheard())
        WarningBox(this, text);
    connectCommands();
    connectSession();
    m_router = new PageInputRouter(
        *m_commands, *m_session,
        {wb->view(), m_counter->field(), tocTree()->viewport(), pnlViewer, scbViewer}, this);
    // Tab goes from the page counter into the page, where the page keys work.
    QWidget::setTabOrder(m_counter->field(), wb->view());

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
    // The tree refers to the book's entries: it goes first.
    m_contents->clear();
    // The session keeps the place, and takes its measuring browsers and the book's scheme
    // handlers before the viewer goes.
    delete m_session;
    m_session = nullptr;
}

THRef *MainWindow::entryOf(const QTreeWidgetItem *item)
{
    return ContentsPane::entryOf(item);
}

void MainWindow::createPanes()
{
    m_contents = new ContentsPane(
        {m_commands->action(Command::AddBookmark), m_commands->action(Command::DelBookmark)});
    connect(m_contents, &ContentsPane::entryChosen, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                m_commands->runGuarded([=, this] { entryChosen(current, previous); });
            });

    pnlViewer = new ViewerPanel;
    wb = pnlViewer->browser();
    scbViewer = pnlViewer->scrollBar();
    connect(pnlViewer, &ViewerPanel::pageChosen, this, [this](int page) {
        m_commands->runGuarded([this, page] { m_session->goToPage(page); });
    });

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
    // Under the panes, a row for the status line or the find bar (see createBottomRow).
    auto *central = new QWidget;
    central->setObjectName(QStringLiteral("pnlCentral"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Splitter1, 1);
    setCentralWidget(central);
    wb->view()->setAcceptDrops(false);

    // In full screen the toolbar goes, and with it the counter: a slim copy shows over the
    // page's lower edge. The mouse goes through it to the page.
    m_fullScreenCounter = new QLabel(pnlViewer);
    m_fullScreenCounter->setObjectName(QStringLiteral("lblFullScreenCounter"));
    m_fullScreenCounter->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fullScreenCounter->setAlignment(Qt::AlignCenter);
    m_fullScreenCounter->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(40, 40, 40, 170); color: white; border-radius: 4px;"
        " padding: 1px 10px; }"));
    m_fullScreenCounter->hide();
    pnlViewer->installEventFilter(this);
    // Keys for turning pages go to the book, not to the page counter.
    setFocusProxy(wb->view());
    wb->view()->setFocus();
}

void MainWindow::createSearchPanel()
{
    m_searchPanel = new SearchPanel(*m_session);
    Splitter1->addWidget(m_searchPanel);
    Splitter1->setStretchFactor(2, 0);
    m_searchPanel->hide();
    connect(m_searchPanel, &SearchPanel::closed, this, [this] { wb->view()->setFocus(); });
}

void MainWindow::createBottomRow()
{
    // The status line and the find bar take turns in one row of one height: opening the bar
    // over a status line on show leaves the page's size, and with it the pages, as they are.
    // Showing or hiding the row is a new view size, whose pages are counted anew.
    m_bottomRow = new QWidget;
    m_bottomRow->setObjectName(QStringLiteral("pnlBottom"));
    auto *stack = new QVBoxLayout(m_bottomRow);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_findBar = new FindBar(*m_session);
    m_statusLine = new StatusLine(*m_session);
    const int height = qMax(m_findBar->sizeHint().height(), m_statusLine->sizeHint().height());
    for (QWidget *part :
         {static_cast<QWidget *>(m_findBar), static_cast<QWidget *>(m_statusLine)}) {
        part->setFixedHeight(height);
        stack->addWidget(part);
    }
    m_findBar->hide();
    static_cast<QVBoxLayout *>(centralWidget()->layout())->addWidget(m_bottomRow);
    connect(m_findBar, &FindBar::closed, this, [this] {
        placeBottomRow();
        wb->view()->setFocus();
    });
    connect(m_findBar, &FindBar::message, this, &MainWindow::showStatus);
    m_statusLineShown = IntSetting(QStringLiteral("View/StatusLine"), 1, 0, 1) == 1;
    placeBottomRow();
}

void MainWindow::placeBottomRow()
{
    const bool finding = m_findBar->isVisibleTo(this);
    m_statusLine->setVisible(m_statusLineShown && !finding);
    m_bottomRow->setVisible(finding || m_statusLineShown);
    if (m_statusLineAction)
        m_statusLineAction->setChecked(m_statusLineShown);
}

void MainWindow::setStatusLineShown(bool shown)
{
    m_statusLineShown = shown;
    OpenUserSettings()->setValue(QStringLiteral("View/StatusLine"), shown ? 1 : 0);
    placeBottomRow();
}

void MainWindow::showSearchPanel()
{
    if (m_searchPanel->field()->text().isEmpty())
        m_searchPanel->field()->setText(findString());
    if (!m_searchPanel->isVisible()) {
        // Room for the list, taken from the page rather than from the contents.
        QList<int> sizes = Splitter1->sizes();
        const int wanted = qBound(220, width() / 3, 360);
        if (sizes.size() == 3 && sizes[1] > wanted + 200) {
            sizes[1] -= wanted;
            sizes[2] = wanted;
            m_searchPanel->show();
            Splitter1->setSizes(sizes);
        }
    }
    m_searchPanel->activate();
}

QString MainWindow::statusText() const
{
    return m_status->text();
}

void MainWindow::showStatus(const QString &text)
{
    m_status->setText(text);
    if (text.isEmpty()) {
        m_statusTimer.stop();
        m_status->hide();
        return;
    }
    m_statusTimer.start();
    placeStatus();
    m_status->show();
    m_status->raise();
}

void MainWindow::bookmarkHere()
{
    switch (m_bookmarks->addBookmark()) {
    case BookmarksMenu::Added::Added: {
        const int page = m_session->currentPage();
        showStatus(page > 0 ? tr("Bookmark added on page %1.").arg(page) : tr("Bookmark added."));
        break;
    }
    case BookmarksMenu::Added::AlreadyThere:
        showStatus(tr("This place is bookmarked already."));
        break;
    case BookmarksMenu::Added::NoPlace:
        showStatus(tr("This page is not part of the book's reading order: it cannot be "
                      "bookmarked."));
        break;
    }
}

void MainWindow::placeStatus()
{
    const int margin = 8;
    m_status->setMaximumWidth(qMax(100, pnlViewer->width() - 2 * margin - 20));
    m_status->adjustSize();
    m_status->move(margin, pnlViewer->height() - m_status->height() - margin);
}

void MainWindow::createBars()
{
    const WindowBars bars = BuildWindowBars(*this, *m_commands);
    tlbTop = bars.toolBar;
    m_counter = bars.counter;
    RecentlyopenedePubfiles1 = bars.recentFiles;
    ExitFullScreen = bars.exitFullScreen;
    btnExitFullScreen = bars.exitFullScreenButton;
    m_bookmarks = new BookmarksMenu(*m_session, *m_commands, bars.bookmarks, this);
    m_statusLineAction = bars.statusLine;
    connect(m_statusLineAction, &QAction::triggered, this,
            [this](bool checked) { setStatusLineShown(checked); });
    // Short messages (a search that found nothing) show over the page's lower left corner for
    // a while: a status line that takes no room from the page, so the pages stay as counted.
    m_status = new QLabel(pnlViewer);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_status->setWordWrap(true);
    m_status->setFont(QApplication::font());
    m_status->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(40, 40, 40, 200); color: white; border-radius: 4px;"
        " padding: 3px 10px; }"));
    m_status->hide();
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(8000);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { showStatus(QString()); });
    connect(m_counter, &PageNumberBox::pageEntered, this, [this](const QString &text) {
        m_commands->runGuarded(
            [&] { m_session->goToPage(ParseCounterText(text, m_session->currentPage())); });
        // A number that turns no page (the page on show, one past the book's end) leaves
        // the counter saying where the reader is, not what was typed.
        showCounter();
    });
    // The theme kept from the last run is on from the first page of the first book (see
    // restoreTextSettings).
    m_theme =
        ThemeFromName(TextSetting(QStringLiteral("View/Theme"), QString())).value_or(Theme::Book);
    bars.themes->actions().at(int(m_theme))->setChecked(true);
    connect(bars.themes, &QActionGroup::triggered, this,
            [this, group = bars.themes](QAction *item) {
                m_theme = Theme(group->actions().indexOf(item));
                OpenUserSettings()->setValue(QStringLiteral("View/Theme"), ThemeName(m_theme));
                applyWindowTheme();
                m_commands->runGuarded([this] { applyUserStyle(); });
            });
    applyWindowTheme();
    connect(bars.website, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(HomePageAddress())); });
    connect(bars.about, &QAction::triggered, this, [this] { ShowAboutBox(this); });
    connect(bars.checkForUpdates, &QAction::triggered, this, [this] {
        // The check runs in the background; while it does, the command only shows its progress.
        if (UpdateCheck::raiseRunning(this))
            return;
        auto *check = new UpdateCheck(this);
        check->onInfo = [this](const QString &text) {
            InfoBox(this, text);
        };
        check->onError = [this](const QString &text) {
            ErrorBox(this, text);
        };
        connect(check, &UpdateCheck::finished, check, &QObject::deleteLater);
        check->start();
    });
}

void MainWindow::createRecentFiles()
{
    m_recentFiles = new TadpMRU(this);
    // Set before the list is read: entries past the limit are not read.
    m_recentFiles->setMaxItems(quint32(
        IntSetting(QStringLiteral("Files/RecentCount"), kRecentFiles, 1, kMostRecentFiles)));
    try {
        m_recentFiles->setRegistryPath(QString::fromUtf16(KMRURegistryPath));
    } catch (const EError &error) {
        // A hand-edited or damaged store: the entries read before the bad one stay.
        WarningBox(this, tr("The recent files in \u201c%1\u201d could not all be read (%2). "
                            "The list shows those that could.")
                             .arg(QDir::toNativeSeparators(OpenUserSettings()->fileName()),
                                  error.message()));
    }
    m_recentFiles->setParentMenuItem(RecentlyopenedePubfiles1);
    // No recent file opens while a command runs: see openBook.
    connect(m_commands, &CommandTable::runningChanged, this, [this](bool running) {
        RecentlyopenedePubfiles1->setEnabled(!running);
        m_commands->update();
    });
    // A recent file that opens is the most recent again.
    m_recentFiles->setOnClick([this](TadpMRU *, const QString &path) {
        m_commands->runGuarded([this, path] {
            if (!QFileInfo::exists(path)) {
                forgetMissingRecentFile(path);
                return;
            }
            if (openBook(path))
                rememberRecentFile(path);
        });
    });
}

void MainWindow::connectCommands()
{
    CommandTable &c = *m_commands;
    c.setHandler(Command::Open, [this] { openFromDialog(); });
    c.setHandler(Command::Print, [this] { printFromDialog(); });
    c.setHandler(Command::PrevPage, [this] { m_session->turnPages(-1); });
    c.setHandler(Command::NextPage, [this] { m_session->turnPages(1); });
    c.setHandler(Command::Home, [this] { m_session->goToPage(1); });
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
    c.setHandler(Command::SearchInBook, [this] { showSearchPanel(); });
    c.setHandler(Command::Exit, [this] { close(); });
    c.setHandler(Command::SaveAsPdf, [this] { saveAsPdfFromDialog(); });
    c.setHandler(Command::CloseBook, [this] { closeBook(); });
    c.setHandler(Command::ZoomReset, [this] { setZoom(1.0f); });
    c.setHandler(Command::Help, [this] { showHelp(); });
    c.setHandler(Command::AddBookmark, [this] { bookmarkHere(); });
    c.setHandler(Command::EditBookmarks, [this] { m_bookmarks->showEditor(); });
    c.setHandler(Command::TextSettings, [this] { showTextSettings(); });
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
        const bool rightToLeft = book().FPackage.rightToLeft();
        SetPageButtonsDirection(*tlbTop, *m_commands, rightToLeft);
        pnlViewer->setRightToLeft(rightToLeft);
        showCounter();
    });
    connect(s, &ReadingSession::bookClosed, this, [this] {
        setWindowTitle(AppTitle());
        SetPageButtonsDirection(*tlbTop, *m_commands, false);
        pnlViewer->setRightToLeft(false);
        m_counter->setText(CounterText(1, 1)); // as at the start
        m_fullScreenCounter->clear();
        placeFullScreenCounter();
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
    connect(s, &ReadingSession::readingProblem, this,
            [this](const QString &text) { WarningBox(this, text); });
    connect(s, &ReadingSession::bookFileChanged, this, &MainWindow::bookFileChanged);
    connect(s, &ReadingSession::pageShown, this, &MainWindow::pageShown);
    connect(s, &ReadingSession::pageShown, this, &MainWindow::followReading);
    // Each page shown was drawn: what the drawing freed goes back to the system.
    auto *trimmer = new HeapTrimmer(this);
    connect(s, &ReadingSession::pageShown, trimmer, &HeapTrimmer::request);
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
    state.outsideReadingOrder = m_session->outsideReadingOrder();
    state.zoom = m_session->zoom();
    state.contentsShown = m_contents->isVisibleTo(this);
    state.fullScreen = m_fullScreen;
    state.commandRunning = m_commands->runningDepth() > 0;
    return state;
}

void MainWindow::showCounter()
{
    // A page asked for before it is counted is not forgotten: the counter says it is on its way.
    const QString text = m_session->waitingForPage()
                             ? QStringLiteral("going to %1\u2026").arg(m_session->pendingPage())
                             : m_session->counterText();
    m_counter->setText(text);
    m_fullScreenCounter->setText(text);
    placeFullScreenCounter();
    pnlViewer->setPage(m_session->currentPage(),
                       m_session->pageCount() > 0 ? m_session->estimatedTotal() : 0);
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

bool MainWindow::openBook(const QString &path)
{
    // Only as a command of its own: inside another (a Find or Print that waits, an open
    // dialog's hook) it would pull the book from under the command still running.
    if (m_commands->runningDepth() > 1 || m_opening)
        return false;
    m_opening = true;
    const auto opened = qScopeGuard([this] { m_opening = false; });
    QString unknownReason;
    if (m_session->open(path, &unknownReason) == TOpenOutcome::UnknownFormat) {
        // Said as every other book that cannot be opened is.
        ErrorBox(this, UnknownFormatMessage(path, unknownReason));
        return false;
    }
    return true;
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
        if (openBook(arguments.first()))
            rememberRecentFile(arguments.first());
    });
}

void MainWindow::bookFileChanged(const QString &path, bool stillThere, const QString &entry,
                                 const QString &message)
{
    const QString name = QFileInfo(path).fileName();
    const QString what =
        tr("\u201c%1\u201d %2 while it was open: its part \u201c%3\u201d cannot be read. "
           "Pages already shown may still be read.")
            .arg(name, stillThere ? tr("was changed") : tr("was moved or deleted"), entry);
    const QString detail = QStringLiteral("\n\n") + message;
    if (!stillThere) {
        WarningBox(this, what + detail);
        return;
    }
    if (QuestionBox(this, what + tr("\n\nOpen it again as it is now?") + detail))
        m_commands->runGuarded([this, path] { openBook(path); });
}

void MainWindow::forgetMissingRecentFile(const QString &path)
{
    const QString question =
        tr("\u201c%1\u201d no longer exists: it was moved, renamed or deleted.\n\n"
           "Remove it from the recent files?")
            .arg(QDir::toNativeSeparators(path));
    if (QuestionBox(this, question) && m_recentFiles->RemoveItem(path))
        m_recentFiles->SaveMRU();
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
    // The folder a book was last chosen from, kept across runs; the home folder at first.
    if (m_openDialogFolder.isEmpty()) {
        const QString kept = TextSetting(QStringLiteral("Files/OpenFolder"), QString());
        m_openDialogFolder = !kept.isEmpty() && QFileInfo(kept).isDir() ? kept : QDir::homePath();
    }
    QString file;
    if (m_openDialogHook) {
        file = m_openDialogHook(m_openDialogFolder);
    } else {
        QFileDialog dialog(this, QStringLiteral("Open"), m_openDialogFolder,
                           QStringLiteral("EPUB books (*.epub);;All files (*)"));
        dialog.setObjectName(QStringLiteral("dlgOpen"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().constFirst();
    }
    if (file.isEmpty())
        return;
    const QString folder = QFileInfo(file).absolutePath();
    if (folder != m_openDialogFolder && QFileInfo(folder).isDir()) {
        m_openDialogFolder = folder;
        OpenUserSettings()->setValue(QStringLiteral("Files/OpenFolder"), folder);
    }
    if (openBook(file))
        rememberRecentFile(file);
}

void MainWindow::entryChosen(QTreeWidgetItem *node, QTreeWidgetItem *previous)
{
    if (!wb->HasDocument() || !node)
        wb->ShowPage(TResourceServer::BuiltInPage());
    const THRef *entry = entryOf(node);
    if (!entry)
        return;
    Q_UNUSED(previous);
    m_session->showEntry(QStringLiteral("epub://local/") + entry->href);
}

void MainWindow::showPage(int n)
{
    m_session->waitForView(); // a page on its way first, so that n is the last word
    m_session->goToPage(n);
    m_session->waitForView();
}

void MainWindow::find()
{
    if (!book().IsBookOpen())
        return;
    // The status line goes first: showing a widget lays its parents out at once, and with both
    // in the row for that moment the page would shrink and grow back, scrolling it off its cut.
    m_statusLine->hide();
    m_findBar->open();
    placeBottomRow();
}

void MainWindow::findNext()
{
    if (!book().IsBookOpen())
        return;
    findFromHere(findString(), true);
}

void MainWindow::findFromHere(const QString &text, bool selectedText)
{
    m_session->waitForView();
    // From the end of what is selected on the page on show (the last match, or the reader's
    // own selection, which Find next looks for again), else from the page's first character.
    QString query = text;
    ReadingPlace from = m_session->currentPlace();
    if (const auto selection = m_session->selection()) {
        const int page = m_session->pageOfText(selection->url, selection->start);
        const bool onPage = page == 0 || page == m_session->currentPage();
        constexpr qsizetype kLongestQuery = 500;
        if (onPage) {
            from.href = selection->url;
            from.textOffset = selection->end;
            if (selectedText && selection->text.size() <= kLongestQuery &&
                !selection->text.trimmed().isEmpty())
                query = selection->text;
        }
    }
    if (query.trimmed().isEmpty())
        return; // nothing to look for
    const int document = m_session->readingOrderIndex(from.href);
    SearchOptions options;
    options.maxHits = 1;
    options.fromDocument = qMax(0, document);
    options.fromOffset = document >= 0 ? qMax<qint64>(0, from.textOffset) : 0;

    // The search reads the documents outside the view: nothing flips while it looks.
    BookSearch search;
    std::optional<SearchHit> found;
    QEventLoop searching;
    connect(&search, &BookSearch::hitsFound, this, [&found](const QList<SearchHit> &hits) {
        if (!found && !hits.isEmpty())
            found = hits.constFirst();
    });
    connect(&search, &BookSearch::finished, &searching, &QEventLoop::quit);
    search.start(book(), query, options);
    if (search.isRunning())
        searching.exec();
    if (!found) {
        showStatus(QStringLiteral("\u201c%1\u201d was not found after this page.")
                       .arg(query.simplified().left(60)));
        return;
    }
    showStatus(QString());
    if (query == findString())
        m_findBar->matchShown(found->documentIndex, found->offset);
    // Shown on its page, selected; the counter names that page.
    bool selected = false;
    QEventLoop showing;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &showing, &QEventLoop::quit);
    connect(m_session, &ReadingSession::textSelected, &showing, [&](bool) {
        selected = true;
        showing.quit();
    });
    m_session->showText(ReadingSession::documentUrl(found->href), found->offset, found->length);
    if (!selected) {
        deadline.start(30000);
        showing.exec();
    }
    m_session->waitForView();
}

void MainWindow::followReading(int page)
{
    if (page <= 0 || page > book().FPageCount || tocTree()->topLevelItemCount() == 0)
        return;
    const TPageInfo &shown = book().FPages[size_t(page - 1)];
    const int document = m_session->readingOrderIndex(QUrl(shown.href).toString());
    if (document < 0)
        return;
    // The entry the page is in, in reading order; entries of the page's own document are
    // placed by where their anchors are in the view.
    struct Candidate
    {
        QTreeWidgetItem *item;
        int document;
        QString anchor;
    };
    std::vector<Candidate> candidates;
    QStringList anchors;
    // Each entry's document by its place in the reading order: one look-up each, as this
    // runs on every page turn and a book may have thousands of both.
    QHash<QString, int> readingIndex;
    for (size_t i = 0; i < book().FReadingOrder.size(); ++i) {
        const QString key = AsciiLower(book().FReadingOrder[i]->filename);
        if (!readingIndex.contains(key))
            readingIndex.insert(key, int(i)); // a document listed twice is at its first place
    }
    for (QTreeWidgetItemIterator it(tocTree()); *it; ++it) {
        const THRef *entry = entryOf(*it);
        if (!entry)
            continue;
        const int index = readingIndex.value(AsciiLower(entry->filename), -1);
        if (index < 0 || index > document)
            continue;
        candidates.push_back({*it, index, index == document ? entry->anchor : QString()});
        if (index == document && !entry->anchor.isEmpty())
            anchors.append(entry->anchor);
    }
    const quint64 choices = m_contents->choices();
    const auto choose = [this, candidates, page, document, choices](const QVariantList &positions,
                                                                    const QStringList &anchors) {
        if (m_session->currentPage() != page || m_contents->choices() != choices)
            return; // overtaken by another page, or by the reader's choice
        const TPageInfo &info = book().FPages[size_t(page - 1)];
        QTreeWidgetItem *current = tocTree()->currentItem();
        QTreeWidgetItem *best = nullptr;
        int bestDocument = -1;
        double bestAt = -1;
        for (const Candidate &c : candidates) {
            double at = 0;
            if (!c.anchor.isEmpty()) {
                const QVariant position = positions.value(anchors.indexOf(c.anchor));
                if (!position.isValid() || position.isNull())
                    continue;
                at = position.toDouble();
            }
            const bool here = c.document == document;
            // An entry the reader chose whose place is on this page stays chosen.
            if (c.item == current && !m_contents->followsReading() && here &&
                at >= info.PageDocStart - 1 && at < info.PageDocEnd)
                return;
            if (here && at > info.PageDocStart + 1)
                continue; // it starts after the page's first line
            // The entry the page's first line belongs to: the last one that starts before
            // it in reading order, and at the same place the later (deeper) one.
            if (c.document > bestDocument || (c.document == bestDocument && at >= bestAt)) {
                best = c.item;
                bestDocument = c.document;
                bestAt = at;
            }
        }
        // A page before the first entry (a cover, the contents) is in none of them.
        m_contents->follow(best);
    };
    if (anchors.isEmpty()) {
        choose({}, {});
        return;
    }
    wb->RunScriptAsync(
        AnchorPositionsScript(anchors),
        [choose, anchors](const QVariant &positions) { choose(positions.toList(), anchors); });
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

void MainWindow::printFromDialog()
{
    if (!wb->HasDocument())
        return;
    if (!(m_printersHook ? m_printersHook() : PrinterInstalled())) {
        if (QuestionBox(this, QStringLiteral("No printer is installed, so the document cannot be "
                                             "printed.\n\nSave it as a PDF file instead? (File "
                                             "\u25B8 Save as PDF does the same.)")))
            saveAsPdfFromDialog();
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    bool accepted = false;
    if (m_printDialogHook) {
        accepted = m_printDialogHook(printer);
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setObjectName(QStringLiteral("dlgPrint"));
        dialog.setOptions(QAbstractPrintDialog::PrintPageRange |
                          QAbstractPrintDialog::PrintCollateCopies |
                          QAbstractPrintDialog::PrintToFile);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (accepted && !printDocument(&printer))
        ErrorBox(this, QStringLiteral("The document could not be printed on %1")
                           .arg(printer.outputFileName().isEmpty() ? printer.printerName()
                                                                   : printer.outputFileName()));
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
    if (m_fullScreen) {
        // Leaving puts the window back as it was: maximised, or at its place and size.
        m_geometryBeforeFullScreen = saveGeometry();
        m_maximizedBeforeFullScreen = isMaximized();
        m_normalGeometry = normalPlace();
    }
    setWindowFlag(Qt::FramelessWindowHint, m_fullScreen);
    if (m_fullScreen) {
        showMaximized();
    } else {
        // The window is hidden while its frame comes back: it shows again as it was.
        if (!restoreGeometry(m_geometryBeforeFullScreen))
            setWindowState(Qt::WindowNoState);
        setWindowState(windowState() & ~Qt::WindowMaximized);
        show();
        if (m_maximizedBeforeFullScreen)
            maximizeOnceShown();
    }
    tlbTop->setVisible(!m_fullScreen);
    updateActions();
    // The menu bar's right corner offers the way back while full screen lasts.
    ExitFullScreen->setVisible(m_fullScreen);
    btnExitFullScreen->setVisible(m_fullScreen);
    m_fullScreenCounter->setVisible(m_fullScreen && book().IsBookOpen());
    placeFullScreenCounter();
}

void MainWindow::placeFullScreenCounter()
{
    m_fullScreenCounter->setVisible(m_fullScreen && book().IsBookOpen());
    if (!m_fullScreenCounter->isVisibleTo(this))
        return;
    m_fullScreenCounter->adjustSize();
    // Centred on the page's lower edge, clear of the scroll bar.
    const QRect page = wb->view()->geometry();
    const QSize size = m_fullScreenCounter->size();
    m_fullScreenCounter->move(page.center().x() - size.width() / 2,
                              page.bottom() - size.height() - 6);
    m_fullScreenCounter->raise();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnlViewer && event->type() == QEvent::Resize) {
        m_sinceViewResized.start();
        placeFullScreenCounter();
        if (m_status && m_status->isVisible())
            placeStatus();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeBook()
{
    if (m_opening)
        return;
    m_session->close(TResourceServer::BuiltInPage());
}

void MainWindow::showHelp()
{
    if (m_help) {
        m_help->show();
        m_help->raise();
        m_help->activateWindow();
        return;
    }
    auto *help = new QDialog(this);
    help->setObjectName(QStringLiteral("HelpBox"));
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setWindowTitle(tr("Vornelle help"));
    auto *layout = new QVBoxLayout(help);
    auto *text = new QTextBrowser(help);
    text->setObjectName(QStringLiteral("HelpText"));
    text->setOpenExternalLinks(true);
    text->setMarkdown(HelpText());
    // Code lines wrap at the window's width as the prose does, rather than run off its edge.
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextCursor cursor(text->document());
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().nonBreakableLines())
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.setNonBreakableLines(false);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, help);
    connect(buttons, &QDialogButtonBox::rejected, help, &QDialog::close);
    layout->addWidget(buttons);
    help->resize(720, 600);
    m_help = help;
    help->show(); // beside the book, not in its way
}

void MainWindow::restoreTextSettings()
{
    const auto store = OpenUserSettings();
    m_textSettings = ReadTextSettings(*store);
    // Kept without a book open, for the first one.
    m_session->setZoom(ReadZoomSetting(*store));
    applyUserStyle();
    m_textSettingsTimer.setSingleShot(true);
    m_textSettingsTimer.setInterval(300);
    connect(&m_textSettingsTimer, &QTimer::timeout, this,
            [this] { m_commands->runGuarded([this] { applyUserStyle(); }); });
}

namespace {

// The window's colours for the Night theme, in the page's own colours, so that the toolbar,
// the panes and the dialogs read as one with a night page.
QPalette NightPalette()
{
    const QColor ground(0x1c, 0x1d, 0x21);
    const QColor face(0x2a, 0x2b, 0x30);
    const QColor text(0xd9, 0xd6, 0xcf);
    const QColor muted(0x80, 0x7e, 0x7a);
    const QColor link(0x8f, 0xb4, 0xe8);
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor &color) {
        palette.setColor(role, color);
    };
    set(QPalette::Window, face);
    set(QPalette::WindowText, text);
    set(QPalette::Base, ground);
    set(QPalette::AlternateBase, face);
    set(QPalette::Text, text);
    set(QPalette::Button, face);
    set(QPalette::ButtonText, text);
    set(QPalette::BrightText, Qt::white);
    set(QPalette::Light, face.lighter(150));
    set(QPalette::Midlight, face.lighter(125));
    set(QPalette::Mid, face.darker(130));
    set(QPalette::Dark, face.darker(160));
    set(QPalette::Shadow, Qt::black);
    set(QPalette::ToolTipBase, face);
    set(QPalette::ToolTipText, text);
    set(QPalette::PlaceholderText, muted);
    set(QPalette::Highlight, QColor(0x3b, 0x5b, 0x8a));
    set(QPalette::HighlightedText, Qt::white);
    set(QPalette::Link, link);
    set(QPalette::LinkVisited, link.darker(120));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, muted);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, face.lighter(130));
    return palette;
}

} // namespace

void MainWindow::applyWindowTheme()
{
    // On the whole application, so that dialogs and menus follow too; a default palette
    // gives the desktop's own colours back.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(m_theme == Theme::Night ? NightPalette() : QPalette());
    if (QApplication::palette() == before)
        return;
    // A widget with a style sheet of its own took its colours when it was polished: it is
    // polished again to take the new ones.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (!widget->styleSheet().isEmpty())
            widget->setStyleSheet(widget->styleSheet());
    }
}

void MainWindow::applyUserStyle()
{
    // The colours change no page; the type does, and a new type sheet counts the book's pages
    // anew.
    m_session->setThemeStyle(ThemeStyleSheet(m_theme));
    m_session->setUserStyle(TextSettingsStyleSheet(m_textSettings));
    // Between documents the view shows its own ground: in the theme's colour, never a flash
    // of white on a night page.
    pnlViewer->setPageColour(ThemePageColour(m_theme));
}

TextSettingsDialog *MainWindow::textSettingsDialog() const
{
    return m_textSettingsDialog;
}

void MainWindow::showTextSettings()
{
    if (m_textSettingsDialog) {
        m_textSettingsDialog->show();
        m_textSettingsDialog->raise();
        m_textSettingsDialog->activateWindow();
        return;
    }
    auto *dialog = new TextSettingsDialog(m_textSettings, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Kept at once; laid over the book once the reader pauses.
    connect(dialog, &TextSettingsDialog::settingsChanged, this, [this, dialog] {
        m_textSettings = dialog->settings();
        WriteTextSettings(*OpenUserSettings(), m_textSettings);
        m_textSettingsTimer.start();
    });
    connect(dialog, &QDialog::finished, this, [this] {
        if (m_textSettingsTimer.isActive()) {
            m_textSettingsTimer.stop();
            m_commands->runGuarded([this] { applyUserStyle(); });
        }
    });
    m_textSettingsDialog = dialog;
    dialog->show(); // beside the book, so that each change shows on the page
}

void MainWindow::applyZoom(float x)
{
    m_session->applyZoom(x);
    WriteZoomSetting(*OpenUserSettings(), m_session->zoom());
}

void MainWindow::setZoom(float zoom)
{
    m_session->setZoom(zoom);
    WriteZoomSetting(*OpenUserSettings(), m_session->zoom());
}

QString MainWindow::DroppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QFileInfo file(url.toLocalFile());
    return file.isFile() ? file.absoluteFilePath() : QString();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DroppedFile(event->mimeData()).isEmpty() && !m_opening && m_commands->runningDepth() == 0)
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QString file = DroppedFile(event->mimeData());
    if (file.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has ended: the open may show boxes, which must not run inside the
    // drag's own event handling.
    QTimer::singleShot(0, this, [this, file] { openArguments({file}); });
}

bool MainWindow::openLastBook()
{
    if (IntSetting(QStringLiteral("Files/ReopenLastBook"), 1, 0, 1) == 0 ||
        m_recentFiles->Items().isEmpty())
        return false;
    // A book deleted or moved since is passed over quietly: the list offers it to be removed.
    const QString last = m_recentFiles->Items().constFirst();
    if (!QFileInfo(last).isFile())
        return false;
    openArguments({last});
    return true;
}

QRect MainWindow::normalPlace() const
{
    // The frame's corner, which move() takes, and the size inside the frame; a maximised
    // window's place inside its frame is moved out by the frame's own margins.
    if (!isMaximized())
        return QRect(pos(), size());
    const QPoint frame = geometry().topLeft() - frameGeometry().topLeft();
    return QRect(normalGeometry().topLeft() - frame, normalGeometry().size());
}

void MainWindow::rememberWindowState()
{
    m_remembersState = true;
    // The geometry as Qt saves it, frame and maximised state included; it keeps the window on
    // a screen that is there now.
    const QByteArray geometry = QByteArray::fromBase64(
        TextSetting(QStringLiteral("Window/Geometry"), QString()).toLatin1());
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        restoreOlderWindowState();
    if (isMaximized()) {
        // It shows at its normal place first: see maximizeOnceShown.
        setWindowState(windowState() & ~Qt::WindowMaximized);
        maximizeOnceShown();
    }
    m_contentsWidth = IntSetting(QStringLiteral("Window/ContentsWidth"), m_contentsWidth, 60, 4000);
    Splitter1->setSizes({m_contentsWidth, qMax(0, Splitter1->width() - m_contentsWidth)});
}

void MainWindow::restoreOlderWindowState()
{
    const QRect available =
        screen() ? screen()->availableVirtualGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
    const int width = IntSetting(QStringLiteral("Window/Width"), 0, 200, 1 << 14);
    const int height = IntSetting(QStringLiteral("Window/Height"), 0, 150, 1 << 14);
    if (width > 0 && height > 0) {
        resize(qMin(width, available.width()), qMin(height, available.height()));
        const int left = IntSetting(QStringLiteral("Window/Left"), INT_MIN, -(1 << 15), 1 << 15);
        const int top = IntSetting(QStringLiteral("Window/Top"), INT_MIN, -(1 << 15), 1 << 15);
        // Only to a place that is on a screen now: a monitor that was there may be gone.
        if (left != INT_MIN && top != INT_MIN &&
            available.intersects(QRect(QPoint(left, top), size()).adjusted(40, 40, -40, -40)))
            move(left, top);
    }
    if (IntSetting(QStringLiteral("Window/Maximized"), 0, 0, 1) == 1)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::maximizeOnceShown()
{
    // A window manager (openbox) may drop the maximised state a window asks for before it is
    // on screen, and the window would come back at its normal size: it is asked again once the
    // window is there.
    m_placing = true;
    auto *poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, poll, tries = 0, asked = false]() mutable {
        if (!asked) {
            const bool shown = isVisible() && windowHandle() && windowHandle()->isExposed();
            if (!shown && (!isVisible() || ++tries < 250))
                return; // not shown yet (or still on its way, for up to five seconds)
            asked = true;
            tries = 0;
            if (!m_fullScreen && !isMaximized()) {
                setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
                return;
            }
        }
        // The window manager answers with the state and the new size, in either order: the
        // window is placed once it is maximised and its page has kept its size for a moment
        // (or after two seconds, whatever the window manager did).
        const bool settled = (isMaximized() || m_fullScreen) && m_sinceViewResized.isValid() &&
                             m_sinceViewResized.elapsed() >= 100;
        if (!settled && ++tries < 100)
            return;
        poll->deleteLater();
        placed();
    });
    poll->start();
}

void MainWindow::whenPlaced(std::function<void()> done)
{
    if (!m_placing) {
        done();
        return;
    }
    m_whenPlaced.push_back(std::move(done));
}

void MainWindow::placed()
{
    m_placing = false;
    for (const std::function<void()> &done : std::exchange(m_whenPlaced, {}))
        done();
}

void MainWindow::saveWindowState() const
{
    // Closed in full screen, the window keeps the state it had before it.
    const QRect normal = m_fullScreen ? m_normalGeometry : normalPlace();
    const bool maximized = m_fullScreen ? m_maximizedBeforeFullScreen : isMaximized();
    const QByteArray geometry = m_fullScreen ? m_geometryBeforeFullScreen : saveGeometry();
    const int contents =
        m_contents->isVisibleTo(this) ? Splitter1->sizes().value(0) : m_contentsWidth;
    auto store = OpenUserSettings();
    store->setValue(QStringLiteral("Window/Geometry"), QString::fromLatin1(geometry.toBase64()));
    // Also as older versions read it.
    store->setValue(QStringLiteral("Window/Left"), normal.x());
    store->setValue(QStringLiteral("Window/Top"), normal.y());
    store->setValue(QStringLiteral("Window/Width"), normal.width());
    store->setValue(QStringLiteral("Window/Height"), normal.height());
    store->setValue(QStringLiteral("Window/Maximized"), maximized ? 1 : 0);
    store->setValue(QStringLiteral("Window/ContentsWidth"), contents);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_remembersState)
        saveWindowState();
    QMainWindow::closeEvent(event);
}

} // namespace vornelle
