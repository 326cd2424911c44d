// A fresh simulated world per test, and checks that a test left every pixel
// buffer released and every platform claim undone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_choice.h"
#include "macos/fourcc.h"
#include "model/device.h"
#include "simulated/pixel_buffer.h"
#include "simulated/world.h"

namespace uvc::test {

inline constexpr const char* kDefaultCamera = "sim:builtin:0";

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        choose_backend("simulated");
        sim::reset_world(true);
        sim::reset_pixel_buffer_faults();
    }
    void TearDown() override {
        EXPECT_EQ(sim::live_pixel_buffers(), 0u);
        EXPECT_EQ(sim::pixel_buffer_faults(), 0u);
        EXPECT_EQ(sim::calls_outside_autorelease_pool(), 0u);
    }

    static sim::CameraState state(const std::string& id = kDefaultCamera) {
        auto s = sim::camera_state(id);
        if (!s) ADD_FAILURE() << "no camera " << id;
        return s.value_or(sim::CameraState{});
    }

    // Waits until the device hands out a frame.
    static std::shared_ptr<Frame> wait_for_frame(Device& device) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto frame = device.get_frame()) return frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "no frame arrived";
        return nullptr;
    }
};

// The setup of a camera offering the given formats.
inline sim::CameraSetup camera(std::string id, std::vector<sim::FormatSetup> formats,
                              platform::DeviceType type = platform::DeviceType::External) {
    return {"Camera " + id, std::move(id), type, std::move(formats)};
}

}  // namespace uvc::test
