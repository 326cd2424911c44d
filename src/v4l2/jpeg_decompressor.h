// A libjpeg decompressor for one JPEG image, which judges every warning
// libjpeg gives while it decodes, by its code.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include "model/format.h"

namespace uvc::v4l2 {

// Decodes one JPEG image to 8-bit rows of R,G,B, B,G,R, B,G,R,A (alpha 255)
// or luma alone (libjpeg then skips the chroma components), with the accurate integer
// IDCT and smooth chroma upsampling (libjpeg's defaults, which Pillow's
// decoder uses as well). Stray bytes before a marker are counted and the
// decode goes on; any other warning (a premature end of data, a bad Huffman
// code, a lost restart marker, and the rest) stops it as an error does, so
// no picture with holes libjpeg filled in counts as decoded. Progressive
// images are limited to kScanLimit scans, since a crafted one can take
// unbounded time.
//
// Each image gets a decompressor of its own, used by one thread: libjpeg
// keeps the tables an image defined for the next image the same
// decompressor reads, so a frame without them (cameras leave out the
// Huffman tables) would be decoded with another frame's. A new one costs
// well under a microsecond.
class JpegDecompressor {
public:
    static constexpr int kScanLimit = 500;

    // Throws std::bad_alloc when libjpeg cannot set itself up.
    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // Reads the image's headers, up to its first scan, and sets the decode
    // up for pixels of `output` (RGB, BGR, RGBA or GRAY8). False when the
    // headers are damaged. `data` must stay as it is until the decompressor
    // is gone.
    bool read_header(const uint8_t* data, size_t size, Format output = Format::RGB) noexcept;
    uint32_t width() const noexcept { return info_.image_width; }
    uint32_t height() const noexcept { return info_.image_height; }

    // Decodes the image whose header was read into width() x height() pixels
    // of the output's size, rows one after another. False when the image is
    // damaged; `pixels` then holds part of a picture.
    bool read_pixels(uint8_t* pixels) noexcept;

    // How often the image warned of stray bytes before a marker.
    unsigned stray_bytes_warnings() const noexcept { return handler_.stray_bytes; }

private:
    // What libjpeg's callbacks reach through the decompress struct: the
    // error manager comes first so that its address is the handler's.
    struct Handler {
        jpeg_error_mgr errors;
        jpeg_progress_mgr progress;
        std::jmp_buf bail_out;
        unsigned stray_bytes;
    };

    static Handler& handler_of(j_common_ptr info) noexcept;
    [[noreturn]] static void give_up(j_common_ptr info);
    static void judge_message(j_common_ptr info, int level);
    static void limit_scans(j_common_ptr info);

    bool create() noexcept;

    jpeg_decompress_struct info_{};
    Handler handler_{};
};

}  // namespace uvc::v4l2
