#include "Browser.h"
#include "EpubFixture.h"
#include "EpubScheme.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "PageTableCache.h"
#include "ReadingSession.h"
#include "ShownPage.h"
#include "TextSettingsDialog.h"

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineView>

using namespace vornelle;
using namespace vornelle::test;

namespace {
const bool kSchemeRegistered = (RegisterEpubScheme(), true);
const QString kSample = QStringLiteral(VORNELLE_SAMPLE_BOOK);
constexpr int kTextPage = 5; // a page of the sample book with nothing but running text

QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"Vornelle"_qs, u"Vornelle"_qs);
}

// The first character shown whole at the top of the page, kept in the page to be found again;
// returns the text from it on.
const QString kMarkFirstCharacter = QStringLiteral(R"JS((function () {
  var b = document.body, z = parseFloat(b.style.zoom) > 0 ? parseFloat(b.style.zoom) : 1;
  var walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT), range = document.createRange();
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    range.selectNodeContents(n);
    if (!/\S/.test(n.data) || range.getBoundingClientRect().bottom * z < 0) continue;
    for (var i = 0; i < n.data.length; ++i) {
      if (/\s/.test(n.data[i])) continue;
      range.setStart(n, i);
      range.setEnd(n, i + 1);
      if (range.getBoundingClientRect().top * z >= -1) {
        window.__firstCharacter = { node: n, offset: i };
        return n.data.substr(i, 40);
      }
    }
  }
  return '';
})())JS");

// Where the character kept by kMarkFirstCharacter lies now, in the view's pixels.
const QString kFirstCharacterNow = QStringLiteral(R"JS((function () {
  var p = window.__firstCharacter;
  if (!p || !p.node.isConnected) return null;
  var z = parseFloat(document.body.style.zoom) > 0 ? parseFloat(document.body.style.zoom) : 1;
  var range = document.createRange();
  range.setStart(p.node, p.offset);
  range.setEnd(p.node, p.offset + 1);
  var r = range.getBoundingClientRect();
  return [r.top * z, r.bottom * z];
})())JS");

// The box of the first paragraph of plain running text in view (no class of its own), its
// font's width of "0" (a ch), the right ends of its lines and its computed style.
const QString kParagraph = QStringLiteral(R"JS((function () {
  var z = parseFloat(document.body.style.zoom) > 0 ? parseFloat(document.body.style.zoom) : 1;
  var H = document.documentElement.clientHeight;
  var all = document.querySelectorAll('p:not([class])');
  for (var k = 0; k < all.length; ++k) {
    var p = all[k], r = p.getBoundingClientRect();
    if (r.top * z < 0 || r.bottom * z > H || p.textContent.length < 300) continue;
    var style = getComputedStyle(p);
    var context = document.createElement('canvas').getContext('2d');
    context.font = style.fontStyle + ' ' + style.fontWeight + ' ' + style.fontSize + ' ' +
      style.fontFamily;
    var ends = {}, range = document.createRange(), walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      range.selectNodeContents(n);
      var rects = range.getClientRects();
      for (var i = 0; i < rects.length; ++i) {
        var line = Math.round(rects[i].top);
        ends[line] = Math.max(ends[line] || 0, rects[i].right * z);
      }
    }
    var lines = Object.keys(ends).map(Number).sort(function (a, b) { return a - b; });
    var code = document.querySelector('code');
    return { left: r.left * z, right: r.right * z, width: r.width * z,
             view: document.documentElement.clientWidth,
             ch: context.measureText('0').width * z,
             ends: lines.map(function (l) { return ends[l]; }),
             fontFamily: style.fontFamily, fontSize: parseFloat(style.fontSize),
             lineHeight: parseFloat(style.lineHeight), textAlign: style.textAlign,
             codeFamily: code ? getComputedStyle(code).fontFamily : '',
             leadAlign: document.querySelector('p.lead') ?
               getComputedStyle(document.querySelector('p.lead')).textAlign : '' };
  }
  return null;
})())JS");

