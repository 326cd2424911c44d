#include "v4l2/pixel_formats.h"

#include <linux/videodev2.h>

#include <array>
#include <string>

namespace uvc::v4l2 {

namespace {

struct PixelFormat {
    uint32_t fourcc;
    Format format;
};

// NV12 in two memory planes (NM12, multi-planar nodes only) ahead of one:
// of a driver that offers both, the two-plane layout is taken.
// 32-bit formats with bytes blue, green, red, alpha (or unused) in memory
// are handed over as RGBA, the byte order the macOS backend delivers too.
constexpr std::array kPixelFormats{
    PixelFormat{V4L2_PIX_FMT_YUYV, Format::YUY2},
    PixelFormat{V4L2_PIX_FMT_NV12M, Format::NV12},
    PixelFormat{V4L2_PIX_FMT_NV12, Format::NV12},
    PixelFormat{V4L2_PIX_FMT_ABGR32, Format::RGBA},
    PixelFormat{V4L2_PIX_FMT_XBGR32, Format::RGBA},
    PixelFormat{V4L2_PIX_FMT_BGR32, Format::RGBA},
    PixelFormat{V4L2_PIX_FMT_GREY, Format::GRAY8},
    PixelFormat{V4L2_PIX_FMT_Y16, Format::GRAY16},
    PixelFormat{V4L2_PIX_FMT_UYVY, Format::UYVY},
    PixelFormat{V4L2_PIX_FMT_BGR24, Format::BGR},
    PixelFormat{V4L2_PIX_FMT_RGB24, Format::RGB},
    PixelFormat{V4L2_PIX_FMT_MJPEG, Format::MJPEG},
    PixelFormat{V4L2_PIX_FMT_JPEG, Format::MJPEG},
};

}  // namespace

std::optional<Format> format_for_fourcc(uint32_t fourcc) noexcept {
    for (const PixelFormat& entry : kPixelFormats)
        if (entry.fourcc == fourcc) return entry.format;
    return std::nullopt;
}

size_t preference(uint32_t fourcc) noexcept {
    for (size_t i = 0; i < kPixelFormats.size(); ++i)
        if (kPixelFormats[i].fourcc == fourcc) return i;
    return kPixelFormats.size();
}

std::string_view capture_format_name(Format capture_format) noexcept {
    return short_name(capture_format);
}

bool is_compressed(Format format) noexcept { return format == Format::MJPEG; }

std::string fourcc_text(uint32_t fourcc) {
    std::string text(4, ' ');
    for (size_t i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        text[i] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

}  // namespace uvc::v4l2
