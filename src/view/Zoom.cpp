/*
 * Computes the next zoom factor and compares factors with the limits, keeping no state: the
 * current zoom is passed in.
 */
#include "Zoom.h"

#include <cmath>

namespace vornelle {

namespace {
// -1, 0 or 1; values within 1e-16 of each other count as equal.
int compare(long double a, long double b)
{
    constexpr long double tolerance = 1e-16L;
    if (std::fabs(a - b) <= tolerance)
        return 0;
    return a < b ? -1 : 1;
}
} // namespace

float NextZoom(float zoom, float step)
{
    const long double product = static_cast<long double>(zoom) * static_cast<long double>(step);
    // Zooming in from 1.15 gives about 1322.4999, hence 1.322, since 1.15f lies just below 1.15.
    float result = float(std::nearbyintl(product * 1000.0L) * 0.001L);
    if (result > kZoomMax)
        result = kZoomMax;
    // Zooming out from 0.1 gives 0.087, raised here to kZoomMin.
    if (static_cast<long double>(result) < 0.1L)
        result = kZoomMin;
    return result;
}

bool CanZoomIn(float zoom)
{
    return compare(zoom, 5.0L) < 0;
}

bool CanZoomOut(float zoom)
{
    return compare(zoom, 0.1L) > 0;
}

} // namespace vornelle