// What the reader's style did to the shown document.
const QString kDocumentStyle = QStringLiteral(R"JS((function () {
  var d = document.documentElement, p = document.querySelector('p:not([class])');
  var html = getComputedStyle(d), style = getComputedStyle(p);
  return { layout: d.getAttribute('data-vornelle-layout') || '',
           padding: parseFloat(html.paddingLeft) + parseFloat(html.paddingRight),
           fontSize: parseFloat(style.fontSize), fontFamily: style.fontFamily,
           lineHeight: style.lineHeight, textAlign: style.textAlign,
           bodyMargin: parseFloat(getComputedStyle(document.body).marginLeft) };
})())JS");

// Runs of picture rows that hold dark pixels: the lines of text the picture shows.
QList<int> TextBands(const QImage &picture)
{
    QList<int> bands;
    int run = 0;
    for (int y = 0; y < picture.height(); ++y) {
        bool ink = false;
        for (int x = picture.width() / 10; x < picture.width() * 9 / 10 && !ink; ++x)
            ink = qGray(picture.pixel(x, y)) < 110;
        if (ink) {
            ++run;
        } else if (run > 0) {
            bands.append(run);
            run = 0;
        }
    }
    if (run > 0)
        bands.append(run);
    return bands;
}

int Median(QList<int> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

// View > Text settings in the real window: what the page shows, that the reader keeps the
// place, that pages are cut on the same layout, and what is kept for the next run.
class TestTextSettingsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(kSchemeRegistered);
        QStandardPaths::setTestModeEnabled(true);
        SetBoxInterceptor(
            [this](TBoxKind, const QString &, const QString &text) { m_boxes.append(text); });
    }
    void init()
    {
        m_boxes.clear();
        QSettings s = store();
        for (const QString &group : {u"Places"_qs, u"View"_qs, u"Window"_qs})
            s.remove(group);
        s.sync();
        QDir(PageTableCache().folder()).removeRecursively();
    }
    void cleanup()
    {
        m_window.reset();
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(u" | ")));
    }

    void largerTypeGivesMorePagesAndKeepsThePlace();
    void closingTheDialogAppliesAtOnce();
    void lineLengthIsLimited_data();
    void lineLengthIsLimited();
    void narrowWindowKeepsTheBooksMeasure();
    void justification_data();
    void justification();
    void typefaceAndSpacing_data();
    void typefaceAndSpacing();
    void marginsAndTheLayoutsLeftAlone();
    void settingsAreKeptForTheNextWindow();
    void zoomIsKeptForTheNextWindow();

private:
    void openWindow(const QString &book, QSize size = QSize(600, 640))
    {
        m_window = std::make_unique<MainWindow>();
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        if (!book.isEmpty()) {
            m_window->openBook(book);
            QVERIFY(m_window->waitForPages());
        }
    }
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    TextSettingsDialog *openDialog()
    {
        m_window->execute(action("actTextSettings"));
        TextSettingsDialog *dialog = m_window->textSettingsDialog();
        if (dialog && !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        return dialog;
    }
    template <typename T> T *control(TextSettingsDialog *dialog, const char *name)
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }
    // Waits until the window has laid the settings over the book and counted its pages.
    void waitForSettings(const TextSettings &settings, Theme theme = Theme::Book)
    {
        QTRY_COMPARE(m_window->textSettings(), settings);
        QTRY_COMPARE(m_window->session()->userStyle(), TextSettingsStyleSheet(settings));
        QCOMPARE(m_window->session()->themeStyle(), ThemeStyleSheet(theme));
        QVERIFY(m_window->waitForPages());
        m_window->session()->waitForView();
    }
    QVariant eval(const QString &script) { return m_window->browser()->RunScript(script); }
    ShownPage shown() { return ToShownPage(eval(ShownPageScript())); }
    QVariantMap paragraph() { return eval(kParagraph).toMap(); }
    // Shows the first page from first on that shows a whole paragraph of running text, and
    // returns that paragraph.
    QVariantMap showParagraph(int first = 1)
    {
        for (int page = first; page <= m_window->book().FPageCount; ++page) {
            m_window->showPage(page);
            const QVariantMap found = paragraph();
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    QImage viewPicture() const
    {
        QWidget *view = m_window->browser()->view();
        const QImage window = m_window->grab().toImage();
        const qreal ratio = window.devicePixelRatio();
        const QRect onWindow(view->mapTo(m_window.get(), QPoint(0, 0)), view->size());
        return window.copy(QRect(onWindow.topLeft() * ratio, onWindow.size() * ratio));
    }
    // The first page of the document whose name ends with name.
    int firstPageOf(const QString &name) const
    {
        const std::vector<TPageInfo> &pages = m_window->book().FPages;
        for (size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].href.endsWith(name))
                return int(i) + 1;
        }
        return 0;
    }
    void checkWholeLines(int from, int to)
    {
        for (int page = from; page <= to && page <= m_window->book().FPageCount; ++page) {
            m_window->showPage(page);
            const ShownPage seen = shown();
            QVERIFY2(seen.cutLines.isEmpty(),
                     qPrintable(u"page %1: %2"_qs.arg(page).arg(seen.cutLines.join(u" | "))));
        }
    }

    std::unique_ptr<MainWindow> m_window;
    QStringList m_boxes;
};

