#pragma once

#include <QObject>
#include <QTimer>

namespace vornelle {

// Gives the memory the C library keeps after it was freed back to the system, a moment after
// the reader drew something: at most once every couple of seconds while pages are turned,
// never while the reader is idle.
//
// Each page the view shows is drawn into a picture of the view's whole size, over a megabyte,
// that lives a moment. glibc serves such blocks from its main heap once it has freed a few (it
// raises the size from which a block gets a mapping of its own), and the heap, split by the
// small blocks that live between them, keeps what they freed: where the display is drawn in
// software (no graphics card, a virtual machine, Xvfb) the reader grew by about 0.3 MiB with
// every page turned. A trim hands those pages back. Giving every large block a mapping of its
// own would as well, but then every frame faults in fresh memory, and turns took 1.4 times as
// long.
class HeapTrimmer final : public QObject
{
public:
    explicit HeapTrimmer(QObject *parent = nullptr);

    // Something was drawn: the heap is trimmed once the interval is over, once for every
    // request within it.
    void request();

private:
    QTimer m_timer;
};

} // namespace vornelle
