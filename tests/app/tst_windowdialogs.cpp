#include "Browser.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "StatusLine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace vornelle;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

// What a reader cannot read whole in a widget on show: a label or a button narrower or
// lower than its text needs, a one-line field whose text runs past its edge.
QStringList clippedTexts(const QWidget *dialog)
{
    QStringList clipped;
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(dialog) || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        const QSize room = label->contentsRect().size();
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height() + 1
                              : label->sizeHint().width() <= label->width() + 1 &&
                                    label->fontMetrics().height() <= room.height() + 1;
        if (!fits)
            clipped << u"label \u201c%1\u201d (%2\u00d7%3)"_qs.arg(label->text().left(60))
                           .arg(label->width())
                           .arg(label->height());
    }
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(dialog) || button->text().isEmpty())
            continue;
        if (button->sizeHint().width() > button->width() + 1)
            clipped << u"button \u201c%1\u201d"_qs.arg(button->text());
    }
    for (const QLineEdit *field : dialog->findChildren<QLineEdit *>()) {
        if (!field->isVisibleTo(dialog) || !field->isReadOnly() || field->text().isEmpty())
            continue;
        const int room = field->contentsRect().width() - 8; // the frame's text margins
        if (field->fontMetrics().horizontalAdvance(field->text()) > room)
            clipped << u"field \u201c%1\u201d"_qs.arg(field->text().left(60));
    }
    return clipped;
}
} // namespace

// Every dialog of the window as a reader meets it, on a real display under a window manager:
// whole texts (nothing cut at a widget's edge), on the screen, closing with Esc. With
// VORNELLE_SCREENSHOTS set to a folder, a picture of each is kept there, and one of the window
// with its status line, to be looked at.
class TestWindowDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display with a window manager (with-window-manager.sh)");
        QSettings s = store();
        s.remove(u"Window"_qs);
        s.remove(u"View"_qs);
        s.sync();
        m_window = std::make_unique<MainWindow>();
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(m_window->openBook(kSample));
        QVERIFY(m_window->waitForPages());
        m_window->showPage(3);
        m_shots = qEnvironmentVariable("VORNELLE_SCREENSHOTS");
        if (!m_shots.isEmpty())
            QDir().mkpath(m_shots);
    }
    void cleanupTestCase() { m_window.reset(); }

    void dialogShowsItsTextsWhole_data();
    void dialogShowsItsTextsWhole();
    void statusLineUnderThePage();

private:
    void keep(const QImage &image, const QString &name)
    {
        if (!m_shots.isEmpty())
            QVERIFY(image.save(QDir(m_shots).filePath(name + u".png"_qs)));
    }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
    QString m_shots;
};

void TestWindowDialogs::dialogShowsItsTextsWhole_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("properties") << u"actProperties"_qs;
    QTest::newRow("help") << u"actHelp"_qs;
    QTest::newRow("about") << u"About1"_qs;
    QTest::newRow("text settings") << u"actTextSettings"_qs;
    QTest::newRow("edit bookmarks") << u"actEditBookmarks"_qs;
    QTest::newRow("open") << u"actOpen"_qs;
}

void TestWindowDialogs::dialogShowsItsTextsWhole()
{
    QFETCH(QString, action);
    auto *command = m_window->findChild<QAction *>(action);
    QVERIFY(command);
    const QList<QWidget *> before = QApplication::topLevelWidgets();
    // Modal dialogs run their own loop: they are looked at and closed from a timer.
    QPointer<QWidget> dialog;
    QStringList clipped;
    QRect frame;
    bool closedByEsc = false;
    bool looked = false;
    QTimer poll;
    poll.setInterval(50);
    int waited = 0;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!dialog) {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!before.contains(w) && w->isVisible() && qobject_cast<QDialog *>(w))
                    dialog = w;
            }
            if (!dialog && ++waited < 200)
                return;
            if (!dialog) {
                poll.stop();
                return;
            }
        }
        if (!dialog->windowHandle() || !dialog->windowHandle()->isExposed())
            return;
        poll.stop();
        looked = true;
        QTest::qWait(300); // the window manager's frame, and a layout that settles
        clipped = clippedTexts(dialog);
        frame = dialog->frameGeometry();
        keep(dialog->grab().toImage(), action);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        closedByEsc = !dialog || !dialog->isVisible();
        if (dialog && dialog->isVisible())
            dialog->close();
    });
    poll.start();
    command->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!poll.isActive(), 15000);
    QVERIFY2(looked, qPrintable(u"no dialog came for "_qs + action));
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u"; "_qs)));
    QVERIFY2(QGuiApplication::primaryScreen()->availableGeometry().contains(frame),
             qPrintable(u"%1,%2 %3\u00d7%4"_qs.arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())));
    QVERIFY(closedByEsc);
    QVERIFY(m_boxes.isEmpty());
}

void TestWindowDialogs::statusLineUnderThePage()
{
    StatusLine *line = m_window->statusLine();
    QVERIFY(line->isVisible());
    m_window->showPage(4);
    QTest::qWait(300);
    // Under the page, as wide as it, and nothing in it cut.
    const QRect view = m_window->browser()->view()->geometry();
    const QRect row(line->mapTo(m_window.get(), QPoint(0, 0)), line->size());
    const QRect page(m_window->browser()->view()->mapTo(m_window.get(), QPoint(0, 0)), view.size());
    QVERIFY(row.top() >= page.bottom());
    QVERIFY(clippedTexts(line).isEmpty());
    keep(m_window->grab().toImage(), u"status-line"_qs);
}

QTEST_MAIN(TestWindowDialogs)
#include "tst_windowdialogs.moc"
