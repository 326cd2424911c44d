// Text the kernel hands over as bytes (card names, bus names, serial
// numbers), made fit for a Python str.
#pragma once

#include <string>
#include <string_view>

namespace uvc::v4l2 {

// bytes as valid UTF-8: a character cut off at the end (the kernel keeps
// the first 31 bytes of a card name) is dropped, any other byte that is not
// part of a well-formed character becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace uvc::v4l2