void TestTextSettingsWindow::largerTypeGivesMorePagesAndKeepsThePlace()
{
    openWindow(kSample);
    m_window->showPage(kTextPage);
    QTest::qWait(200); // the page reaches the screen
    const int pages = m_window->book().FPageCount;
    const QString firstWords = eval(kMarkFirstCharacter).toString();
    QVERIFY(!firstWords.isEmpty());
    const QList<int> bandsBefore = TextBands(viewPicture());
    QVERIFY2(bandsBefore.size() > 10, qPrintable(QString::number(bandsBefore.size())));

    // The reader steps the size up in the dialog, a press at a time: the book is counted
    // anew once, after the last press.
    TextSettingsDialog *dialog = openDialog();
    QVERIFY(dialog);
    QSignalSpy counting(m_window->session(), &ReadingSession::countingChanged);
    auto *size = control<QSpinBox>(dialog, "spnFontSize");
    for (int press = 0; press < 5; ++press) {
        QTest::keyClick(size, Qt::Key_Up);
        QTest::qWait(60);
    }
    QCOMPARE(size->value(), 150);
    TextSettings larger;
    larger.fontSize = 150;
    waitForSettings(larger);
    QTest::qWait(200);
    QCOMPARE(
        std::count_if(counting.cbegin(), counting.cend(),
                      [](const QList<QVariant> &arguments) { return arguments.at(0).toBool(); }),
        1);
    QCOMPARE(store().value(u"View/FontSize"_qs).toInt(), 150);

    // More pages, each of whole lines; the character the page began with is still on show,
    // whole, and the page on show is the one that holds the reader's place.
    const int largerPages = m_window->book().FPageCount;
    QVERIFY2(largerPages > pages, qPrintable(u"%1 -> %2"_qs.arg(pages).arg(largerPages)));
    const ShownPage page = shown();
    QVERIFY2(page.cutLines.isEmpty(), qPrintable(page.cutLines.join(u" | ")));
    const QVariantList place = eval(kFirstCharacterNow).toList();
    QCOMPARE(place.size(), 2);
    QVERIFY2(place.at(0).toDouble() >= -1 && place.at(1).toDouble() <= page.visible + 1,
             qPrintable(u"\u201c%1\u201d at %2..%3, page shows 0..%4"_qs.arg(firstWords)
                            .arg(place.at(0).toDouble())
                            .arg(place.at(1).toDouble())
                            .arg(page.visible)));
    const ReadingPlace now = m_window->session()->currentPlace();
    QCOMPARE(m_window->session()->pageOfText(now.href, now.textOffset), m_window->book().FCurrPage);

    // The picture shows it: fewer, taller lines of text.
    const QList<int> bandsAfter = TextBands(viewPicture());
    QVERIFY2(bandsAfter.size() * 10 < bandsBefore.size() * 8,
             qPrintable(u"%1 lines -> %2"_qs.arg(bandsBefore.size()).arg(bandsAfter.size())));
    QVERIFY2(Median(bandsAfter) * 10 >= Median(bandsBefore) * 13,
             qPrintable(u"%1 px -> %2"_qs.arg(Median(bandsBefore)).arg(Median(bandsAfter))));
    checkWholeLines(1, largerPages);

    // Reset: the book as it was, with the pages it had.
    QTest::mouseClick(control<QPushButton>(dialog, "btnReset"), Qt::LeftButton);
    QCOMPARE(size->value(), 100);
    waitForSettings(TextSettings());
    QCOMPARE(m_window->book().FPageCount, pages);
}

