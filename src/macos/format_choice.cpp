#include "macos/format_choice.h"

#include <limits>
#include <optional>

#include "macos/format_tables.h"
#include "model/frame_rate.h"

namespace uvc {

namespace {

// A frame rate as a whole number: truncated toward zero, 0 for NaN or
// negative rates, saturated at the largest 32-bit value.
uint32_t whole_frame_rate(double rate) noexcept {
    if (!(rate > 0.0)) return 0;
    if (rate >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rate);
}

// A range listed as 29 (29.97 truncated) must start when asked for 29, which
// lies outside its tolerance.
bool range_serves(double min_rate, double max_rate, uint32_t fps) noexcept {
    return serves_rate(min_rate, max_rate, static_cast<double>(fps)) ||
           (max_rate > 0.0 && whole_frame_rate(max_rate) == fps);
}

}  // namespace

FormatChoice choose_format(const platform::Camera& camera, const CaptureMode& mode) {
    FormatChoice chosen;
    double best_width = std::numeric_limits<double>::max();
    for (const auto& format : platform::camera_formats(camera)) {
        const platform::Dimensions size = platform::format_dimensions(*format);
        if (static_cast<uint32_t>(size.width) != mode.width ||
            static_cast<uint32_t>(size.height) != mode.height)
            continue;
        if (!subtype_matches(mode.format, platform::format_media_subtype(*format))) continue;
        for (const auto& range : platform::format_frame_rate_ranges(*format)) {
            const double min_rate = platform::range_min_frame_rate(*range);
            const double max_rate = platform::range_max_frame_rate(*range);
            if (!range_serves(min_rate, max_rate, mode.fps)) continue;
            const double range_width = max_rate - min_rate;
            if (range_width < best_width) {
                best_width = range_width;
                chosen = {format, range};
            }
        }
    }
    return chosen;
}

std::vector<FormatInfo> supported_formats(const platform::Camera& camera) {
    std::vector<FormatInfo> result;
    for (const auto& format : platform::camera_formats(camera)) {
        const platform::Dimensions size = platform::format_dimensions(*format);
        const std::optional<Format> mapped =
            format_for_subtype(platform::format_media_subtype(*format));
        if (!mapped) continue;
        for (const auto& range : platform::format_frame_rate_ranges(*format)) {
            result.push_back({static_cast<uint32_t>(size.width),
                              static_cast<uint32_t>(size.height),
                              whole_frame_rate(platform::range_max_frame_rate(*range)),
                              *mapped});
        }
    }
    return result;
}

}  // namespace uvc
