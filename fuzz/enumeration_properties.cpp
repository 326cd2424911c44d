// The V4L2 enumeration rules fed by a driver that answers VIDIOC_ENUM_FMT,
// VIDIOC_ENUM_FRAMESIZES and VIDIOC_ENUM_FRAMEINTERVALS from the fuzz input:
// discrete, stepwise and continuous sizes and intervals, with any numbers
// (zeros, reversed ranges, the largest values) and any errors.
//
// The input describes the driver (see DriverModel::read); make_seeds.py
// writes drivers in the same layout.
#include <errno.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "properties.h"
#include "require.h"
#include "v4l2/enumeration.h"
#include "v4l2/mode_rules.h"
#include "v4l2/pixel_formats.h"

namespace {

using namespace uvc::v4l2;
using uvc::FormatInfo;

// What a driver may answer instead of an entry: the first two end a list.
constexpr std::array<int, 6> kErrors{EINVAL, ENOTTY, EIO, EBUSY, EACCES, ENODEV};

int error_from(uint8_t code) { return kErrors[code % kErrors.size()]; }

// The answer past a list's last entry: a byte with its top bit set picks an
// error, any other ends the list as usual.
int read_end_error(uvc::fuzz::ByteReader& in) {
    const uint8_t code = in.read<uint8_t>();
    return (code & 0x80) ? error_from(code) : EINVAL;
}

// One VIDIOC_ENUM_FRAMESIZES or VIDIOC_ENUM_FRAMEINTERVALS answer: its type
// (1 discrete, 2 continuous, 3 stepwise, anything else too) and six numbers:
// width, height (discrete sizes), numerator, denominator (discrete
// intervals), or the range's min, max and step of each.
struct Entry {
    uint32_t type = 0;
    std::array<uint32_t, 6> values{};
};

struct EntryList {
    std::vector<Entry> entries;
    int end_error = EINVAL;  // the answer past the last entry
};

struct DriverFormat {
    uint32_t fourcc = 0;
    int error = 0;  // VIDIOC_ENUM_FMT fails at this index with it when set
    EntryList sizes;
};

struct DriverModel {
    std::vector<DriverFormat> formats;
    int formats_end_error = EINVAL;
    // The interval lists; a size gets the one its fourcc and size pick.
    std::vector<EntryList> interval_lists;

    static DriverModel read(uvc::fuzz::ByteReader& in) {
        DriverModel driver;
        const size_t format_count = in.read_below(6);
        for (size_t i = 0; i < format_count; ++i) {
            DriverFormat format;
            format.fourcc = in.read<uint32_t>();
            const uint8_t failure = in.read<uint8_t>();  // top bit set: this entry fails
            if (failure & 0x80) format.error = error_from(failure);
            format.sizes = read_list(in);
            driver.formats.push_back(std::move(format));
        }
        driver.formats_end_error = read_end_error(in);
        const size_t list_count = in.read_below(4);
        for (size_t i = 0; i < list_count; ++i) driver.interval_lists.push_back(read_list(in));
        return driver;
    }

    const EntryList* intervals_for(uint32_t fourcc, uint32_t width, uint32_t height) const {
        if (interval_lists.empty()) return nullptr;
        const uint64_t pick = (uint64_t{fourcc} * 31 + width) * 31 + height;
        return &interval_lists[pick % interval_lists.size()];
    }

private:
    static EntryList read_list(uvc::fuzz::ByteReader& in) {
        EntryList list;
        const size_t count = in.read_below(8);
        for (size_t i = 0; i < count; ++i) {
            Entry entry;
            entry.type = in.read<uint8_t>();
            for (uint32_t& value : entry.values) value = in.read<uint32_t>();
            list.entries.push_back(entry);
        }
        list.end_error = read_end_error(in);
        return list;
    }
};

const DriverModel* g_driver = nullptr;  // the driver the current input describes
bool g_asked_wrongly = false;           // a request no enumeration should make came

// Makes a driver the one that answers, for as long as the guard lives.
class AnsweringDriver {
public:
    explicit AnsweringDriver(const DriverModel& driver) noexcept {
        g_driver = &driver;
        g_asked_wrongly = false;
    }
    ~AnsweringDriver() { g_driver = nullptr; }
    AnsweringDriver(const AnsweringDriver&) = delete;
    AnsweringDriver& operator=(const AnsweringDriver&) = delete;
};

// The driver refuses a malformed request; the property check notices.
int refuse_wrong_request() {
    g_asked_wrongly = true;
    return EINVAL;
}

const DriverFormat* format_with(uint32_t fourcc) {
    for (const DriverFormat& format : g_driver->formats)
        if (format.fourcc == fourcc && !format.error) return &format;
    return nullptr;
}

int answer_format(v4l2_fmtdesc& description) {
    if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return refuse_wrong_request();
    if (description.index >= g_driver->formats.size()) return g_driver->formats_end_error;
    const DriverFormat& format = g_driver->formats[description.index];
    if (format.error) return format.error;
    description.pixelformat = format.fourcc;
    return 0;
}

int answer_size(v4l2_frmsizeenum& size) {
    const DriverFormat* format = format_with(size.pixel_format);
    if (!format) return refuse_wrong_request();  // only formats the driver listed are asked about
    if (size.index >= format->sizes.entries.size()) return format->sizes.end_error;
    const Entry& entry = format->sizes.entries[size.index];
    size.type = entry.type;
    const auto& v = entry.values;
    if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        size.discrete = {v[0], v[1]};
    } else {
        size.stepwise = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    return 0;
}

int answer_interval(v4l2_frmivalenum& interval) {
    const EntryList* list = g_driver->intervals_for(interval.pixel_format, interval.width,
                                                    interval.height);
    if (!list) return EINVAL;
    if (interval.index >= list->entries.size()) return list->end_error;
    const Entry& entry = list->entries[interval.index];
    interval.type = entry.type;
    const auto& v = entry.values;
    if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        interval.discrete = {v[0], v[1]};
    } else {
        interval.stepwise = {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}};
    }
    return 0;
}