void TestTextSettingsWindow::closingTheDialogAppliesAtOnce()
{
    // A change made just before the dialog closes is not left waiting.
    openWindow(kSample);
    TextSettingsDialog *dialog = openDialog();
    QVERIFY(dialog);
    auto *justify = control<QComboBox>(dialog, "cmbJustify");
    QTest::keyClick(justify, Qt::Key_Down);
    QCOMPARE(m_window->textSettings().justification, Justification::Left);
    QVERIFY(!m_window->session()->userStyle().contains(u"text-align"_qs));
    QTest::mouseClick(control<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
    QVERIFY(m_window->session()->userStyle().contains(u"text-align: start"_qs));
    QTRY_VERIFY(!m_window->textSettingsDialog());
    QVERIFY(m_window->waitForPages());
    // The command opens it again, showing what is set.
    dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(control<QComboBox>(dialog, "cmbJustify")->currentText(), u"Left"_qs);
}

void TestTextSettingsWindow::lineLengthIsLimited_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("length");
    QTest::addColumn<float>("zoom");
    // The offscreen screen is 800 pixels wide: a window may still be wider.
    QTest::newRow("default, wide window") << QSize(1500, 600) << kDefaultLineLength << 1.0f;
    QTest::newRow("default, wide window, zoomed")
        << QSize(1500, 600) << kDefaultLineLength << 1.15f;
    QTest::newRow("40, medium window") << QSize(760, 540) << 40 << 1.0f;
}

void TestTextSettingsWindow::lineLengthIsLimited()
{
    QFETCH(QSize, window);
    QFETCH(int, length);
    QFETCH(float, zoom);
    if (length != kDefaultLineLength)
        store().setValue(u"View/LineLength"_qs, length);
    if (zoom != 1.0f)
        store().setValue(u"View/Zoom"_qs, QString::number(double(zoom)));
    openWindow(kSample, window);
    QCOMPARE(m_window->zoom(), zoom);
    const QVariantMap p = showParagraph();
    QVERIFY(!p.isEmpty());
    const double view = p.value(u"view"_qs).toDouble();
    const double width = p.value(u"width"_qs).toDouble();
    const double limit = length * p.value(u"ch"_qs).toDouble();
    QVERIFY2(view > limit + 100, "the window is not wider than the line length");
    // At most the length asked for, not much less (the book's margins are inside it), and in
    // the middle of the page.
    QVERIFY2(width <= limit * 1.03 && width >= limit * 0.8,
             qPrintable(u"column %1 px, %2 characters of %3 px"_qs.arg(width).arg(length).arg(
                 p.value(u"ch"_qs).toDouble())));
    const double left = p.value(u"left"_qs).toDouble();
    const double right = view - p.value(u"right"_qs).toDouble();
    QVERIFY2(qAbs(left - right) <= 2, qPrintable(u"%1 | %2"_qs.arg(left).arg(right)));
    checkWholeLines(1, m_window->book().FPageCount);
}

void TestTextSettingsWindow::narrowWindowKeepsTheBooksMeasure()
{
    // In a window narrower than the line length the default changes nothing: the same
    // column, the same pages as with no limit at all.
    openWindow(kSample);
    const QVariantMap limited = showParagraph();
    const int page = m_window->book().FCurrPage;
    QVERIFY(!limited.isEmpty());
    QVERIFY(limited.value(u"view"_qs).toDouble() <
            kDefaultLineLength * limited.value(u"ch"_qs).toDouble());
    const int pages = m_window->book().FPageCount;
    m_window.reset();
    store().setValue(u"View/LineLength"_qs, 0);
    QDir(PageTableCache().folder()).removeRecursively();
    openWindow(kSample);
    QVERIFY(!m_window->session()->userStyle().contains(u"ch"_qs));
    QCOMPARE(m_window->book().FPageCount, pages);
    m_window->showPage(page);
    const QVariantMap unlimited = paragraph();
    QCOMPARE(unlimited.value(u"left"_qs), limited.value(u"left"_qs));
    QCOMPARE(unlimited.value(u"width"_qs), limited.value(u"width"_qs));
}

