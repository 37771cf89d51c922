#pragma once

#include "BookModel.h"
#include "CommandTable.h"
#include "ContentsPane.h"
#include "DocumentOutput.h"
#include "ReadingSession.h"
#include "TextSettings.h"
#include "Themes.h"

#include <functional>
#include <memory>
#include <optional>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

class QAction;
class QCloseEvent;

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QLabel;
class QMenu;
class QPrinter;
class QScrollBar;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vornelle {

class BookmarksMenu;
class FindBar;
class StatusLine;
class SearchPanel;
class PageInputRouter;
class PageNumberBox;
class TBrowser;
class TadpMRU;
class TextSettingsDialog;
class ViewerPanel;

// The reader's one window: it builds the toolbar, the contents pane, the viewer and the menus,
// lays them out and connects them to the reading session, which holds the open book's state.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ReadingSession *session() const { return m_session; }
    const TBook &book() const { return m_session->book(); }
    TBrowser *browser() const { return wb; }
    QTreeWidget *tocTree() const { return m_contents->tree(); }
    // The entry a contents node stands for, or null.
    static THRef *entryOf(const QTreeWidgetItem *item);

    // Opens the book at path, replacing the open one; its first page (or the reader's place)
    // shows as soon as its document is loaded, while pages are counted in the background.
    // Failures of the archive and XML layers, and a book with no documents to read, escape as
    // EError; a book of unknown format is said so in the error box (false); either way the
    // open book stays as it was.
    bool openBook(const QString &path);
    // Runs once the window is shown, so that pages are cut for the size it shows them at:
    // opens the book named first on the command line, showing a failure in the error box.
    void openArguments(const QStringList &arguments);
    // The caption becomes text + " - Vornelle", unless text is blank.
    void setBookCaption(const QString &text);
    // Closes the open book (its place is kept); the window waits for the next one.
    void closeBook();
    // Puts the window where it was when it last closed (size, position, maximised, contents
    // pane width) and keeps that again when it closes. Tests and the one-shot modes leave it
    // out.
    void rememberWindowState();
    // Opens the book read last, when the setting asks for it (it does by default) and its file
    // is still there; whether it tried. For a start that names no book.
    bool openLastBook();
    // Runs done once the window has the size it will show pages at: at once, unless a
    // maximised state kept from the last run is still on its way from the window manager (a
    // book opened before that would be counted for a size it is never shown at, and counted
    // again once the window grows).
    void whenPlaced(std::function<void()> done);
    // The local file a drag carries, if it carries exactly one; empty otherwise.
    static QString DroppedFile(const QMimeData *data);

    // Goes to page n and returns once it is on show: for tests and command-line modes (the
    // window's own commands never wait).
    void showPage(int n);
    // Waits until the pages are counted and the page on show is settled, for tests and
    // one-shot command-line modes; false when timeoutMs passed first.
    bool waitForPages(int timeoutMs = 600000) { return m_session->waitForPages(timeoutMs); }
    bool isCounting() const { return m_session->isCounting(); }
    void setPageCacheEnabled(bool enabled) { m_session->setPageCacheEnabled(enabled); }
    bool pagesFromCache() const { return m_session->pagesFromCache(); }
    QSize pagesViewSize() const { return m_session->pagesViewSize(); }
    bool relayoutPending() const { return m_session->relayoutPending(); }
    int countingWorkers() const { return m_session->countingWorkers(); }
    // Multiplies the zoom factor by x (bounded); a new factor counts the pages anew. The
    // factor is kept for the next run.
    void applyZoom(float x);
    float zoom() const { return m_session->zoom(); }
    QString counterText() const;
    PageNumberBox *counterBox() const { return m_counter; }
    // The Bookmarks menu's bookmarks and their dialog.
    BookmarksMenu *bookmarks() const { return m_bookmarks; }
    // The search results panel.
    SearchPanel *searchPanel() const { return m_searchPanel; }
    // The status line's text.
    QString statusText() const;

    // Runs a command as the toolbar, menus and shortcuts do; whether it ran.
    bool execute(QAction *action) { return m_commands->execute(action); }
    // Brings every command's enabled state up to date.
    void updateActions() { m_commands->update(); }

    // Prints the shown document on printer, with a blank header and footer, without a dialog;
    // whether it was printed. Without a printer given, the system's default one.
    bool printDocument(QPrinter *printer = nullptr) { return PrintDocument(*wb, printer); }
    // Writes the shown document as a PDF with its text kept; false when it could not.
    bool saveAsPdf(const QString &file) { return SaveAsPdf(*wb, file); }

