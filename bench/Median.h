// The median of timings or samples: what the benchmarks report on a shared, noisy machine.
#pragma once

#include <algorithm>
#include <vector>

namespace vornelle::bench {

// 0 for no values; the mean of the two middle ones for an even count.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace vornelle::bench
