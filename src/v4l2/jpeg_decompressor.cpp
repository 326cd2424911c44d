#include "v4l2/jpeg_decompressor.h"

#include <jerror.h>

#include <algorithm>
#include <new>
#include <type_traits>

namespace uvc::v4l2 {

// libjpeg's callbacks must not return where they give up, and no C++
// exception may pass through its C frames: they jump back to the setjmp of
// the member function that called into libjpeg, which holds no object with
// a destructor and reads no local after the jump.

JpegDecompressor::Handler& JpegDecompressor::handler_of(j_common_ptr info) noexcept {
    static_assert(std::is_standard_layout_v<Handler>);
    return *reinterpret_cast<Handler*>(info->err);  // the handler's first member
}

void JpegDecompressor::give_up(j_common_ptr info) { std::longjmp(handler_of(info).bail_out, 1); }

// Warnings come with level -1, trace messages with 0 and up.
void JpegDecompressor::judge_message(j_common_ptr info, int level) {
    if (level >= 0) return;
    // "Corrupt JPEG data: N extraneous bytes before marker 0xXX": libjpeg
    // skipped bytes between the end of a scan's data (or a restart
    // interval's) and the marker after it, and lost nothing. Some webcams
    // send such bytes in every frame.
    if (info->err->msg_code == JWRN_EXTRANEOUS_DATA) {
        ++handler_of(info).stray_bytes;
        return;
    }
    give_up(info);
}

void JpegDecompressor::limit_scans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kScanLimit) give_up(info);
}

JpegDecompressor::JpegDecompressor() {
    if (!create()) throw std::bad_alloc();
}

JpegDecompressor::~JpegDecompressor() { jpeg_destroy_decompress(&info_); }

bool JpegDecompressor::create() noexcept {
    info_.err = jpeg_std_error(&handler_.errors);
    handler_.errors.error_exit = give_up;
    handler_.errors.emit_message = judge_message;
    handler_.errors.output_message = [](j_common_ptr) {};
    handler_.progress.progress_monitor = limit_scans;
    if (setjmp(handler_.bail_out)) {  // out of memory
        jpeg_destroy_decompress(&info_);
        return false;
    }
    jpeg_create_decompress(&info_);
    info_.progress = &handler_.progress;
    return true;
}

namespace {

J_COLOR_SPACE color_space_of(Format output) noexcept {
    switch (output) {
        case Format::BGR: return JCS_EXT_BGR;
        case Format::RGBA: return JCS_EXT_BGRA;  // alpha 255
        case Format::GRAY8: return JCS_GRAYSCALE;
        default: return JCS_EXT_RGB;
    }
}

}  // namespace

bool JpegDecompressor::read_header(const uint8_t* data, size_t size, Format output) noexcept {
    if (setjmp(handler_.bail_out)) return false;
    jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info_, TRUE);
    info_.out_color_space = color_space_of(output);
    info_.dct_method = JDCT_ISLOW;
    info_.do_fancy_upsampling = TRUE;
    return true;
}

namespace {

// Rows handed to libjpeg per call, each straight into its place in the picture.
constexpr JDIMENSION kRowsPerRead = 16;

void read_rows(j_decompress_ptr info, uint8_t* pixels) {
    const size_t stride = size_t{info->output_width} * info->output_components;
    JSAMPROW rows[kRowsPerRead];
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION count = std::min(kRowsPerRead, info->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (first + i) * stride;
        jpeg_read_scanlines(info, rows, count);
    }
}

}  // namespace

bool JpegDecompressor::read_pixels(uint8_t* pixels) noexcept {
    if (setjmp(handler_.bail_out)) return false;
    jpeg_start_decompress(&info_);
    read_rows(&info_, pixels);
    jpeg_finish_decompress(&info_);
    return true;
}

}  // namespace uvc::v4l2
