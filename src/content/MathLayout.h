#pragma once

#include <functional>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <utility>

namespace vornelle {

class TBrowser;

// Formulas (MathML) laid out as mathematics where the browser engine does not do it itself
// (Chromium before 109 shows a formula as its bare text, a matrix as rows of numbers): the
// bundled MathJax turns each <math> into a picture (SVG) in the program's own script world,
// never as a script of the book's, and never loading anything.
//
// The picture lives in the shadow tree of an element put where the formula was, and the
// formula itself moves inside that element, where it is kept but not shown: the document's
// Text nodes stay the same, in the same order, so that text offsets (search, bookmarks, page
// starts) count exactly as in the book's source; the picture adds none of its own.

// Whether formulas are laid out: yes, unless the environment variable VORNELLE_MATH_LAYOUT is
// "0" (for benchmarks that measure what the layout costs). Load hooks read it when they are
// made.
bool MathLayoutEnabled();

// What the formula layout adds to the version of the engine that lays pages out (a page
// table counted with it is not one counted without): " MathJax 3.2.2", or nothing when
// formulas are not laid out.
QString MathLayoutVersion();

// The script that tells whether the loaded document wants its formulas laid out: it has
// MathML under its body and the engine lays none out itself. Cheap: the MathJax source is
// only ever parsed in documents for which this says true.
QString MathProbeScript();

// The script that sets MathJax up in the page (its settings and its source, from the
// program's resources), unless it is there already. Returns whether it is.
QString MathJaxSetupScript();

// The scripts below answer how far the layout got: { state: "done" | "working" | "waiting"
// | "failed", total, laidOut, failed, reused } ("waiting": MathJax has not started yet).

// The script that finds the document's formulas (once) and tells the key of its layout and
// the source of each formula not laid out yet: { ..., key, todo: [[index, source], ...] }.
QString MathCollectScript();

// The script that puts pictures made before (by MathLayoutStepScript, for the same key) in
// place of the formulas at the given indexes, without MathJax; css is MathJax's style sheet.
QString MathReuseScript(const QString &css, const QList<std::pair<int, QString>> &pictures);

// The script that lays out the document's formulas, each in turn, for at most sliceMs, and
// also answers the pictures it made ({ ..., made: [[source, picture], ...], css }: an empty
// picture for a formula MathJax could not read; css the first time).
QString MathLayoutStepScript(int sliceMs);

// Lays out the formulas of the document loaded in a browser, a slice at a time (so that the
// page never stops answering for long), within a deadline. On a timeout or a failure the
// document stays as far as it was laid out, and the reader goes on with it. The pictures
// MathJax makes are kept for the run of the program: a view that shows formulas laid out
// before for the same layout (the reader's view after the counting view, a document shown
// again) puts them in place without MathJax. A document whose layout ran out of time is laid
// out no further in the other views with the same layout, so that they show it as it was
// counted.
class MathLayout final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        NotNeeded, // no formulas, or the engine lays them out itself
        Done,
        TimedOut,
        Failed
    };

    // How long one document may take (a chapter of about 500 formulas takes 2 to 5 s on a
    // busy two-core machine); within the time the browser waits for a document's
    // preparation (TBrowser::kPreparationTimeoutMs).
    static constexpr int kDeadlineMs = 20000;

    explicit MathLayout(TBrowser &browser, QObject *parent = nullptr);

    // Lays out the loaded document's formulas, then calls done from the event loop. A run
    // that is under way is dropped (its done is never called).
    void run(std::function<void(Outcome)> done);
    // Drops the run under way.
    void cancel();

    void setDeadline(int ms) { m_deadlineMs = ms; }

private:
    // Runs script in the page; answer gets its value from the event loop, unless the run
    // was dropped meanwhile.
    void ask(quint64 ticket, const QString &script, std::function<void(const QVariant &)> answer);
    void probe(quint64 ticket);
    void onCollected(quint64 ticket, const QVariant &answer);
    void startMathJax(quint64 ticket);
    void step(quint64 ticket);
    void onStep(quint64 ticket, const QVariant &answer);
    // Keeps the pictures a step made, for the next view that shows the same formulas.
    static void keepPictures(const QString &layoutKey, const QVariantMap &answer);
    // Calls f from the event loop, unless the run was dropped meanwhile.
    void later(quint64 ticket, std::function<void()> f);
    void finish(Outcome outcome);

    TBrowser &m_browser;
    std::function<void(Outcome)> m_done;
    quint64 m_ticket = 0;
    int m_deadlineMs = kDeadlineMs;
    QTimer m_deadline;
    QTimer m_retry;
    QElapsedTimer m_clock;
    QString m_layoutKey;
};

} // namespace vornelle
