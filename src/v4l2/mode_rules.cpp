#include "v4l2/mode_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "model/frame_rate.h"

namespace uvc::v4l2 {

namespace {

constexpr std::array<Size, 14> kCommonSizes{{
    {160, 120}, {320, 180}, {320, 240}, {352, 288}, {640, 360}, {640, 480}, {800, 600},
    {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080}, {2560, 1440},
    {3840, 2160},
}};

bool on_grid(uint32_t value, uint32_t min, uint32_t max, uint32_t step) noexcept {
    if (value < min || value > max) return false;
    return step == 0 || (value - min) % step == 0;
}

}  // namespace

double rate_of(Fraction interval) noexcept {
    if (interval.numerator == 0 || interval.denominator == 0) return 0.0;
    return static_cast<double>(interval.denominator) / interval.numerator;
}

std::optional<IntervalRange> interval_range(Fraction one_end, Fraction other_end) noexcept {
    if (rate_of(one_end) == 0.0 || rate_of(other_end) == 0.0) return std::nullopt;
    if (rate_of(one_end) < rate_of(other_end)) return IntervalRange{other_end, one_end};
    return IntervalRange{one_end, other_end};
}

uint32_t listed_rate(const IntervalRange& range) noexcept {
    const double rate = std::round(rate_of(range.fastest));
    if (rate >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rate);
}

std::optional<Fraction> choose_interval(const std::vector<IntervalRange>& ranges,
                                        uint32_t fps) noexcept {
    const double target = fps;
    std::optional<Fraction> chosen;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const IntervalRange& range : ranges) {
        const double fastest = rate_of(range.fastest);
        const double slowest = rate_of(range.slowest);
        if (fastest <= 0.0 || slowest <= 0.0) continue;
        if (!serves_rate(slowest, fastest, target)) continue;
        const double exact = std::clamp(target, slowest, fastest);
        const double distance = std::abs(exact - target);
        if (distance >= best_distance) continue;
        best_distance = distance;
        if (fastest == slowest)
            chosen = range.fastest;
        else if (exact == fastest)
            chosen = range.fastest;
        else if (exact == slowest)
            chosen = range.slowest;
        else
            chosen = Fraction{1, fps};
    }
    return chosen;
}

bool holds_size(const SizeRange& range, Size size) noexcept {
    return on_grid(size.first, range.min_width, range.max_width, range.step_width) &&
           on_grid(size.second, range.min_height, range.max_height, range.step_height);
}

std::vector<Size> listed_sizes(const SizeRange& range) {
    std::vector<Size> sizes{{range.min_width, range.min_height}};
    for (const Size& common : kCommonSizes)
        if (holds_size(range, common)) sizes.push_back(common);
    sizes.push_back({range.max_width, range.max_height});
    std::sort(sizes.begin(), sizes.end(), [](const Size& a, const Size& b) {
        return uint64_t{a.first} * a.second < uint64_t{b.first} * b.second ||
               (uint64_t{a.first} * a.second == uint64_t{b.first} * b.second && a < b);
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace uvc::v4l2
