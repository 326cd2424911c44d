// The rules that turn what a driver enumerates into listed modes, and a
// requested rate into the frame interval to ask for. Pure functions over
// plain values, so that they are tested without a driver.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace uvc::v4l2 {

// Seconds per frame, as V4L2 gives frame intervals.
struct Fraction {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};

// Frames per second of an interval; 0 for an interval of zero length or
// without a denominator.
double rate_of(Fraction interval) noexcept;

// One discrete interval (fastest == slowest) or a stepwise/continuous range.
struct IntervalRange {
    Fraction fastest;  // the shortest interval
    Fraction slowest;  // the longest interval
};

// The range between the two intervals a driver gives as a range's ends (for
// a discrete interval, the same one twice), the shorter as fastest whichever
// order they come in. None when an end is of zero length or has no
// denominator: such an interval names no rate.
std::optional<IntervalRange> interval_range(Fraction one_end, Fraction other_end) noexcept;

// The whole rate a range is listed with: its fastest rate, rounded to the
// nearest whole number so that a listed mode can always be started.
uint32_t listed_rate(const IntervalRange& range) noexcept;

// The interval to ask the driver for: among discrete intervals the one
// closest to fps within half a frame per second (the first on a tie); within
// a range that covers fps (with the same tolerance), 1/fps clamped to the
// range. None when nothing covers fps.
std::optional<Fraction> choose_interval(const std::vector<IntervalRange>& ranges,
                                        uint32_t fps) noexcept;

// A stepwise or continuous (step 1) frame-size range.
struct SizeRange {
    uint32_t min_width = 0, max_width = 0, step_width = 1;
    uint32_t min_height = 0, max_height = 0, step_height = 1;
};

using Size = std::pair<uint32_t, uint32_t>;

// Whether the range holds exactly this size.
bool holds_size(const SizeRange& range, Size size) noexcept;

// The sizes listed for a range: its smallest size, the common camera sizes
// (QQVGA to 4K) that the range holds, and its largest size, in increasing
// order without repeats.
std::vector<Size> listed_sizes(const SizeRange& range);

}  // namespace uvc::v4l2
