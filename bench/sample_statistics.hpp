// The figures the benchmarks take of their samples: the median of rounds
// (the upper one for an even count) and a percentile by nearest rank.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ov_bench {

inline double median(std::vector<double> values) {
    std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
    return values[values.size() / 2];
}

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace ov_bench