void TestTextSettingsWindow::justification_data()
{
    QTest::addColumn<int>("index"); // in cmbJustify
    QTest::addColumn<bool>("flush");
    // The sample book justifies its paragraphs itself.
    QTest::newRow("book's own") << 0 << true;
    QTest::newRow("left") << 1 << false;
    QTest::newRow("justified") << 2 << true;
}

void TestTextSettingsWindow::justification()
{
    QFETCH(int, index);
    QFETCH(bool, flush);
    openWindow(kSample);
    TextSettingsDialog *dialog = openDialog();
    QVERIFY(dialog);
    control<QComboBox>(dialog, "cmbJustify")->setCurrentIndex(index);
    waitForSettings(dialog->settings());
    // The first page of a chapter: its lead paragraph, centred by a class of its own, and
    // plain paragraphs after it.
    m_window->showPage(firstPageOf(u"ch1.xhtml"_qs));
    const QVariantMap p = paragraph();
    QVERIFY(!p.isEmpty());
    const QVariantList ends = p.value(u"ends"_qs).toList();
    QVERIFY(ends.size() >= 3);
    double low = 1e9, high = -1e9;
    for (qsizetype i = 0; i + 1 < ends.size(); ++i) { // the last line is never stretched
        low = qMin(low, ends.at(i).toDouble());
        high = qMax(high, ends.at(i).toDouble());
    }
    if (flush)
        QVERIFY2(high - low <= 1.5, qPrintable(u"lines end %1..%2"_qs.arg(low).arg(high)));
    else
        QVERIFY2(high - low >= 8, qPrintable(u"lines end %1..%2"_qs.arg(low).arg(high)));
    QCOMPARE(p.value(u"leadAlign"_qs).toString(), u"center"_qs);
    QCOMPARE(m_window->book().FCurrPage, firstPageOf(u"ch1.xhtml"_qs));
}

void TestTextSettingsWindow::typefaceAndSpacing_data()
{
    QTest::addColumn<QString>("font");   // as kept in the store
    QTest::addColumn<QString>("family"); // as the page computes it
    QTest::addColumn<QString>("spacing");
    QTest::newRow("serif, 1.2") << u"serif"_qs << u"serif"_qs << u"1.2"_qs;
    QTest::newRow("sans, 2.0") << u"sans"_qs << u"sans-serif"_qs << u"2.0"_qs;
    QTest::newRow("installed family")
        << u"DejaVu Sans Mono"_qs << u"\"DejaVu Sans Mono\""_qs << u"book"_qs;
    // A name that tries to end the rule and hide the text is one name, of no font.
    QTest::newRow("name with quotes")
        << u"A\"; } body { display: none } p { x: \""_qs
        << u"\"A\\\"; } body { display: none } p { x: \\\"\""_qs << u"1.5"_qs;
}

void TestTextSettingsWindow::typefaceAndSpacing()
{
    QFETCH(QString, font);
    QFETCH(QString, family);
    QFETCH(QString, spacing);
    store().setValue(u"View/Font"_qs, font);
    store().setValue(u"View/LineSpacing"_qs, spacing);
    openWindow(kSample);
    m_window->showPage(firstPageOf(u"ch1.xhtml"_qs));
    const QVariantMap p = paragraph();
    QVERIFY(!p.isEmpty());
    QCOMPARE(p.value(u"fontFamily"_qs).toString(), family);
    const double size = p.value(u"fontSize"_qs).toDouble();
    const double lineHeight = p.value(u"lineHeight"_qs).toDouble();
    if (spacing == u"book")
        QCOMPARE(lineHeight, qRound(size * 1.45 * 100) / 100.0); // the book's own 1.45
    else
        QVERIFY2(qAbs(lineHeight - size * spacing.toDouble()) < 0.05,
                 qPrintable(u"%1 px for %2 px type"_qs.arg(lineHeight).arg(size)));
    // Code keeps its own face.
    QVERIFY2(p.value(u"codeFamily"_qs).toString().contains(u"monospace"_qs),
             qPrintable(p.value(u"codeFamily"_qs).toString()));
    QVERIFY(shown().lineCount > 5);
    // The dialog shows the family chosen.
    TextSettingsDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->settings(), m_window->textSettings());
    checkWholeLines(1, m_window->book().FPageCount);
}

