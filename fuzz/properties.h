// What each fuzz target checks of one input, apart from the sanitizers'
// findings. Each throws PropertyFailure (require.h) when a property does not
// hold; the regression tests in tests/cpp call them with inputs the fuzzers
// found.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uvc::fuzz {

// Motion-JPEG bytes: the completeness check, and the decode of what it accepts.
void check_jpeg(const uint8_t* data, size_t size);
// A uevent datagram, and datagrams drained from a socket.
void check_uevents(const uint8_t* data, size_t size);
// A driver's enumeration replies (enumeration_properties.cpp) and the modes listed from them.
void check_enumeration(const uint8_t* data, size_t size);
// Simulated frames and cameras of any size (sim_sizes_properties.cpp).
void check_sim_sizes(const uint8_t* data, size_t size);

}  // namespace uvc::fuzz