    // The find bar under the page (Find), and the status line it takes turns with.
    FindBar *findBar() const { return m_findBar; }
    StatusLine *statusLine() const { return m_statusLine; }
    // Tests answer the dialogs: the open hook gets the initial folder and returns the chosen
    // file (empty for Cancel); the save hook returns the PDF file (empty for Cancel).
    void setSaveDialogHook(std::function<QString()> hook) { m_saveDialogHook = std::move(hook); }
    void setOpenDialogHook(std::function<QString(const QString &initialDir)> hook)
    {
        m_openDialogHook = std::move(hook);
    }
    // Tests stand in for the printers and the print dialog: printers says whether a printer
    // is installed; dialog gets the printer as the print dialog would and sets it up (printer,
    // pages, copies), returning whether to print (false: Cancel).
    void setPrintHooks(std::function<bool()> printers, std::function<bool(QPrinter &)> dialog)
    {
        m_printersHook = std::move(printers);
        m_printDialogHook = std::move(dialog);
    }
    const QString &findString() const { return m_session->findString(); }
    QString openDialogFolder() const { return m_openDialogFolder; }
    TadpMRU *recentFiles() const { return m_recentFiles; }
    bool isFullScreenMode() const { return m_fullScreen; }
    // The help window, while it is open.
    QDialog *helpWindow() const { return m_help; }
    // The text settings laid over every book, and their dialog while it is open.
    const TextSettings &textSettings() const { return m_textSettings; }
    TextSettingsDialog *textSettingsDialog() const;

Q_SIGNALS:
    // Every page of the open book is counted.
    void pagesCounted();
    // Page page is the current page.
    void pageChanged(int page);
    // The view shows page page (0: the reader's place, its number not known yet).
    void pageShown(int page);

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createPanes();
    void createBars();
    void createRecentFiles();
    void connectCommands();
    void connectSession();
    CommandState commandState() const;
    void showCounter();
    void entryChosen(QTreeWidgetItem *node, QTreeWidgetItem *previous);
    void rememberRecentFile(const QString &path);
    // Says that the open book's file changed under it, and offers to open it again.
    void bookFileChanged(const QString &path, bool stillThere, const QString &entry,
                         const QString &message);
    // Offers to take a recent file that is gone off the list.
    void forgetMissingRecentFile(const QString &path);
    void openFromDialog();
    void find();
    void findNext();
    // Finds text from the reader's place on (see the find commands) and shows the match on
    // its page, or says in the status line that there is none. selectedText: the text
    // selected on the page on show is looked for instead, when there is one.
    void findFromHere(const QString &text, bool selectedText);
    void createSearchPanel();
    void createBottomRow();
    // Shows the find bar while it is open, else the status line unless the reader hid it.
    void placeBottomRow();
    void setStatusLineShown(bool shown);
    void showSearchPanel();
    // Says text in the status line for a while.
    void showStatus(const QString &text);
    // Adds a bookmark at the reader's place and says so in the status line.
    void bookmarkHere();
    void placeStatus();
    // Selects the contents entry that the page on show is in.
    void followReading(int page);
    void copySelection();
    void saveAsPdfFromDialog();
    // The Print command: the print dialog, then the document on the printer chosen; without a
    // printer installed, says so and offers to save it as a PDF.
    void printFromDialog();
    void toggleContents();
    void toggleFullScreen();
    void showHelp();
    void showTextSettings();
    // Lays the text settings and the zoom kept from the last run over the first book, and
    // readies the pause after which a change in the dialog is laid over the book.
    void restoreTextSettings();
    // Lays the theme and the text settings over every book as one style sheet.
    void applyUserStyle();
    void setZoom(float zoom);
    void saveWindowState() const;
    // Where the window is when neither maximised nor full screen: the frame's corner and the
    // size inside the frame.
    QRect normalPlace() const;
    // The window's place from the keys older versions kept (the frame's corner, the size
    // inside the frame), for a store without the saved geometry.
    void restoreOlderWindowState();
    // Maximises the window once it is on screen.
    void maximizeOnceShown();
    // The maximised state asked for has come (or will not): runs what waited for it.
    void placed();
    void placeFullScreenCounter();
    // The window's own colours follow the theme: dark for Night, the desktop's otherwise.
    void applyWindowTheme();

    ReadingSession *m_session = nullptr;
    CommandTable *m_commands = nullptr;
    ContentsPane *m_contents = nullptr;
    PageNumberBox *m_counter = nullptr;
    PageInputRouter *m_router = nullptr;
    TadpMRU *m_recentFiles = nullptr;
    BookmarksMenu *m_bookmarks = nullptr;
    SearchPanel *m_searchPanel = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_bottomRow = nullptr;
    FindBar *m_findBar = nullptr;
    StatusLine *m_statusLine = nullptr;
    QAction *m_statusLineAction = nullptr;
    bool m_statusLineShown = true;
    QTimer m_statusTimer;

    QToolBar *tlbTop = nullptr;
    QSplitter *Splitter1 = nullptr;
    ViewerPanel *pnlViewer = nullptr;
    QScrollBar *scbViewer = nullptr;
    TBrowser *wb = nullptr;
    QMenu *RecentlyopenedePubfiles1 = nullptr;
    QAction *ExitFullScreen = nullptr;
    QToolButton *btnExitFullScreen = nullptr;
    QLabel *m_fullScreenCounter = nullptr; // the counter over the page in full screen
    QPointer<QDialog> m_help;
    QPointer<TextSettingsDialog> m_textSettingsDialog;
    Theme m_theme = Theme::Book;
    TextSettings m_textSettings;
    QTimer m_textSettingsTimer; // a burst of changes (a held arrow) counts the pages once

    QString m_openDialogFolder;
    std::function<QString(const QString &)> m_openDialogHook;
    std::function<QString()> m_saveDialogHook;
    std::function<bool()> m_printersHook;
    std::function<bool(QPrinter &)> m_printDialogHook;
    bool m_fullScreen = false;
    QByteArray m_geometryBeforeFullScreen; // saveGeometry() as full screen began
    QRect m_normalGeometry; // the frame's corner and the size inside it, before full screen
    bool m_maximizedBeforeFullScreen = false;
    // Waiting for the maximised state asked of the window manager (see whenPlaced).
    bool m_placing = false;
    std::vector<std::function<void()>> m_whenPlaced;
    QElapsedTimer m_sinceViewResized;
    bool m_remembersState = false; // keeps its size and place when it closes
    bool m_opening = false;        // an open is under way: a second one is refused
    int m_contentsWidth = 225;
};

// The address Help > Website opens (a setting).
QString HomePageAddress();

} // namespace vornelle
