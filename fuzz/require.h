// A property a fuzz target checks. When it does not hold, PropertyFailure
// names it; the fuzz target aborts on it (libFuzzer keeps the input) and a
// regression test reports it as a failure.
#pragma once

#include <stdexcept>
#include <string>

namespace uvc::fuzz {

// Derives from neither std::runtime_error nor std::invalid_argument, which
// the properties expect of the code under test.
class PropertyFailure : public std::exception {
public:
    explicit PropertyFailure(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

}  // namespace uvc::fuzz

#define UVC_FUZZ_STRINGIFY_LINE(line) #line
#define UVC_FUZZ_LINE(line) UVC_FUZZ_STRINGIFY_LINE(line)
#define UVC_FUZZ_REQUIRE(condition)                                                      \
    do {                                                                                 \
        if (!(condition))                                                                \
            throw ::uvc::fuzz::PropertyFailure(__FILE__ ":" UVC_FUZZ_LINE(__LINE__)      \
                                               ": property does not hold: " #condition); \
    } while (0)
