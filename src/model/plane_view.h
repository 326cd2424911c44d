// An unowned description of one image plane, as the frame's views hand it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace uvc {

// Rows first, then columns, then the elements of one pixel. Strides are byte
// distances. A view is valid while its frame lives.
struct PlaneView {
    uint8_t* data = nullptr;
    size_t element_bytes = 1;  // 1: uint8 elements, 2: uint16 (native byte order)
    size_t ndim = 0;
    std::array<size_t, 3> shape{};
    std::array<int64_t, 3> strides{};
    bool dense = false;  // true when strides are the dense row-major ones
};

}  // namespace uvc