void TestTextSettingsWindow::marginsAndTheLayoutsLeftAlone()
{
    // Horizontal text takes every setting; vertical text the type but not the page's shape;
    // a page of fixed size nothing at all.
    QByteArray text;
    for (int i = 0; i < 30; ++i)
        text += "<p>Line " + QByteArray::number(i) +
                " of text that runs on for a while, long enough to fill a line or two.</p>";
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\"";
    EpubFixture fixture;
    fixture.add(
        u"OEBPS/content.opf"_qs,
        Opf("<dc:title>Layouts</dc:title><dc:language>en</dc:language>"
            "<dc:identifier id=\"id\">layouts</dc:identifier>",
            Item("f", "flow.xhtml") + Item("v", "vertical.xhtml") + Item("x", "fixed.xhtml"),
            "<spine><itemref idref=\"f\"/><itemref idref=\"v\"/>"
            "<itemref idref=\"x\"/></spine>"));
    fixture.add(u"OEBPS/flow.xhtml"_qs, Xhtml(text));
    fixture.add(u"OEBPS/vertical.xhtml"_qs,
                head + " style=\"writing-mode: vertical-rl\"><head><title>v</title></head><body>" +
                    text + "</body></html>");
    fixture.add(u"OEBPS/fixed.xhtml"_qs,
                head + "><head><title>x</title>"
                       "<meta name=\"viewport\" content=\"width=500, height=700\"/></head>"
                       "<body style=\"width: 500px; height: 700px; margin: 0\">"
                       "<p style=\"position: absolute; left: 20px; top: 20px\">Fixed</p>"
                       "</body></html>");
    const QString book = fixture.save();
    QVERIFY(!book.isEmpty());
    TextSettings settings;
    settings.font = FontChoice::Sans;
    settings.fontSize = 150;
    settings.lineSpacing = 20;
    settings.margins = 60;
    settings.lineLength = 30;
    settings.justification = Justification::Justify;
    {
        QSettings s = store();
        WriteTextSettings(s, settings);
    }
    openWindow(book);
    QCOMPARE(m_window->textSettings(), settings);

    struct Expected
    {
        const char *document;
        const char *layout;
        bool type;  // font, size, spacing, alignment
        bool shape; // margins and line length
    };
    for (const Expected &e : {Expected{"flow.xhtml", "flow", true, true},
                              Expected{"vertical.xhtml", "vertical", true, false},
                              Expected{"fixed.xhtml", "fixed", false, false}}) {
        const int page = firstPageOf(QLatin1String(e.document));
        QVERIFY2(page > 0, e.document);
        m_window->showPage(page);
        const QVariantMap style = eval(kDocumentStyle).toMap();
        QCOMPARE(style.value(u"layout"_qs).toString(), QLatin1String(e.layout));
        QCOMPARE(style.value(u"fontSize"_qs).toDouble(), e.type ? 24.0 : 16.0);
        QCOMPARE(style.value(u"fontFamily"_qs).toString() == u"sans-serif", e.type);
        QCOMPARE(style.value(u"lineHeight"_qs).toString() == u"48px", e.type);
        QCOMPARE(style.value(u"textAlign"_qs).toString() == u"justify", e.type);
        // 30 characters of 24-pixel type are narrower than the window: the line length,
        // not the margins, sets the padding.
        const double padding = style.value(u"padding"_qs).toDouble();
        QVERIFY2(e.shape ? padding > 2 * 60 : padding == 0,
                 qPrintable(u"%1: %2"_qs.arg(QLatin1String(e.document)).arg(padding)));
        QCOMPARE(style.value(u"bodyMargin"_qs).toDouble() == 0, e.shape || !e.type);
        QVERIFY2(shown().cutLines.isEmpty(), e.document);
    }
}

