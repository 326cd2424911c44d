// Buffers for the V4L2 tests that need no driver: lent buffers over
// anonymous memory, and the JPEG decoder's test pictures.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "v4l2/capture_stream.h"

namespace uvc::v4l2 {

inline std::vector<uint8_t> fixture(const std::string& file) {
    std::ifstream in(std::string(UVC_JPEG_FIXTURES) + "/" + file, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_FALSE(bytes.empty()) << file;
    return bytes;
}

// A stream over anonymous memory: without a descriptor, requeueing and
// ending it do nothing.
inline std::shared_ptr<CaptureStream> memory_stream(const StreamLayout& layout, size_t buffers,
                                                    UniqueFd fd = UniqueFd(),
                                                    const std::string& node = "/dev/video-test") {
    auto stream = std::make_shared<CaptureStream>(std::move(fd), node);
    stream->buffers().set_layout(layout);
    const size_t length = layout.stride * layout.height * 2;
    for (size_t i = 0; i < buffers; ++i) {
        void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        std::memset(memory, static_cast<int>(i + 1), length);
        stream->buffers().add_buffer(Mapping(memory, length));
    }
    return stream;
}

}  // namespace uvc::v4l2
