// Motion-JPEG frames checked whole, and decoded to RGB, BGR, RGBA or grey
// frames, with libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/frame.h"

namespace uvc::v4l2 {

// True when data[0, size) holds one complete JPEG image and nothing else but
// zero bytes after it. The image is walked marker by marker from SOI (FF D8)
// through its entropy-coded data to the EOI (FF D9) that ends it. Zeros after
// that EOI are accepted because some cameras pad their buffers with them; any
// other byte after it is not, so a reused buffer holding a new image followed
// by the tail of an older, longer one (even a tail that itself ends with EOI
// and zeros) is incomplete.
bool is_complete_jpeg(const uint8_t* data, size_t size) noexcept;

// The size of that one image, from SOI through EOI, when is_complete_jpeg
// holds; 0 otherwise.
size_t complete_jpeg_size(const uint8_t* data, size_t size) noexcept;

// Whether a JPEG can be decoded to frames of this format: RGB, BGR, RGBA
// (bytes B,G,R,A with alpha 255, as RGBA frames are everywhere) and GRAY8
// (the luma alone).
bool is_decoded_format(Format format) noexcept;

// Decodes one JPEG into a new frame of format `output` (is_decoded_format),
// exactly width x height, rows one after another. Returns nullptr when the JPEG is incomplete (as
// is_complete_jpeg judges), damaged (a libjpeg error, or any warning but
// one), or of another size. That one is of stray bytes before a marker,
// which some webcams put into every frame: the picture is decoded in full
// all the same and returned, and *warned (when given) says so. One pass
// over the data whatever it holds. Safe to call from any number of threads
// at once: each call has a decompressor of its own. Throws only
// std::bad_alloc.
std::shared_ptr<Frame> decode_jpeg(const uint8_t* data, size_t size, uint32_t width,
                                   uint32_t height, Format output, bool* warned = nullptr);

inline std::shared_ptr<Frame> decode_jpeg_to_rgb(const uint8_t* data, size_t size, uint32_t width,
                                                 uint32_t height, bool* warned = nullptr) {
    return decode_jpeg(data, size, width, height, Format::RGB, warned);
}

}  // namespace uvc::v4l2