void TestTextSettingsWindow::settingsAreKeptForTheNextWindow()
{
    // Set in the dialog before any book is open, with a theme.
    openWindow(QString());
    action("actThemeSepia")->trigger();
    TextSettingsDialog *dialog = openDialog();
    QVERIFY(dialog);
    control<QComboBox>(dialog, "cmbFontFamily")->setCurrentIndex(2); // sans-serif
    control<QSpinBox>(dialog, "spnFontSize")->setValue(120);
    auto *spacing = control<QComboBox>(dialog, "cmbLineSpacing");
    spacing->setCurrentIndex(spacing->findText(QLocale().toString(1.8, 'f', 1)));
    control<QSpinBox>(dialog, "spnMargins")->setValue(20);
    control<QSpinBox>(dialog, "spnLineLength")->setValue(50);
    control<QComboBox>(dialog, "cmbJustify")->setCurrentIndex(1);
    TextSettings expected;
    expected.font = FontChoice::Sans;
    expected.fontSize = 120;
    expected.lineSpacing = 18;
    expected.margins = 20;
    expected.lineLength = 50;
    expected.justification = Justification::Left;
    waitForSettings(expected, Theme::Sepia);
    const QString style = m_window->session()->userStyle();
    QVERIFY(m_window->session()->themeStyle().contains(u"#f4ecd8"_qs)); // the theme stays

    // A new window starts with all of it, and counts its first book with it.
    m_window.reset();
    openWindow(QString());
    QCOMPARE(m_window->textSettings(), expected);
    QCOMPARE(m_window->session()->userStyle(), style);
    QVERIFY(m_window->session()->themeStyle().contains(u"#f4ecd8"_qs));
    dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(control<QSpinBox>(dialog, "spnMargins")->value(), 20);
    QCOMPARE(control<QSpinBox>(dialog, "spnLineLength")->text(), u"50 characters"_qs);
    QCOMPARE(dialog->settings(), expected);
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    m_window->showPage(kTextPage);
    QCOMPARE(eval(kDocumentStyle).toMap().value(u"fontSize"_qs).toDouble(), 16 * 1.2);

    // Reset keeps the defaults, which the store then holds.
    QTest::mouseClick(control<QPushButton>(dialog, "btnReset"), Qt::LeftButton);
    QCOMPARE(control<QSpinBox>(dialog, "spnMargins")->text(), u"Book's own"_qs);
    waitForSettings(TextSettings(), Theme::Sepia);
    QSettings s = store();
    QCOMPARE(ReadTextSettings(s), TextSettings());
}

void TestTextSettingsWindow::zoomIsKeptForTheNextWindow()
{
    openWindow(kSample);
    QVERIFY(m_window->execute(action("actZoomIn")));
    QVERIFY(m_window->execute(action("actZoomIn")));
    QVERIFY(m_window->waitForPages());
    const float zoom = m_window->zoom();
    QVERIFY(zoom > 1.3f);
    const int pages = m_window->book().FPageCount;
    const QString kept = store().value(u"View/Zoom"_qs).toString();
    QCOMPARE(kept.toFloat(), zoom);

    // The next window has it before any book is open, and lays its first book out with it.
    m_window.reset();
    QDir(PageTableCache().folder()).removeRecursively();
    openWindow(QString());
    QCOMPARE(m_window->zoom(), zoom);
    m_window->openBook(kSample);
    QVERIFY(m_window->waitForPages());
    QCOMPARE(eval(u"document.body.style.zoom"_qs).toString(), kept);
    QCOMPARE(m_window->book().FPageCount, pages);
    QVERIFY(!m_window->pagesFromCache());
    QVERIFY(m_window->execute(action("actZoomReset")));
    QVERIFY(m_window->waitForPages());
    QCOMPARE(store().value(u"View/Zoom"_qs).toString(), u"1"_qs);

    // A factor no zoom has is the book's own size.
    m_window.reset();
    store().setValue(u"View/Zoom"_qs, u"40"_qs);
    openWindow(kSample);
    QCOMPARE(m_window->zoom(), 1.0f);
}

QTEST_MAIN(TestTextSettingsWindow)
#include "tst_textsettings_window.moc"
