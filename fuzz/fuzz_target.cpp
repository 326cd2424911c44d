// The libFuzzer entry point of one target; UVC_FUZZ_PROPERTIES names the
// check it runs (fuzz/CMakeLists.txt sets it per target).
#include <cstdio>
#include <cstdlib>

#include "properties.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        uvc::fuzz::UVC_FUZZ_PROPERTIES(data, size);
    } catch (const uvc::fuzz::PropertyFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        std::abort();
    }
    return 0;
}
