// The simulated platform's size checks, reached the way its control module
// (uvc_sim) reaches them: frames made by the delivery path at any size, row
// padding and pixel format, and cameras added with any format sizes and
// frame rates, then listed by the backend.
//
// The input is two records (see read_frame_request and read_camera);
// make_seeds.py writes them in the same layout.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "byte_reader.h"
#include "macos/entry_points.h"
#include "macos/format_tables.h"
#include "macos/fourcc.h"
#include "properties.h"
#include "require.h"
#include "simulated/frame_factory.h"
#include "simulated/pixel_buffer.h"
#include "simulated/world.h"

namespace {

using uvc::fuzz::ByteReader;

// Frames whose buffer could be larger are checked but not made, so that an
// input stays quick; the checks' limits are what keep sizes finite.
constexpr uint64_t kMaxMadeBytes = uint64_t{1} << 16;

// The pixel formats the platform knows; a selector past them reads a raw code.
constexpr std::array<uint32_t, 8> kPixelFormats{
    uvc::pixel_format::k32BGRA,          uvc::pixel_format::k420BiPlanarVideoRange,
    uvc::pixel_format::k420BiPlanarFullRange, uvc::pixel_format::k422YpCbCr8,
    uvc::pixel_format::k422YpCbCr8_yuvs, uvc::pixel_format::k24RGB,
    uvc::pixel_format::k24BGR,           uvc::pixel_format::k32ARGB};

uint32_t read_pixel_format(ByteReader& in) {
    const uint8_t selector = in.read<uint8_t>();
    return selector < kPixelFormats.size() ? kPixelFormats[selector] : in.read<uint32_t>();
}

uvc::sim::FrameRequest read_frame_request(ByteReader& in) {
    uvc::sim::FrameRequest request;
    request.pixel_format = read_pixel_format(in);
    request.width = in.read<uint32_t>();
    request.height = in.read<uint32_t>();
    request.row_padding = in.read<uint64_t>();
    request.picture_frame = in.read<uint64_t>();
    const bool filled = in.read<uint8_t>() & 1;
    const uint8_t fill = in.read<uint8_t>();
    if (filled) request.fill = fill;
    request.presentation_seconds = in.read<double>();
    return request;
}

// Reads every byte a view shows, so that AddressSanitizer sees a view that
// reaches past its buffer.
uint64_t sum_of(const uvc::PlaneView& view) {
    const size_t row_bytes = view.ndim == 3 ? view.shape[1] * view.shape[2] : view.shape[1];
    uint64_t sum = 0;
    for (size_t row = 0; row < view.shape[0]; ++row) {
        const uint8_t* start = view.data + row * size_t(view.strides[0]);
        for (size_t i = 0; i < row_bytes; ++i) sum += start[i];
    }
    return sum;
}

// Every view the frame's format allows, and the refusal of the others.
uint64_t sum_of_views(const uvc::Frame& frame) {
    uint64_t sum = 0;
    auto view_or_refusal = [&](auto&& take) {
        try {
            take();
        } catch (const std::runtime_error&) {
        }
    };
    view_or_refusal([&] {
        const auto [y, uv] = frame.to_nv12();
        sum += sum_of(y) + sum_of(uv);
    });
    view_or_refusal([&] { sum += sum_of(frame.to_yuy2()); });
    view_or_refusal([&] { sum += sum_of(frame.to_rgba()); });
    view_or_refusal([&] { sum += sum_of(frame.to_rgb()); });
    return sum;
}

void check_frame(const uvc::sim::FrameRequest& request) {
    const size_t live_before = uvc::sim::live_pixel_buffers();
    bool accepted = true;
    try {
        uvc::sim::check_buffer_size(request.width, request.height, request.row_padding);
    } catch (const std::invalid_argument&) {
        accepted = false;
    }
    if (!accepted) {
        bool refused = false;
        try {
            uvc::sim::make_frame(request);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        UVC_FUZZ_REQUIRE(refused);
        UVC_FUZZ_REQUIRE(uvc::sim::live_pixel_buffers() == live_before);
        return;
    }
    // An accepted size has a buffer that fits in memory many times over:
    // at most 4 bytes a pixel, 16 of row alignment and the padding, in two
    // planes at most.
    const uint64_t most_bytes =
        (uint64_t{request.width} * 4 + 16 + request.row_padding) * request.height * 2;
    UVC_FUZZ_REQUIRE(most_bytes < (uint64_t{1} << 33));
    if (most_bytes > kMaxMadeBytes) return;

    uvc::sim::MadeFrame made = uvc::sim::make_frame(request);
    if (made.frame) {
        UVC_FUZZ_REQUIRE(made.frame->width() == request.width);
        UVC_FUZZ_REQUIRE(made.frame->height() == request.height);
        volatile uint64_t sink = sum_of_views(*made.frame);
        (void)sink;
    }
    made.frame.reset();
    // The buffer went back, each retain and lock undone once.
    UVC_FUZZ_REQUIRE(uvc::sim::live_pixel_buffers() == live_before);
    UVC_FUZZ_REQUIRE(uvc::sim::pixel_buffer_faults() == 0);
}

uvc::sim::CameraSetup read_camera(ByteReader& in) {
    uvc::sim::CameraSetup setup{"Fuzzed Camera", "fuzz:0", uvc::platform::DeviceType::External,
                                {}};
    const size_t format_count = in.read_below(5);
    for (size_t i = 0; i < format_count; ++i) {
        uvc::sim::FormatSetup format;
        format.width = in.read<int32_t>();
        format.height = in.read<int32_t>();
        format.media_subtype = read_pixel_format(in);
        const size_t range_count = in.read_below(4);
        for (size_t j = 0; j < range_count; ++j) {
            const double min_rate = in.read<double>();
            const double max_rate = in.read<double>();
            format.ranges.push_back(uvc::sim::rate_range(min_rate, max_rate));
        }
        setup.formats.push_back(std::move(format));
    }
    return setup;
}

bool side_in_range(int32_t side) { return side >= 0 && size_t(side) <= uvc::sim::kMaxSide; }

void check_camera(const uvc::sim::CameraSetup& setup) {
    const bool sizes_in_range =
        std::all_of(setup.formats.begin(), setup.formats.end(), [](const auto& format) {
            return side_in_range(format.width) && side_in_range(format.height);
        });
    uvc::sim::reset_world(false);
    try {
        uvc::sim::add_camera(setup);
    } catch (const std::invalid_argument&) {
        UVC_FUZZ_REQUIRE(!sizes_in_range);
        return;
    }
    UVC_FUZZ_REQUIRE(sizes_in_range);

    // Each listed mode is one of the camera's formats, at its own size.
    const std::shared_ptr<uvc::Device> device = uvc::macos::open_device(0);
    for (const uvc::FormatInfo& mode : device->get_supported_formats()) {
        const bool from_a_format =
            std::any_of(setup.formats.begin(), setup.formats.end(), [&](const auto& format) {
                return uint32_t(format.width) == mode.width &&
                       uint32_t(format.height) == mode.height &&
                       uvc::format_for_subtype(format.media_subtype) == mode.format;
            });
        UVC_FUZZ_REQUIRE(from_a_format);
    }
}

}  // namespace

void uvc::fuzz::check_sim_sizes(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    check_frame(read_frame_request(in));
    check_camera(read_camera(in));
}
