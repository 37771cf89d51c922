/*
 * A request starts a one-shot timer whose timeout trims glibc's heap; with other C libraries the
 * timeout does nothing.
 */
#include "HeapTrimmer.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vornelle {

namespace {
constexpr int kIntervalMs = 2000;
} // namespace

HeapTrimmer::HeapTrimmer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [] {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

void HeapTrimmer::request()
{
    // Starting a running timer restarts its wait, so requests less than 2000 ms apart would keep
    // putting the trim off.
    if (!m_timer.isActive())
        m_timer.start();
}

} // namespace vornelle