int fuzzed_driver(int /*fd*/, unsigned long request, void* argument) noexcept {
    switch (request) {
        case VIDIOC_ENUM_FMT: return answer_format(*static_cast<v4l2_fmtdesc*>(argument));
        case VIDIOC_ENUM_FRAMESIZES: return answer_size(*static_cast<v4l2_frmsizeenum*>(argument));
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return answer_interval(*static_cast<v4l2_frmivalenum*>(argument));
        default: return refuse_wrong_request();
    }
}

const std::string kNode = "/dev/video-fuzz";

// A listed mode can be started: a start asks for the same intervals and
// must find one within half a frame per second of the listed rate.
void check_startable(const FormatInfo& mode, const std::vector<OfferedFormat>& offered) {
    const Size size{mode.width, mode.height};
    bool startable = false;
    for (const OfferedFormat& candidate : offered) {
        if (candidate.format != mode.format ||
            std::find(candidate.sizes.begin(), candidate.sizes.end(), size) ==
                candidate.sizes.end())
            continue;
        const std::vector<IntervalRange> intervals =
            offered_intervals(-1, kNode, candidate.fourcc, size, fuzzed_driver);
        if (intervals.empty()) {
            startable = startable || mode.fps == 0;
            continue;
        }
        const std::optional<Fraction> chosen = choose_interval(intervals, mode.fps);
        if (!chosen) continue;
        UVC_FUZZ_REQUIRE(chosen->numerator != 0 && chosen->denominator != 0);
        UVC_FUZZ_REQUIRE(std::abs(rate_of(*chosen) - mode.fps) <= 0.5 + 1e-9);
        startable = true;
    }
    UVC_FUZZ_REQUIRE(startable);
}

}  // namespace

void uvc::fuzz::check_enumeration(const uint8_t* data, size_t size) {
    uvc::fuzz::ByteReader input(data, size);
    const DriverModel driver = DriverModel::read(input);
    const AnsweringDriver answering(driver);

    std::vector<FormatInfo> modes;
    try {
        modes = listed_modes(-1, kNode, V4L2_BUF_TYPE_VIDEO_CAPTURE, fuzzed_driver);
    } catch (const std::runtime_error& error) {
        // A failing driver is named with the request that failed.
        const std::string message = error.what();
        UVC_FUZZ_REQUIRE(message.find("VIDIOC_ENUM_") != std::string::npos);
        UVC_FUZZ_REQUIRE(message.find(kNode) != std::string::npos);
        UVC_FUZZ_REQUIRE(!g_asked_wrongly);
        return;
    }
    const std::vector<OfferedFormat> offered =
        offered_formats(-1, kNode, V4L2_BUF_TYPE_VIDEO_CAPTURE, fuzzed_driver);
    UVC_FUZZ_REQUIRE(!g_asked_wrongly);
    for (size_t i = 0; i < modes.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            UVC_FUZZ_REQUIRE(!(modes[j].width == modes[i].width &&
                               modes[j].height == modes[i].height &&
                               modes[j].fps == modes[i].fps && modes[j].format == modes[i].format));
        check_startable(modes[i], offered);
    }
    UVC_FUZZ_REQUIRE(!g_asked_wrongly);
}
