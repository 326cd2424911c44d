/*
 * Runs each camera permission state through a device start in its own simulated world. A start
 * that gets access must run and hand out a delivered sample as a frame; a refused one must throw
 * the expected message and leave the device stopped. The access request count shows that the user
 * is asked once while access is undetermined and not at all otherwise.
 */
#include "sim_fixture.h"

#include <stdexcept>

namespace uvc::test {
namespace {

using platform::CameraAccess;

class Access : public SimTest {};

TEST_F(Access, IsSettledBeforeAnySessionIsBuilt) {
    constexpr const char* kDenied = "Camera access was denied for this application";
    struct Case {
        const char* what;
        CameraAccess access;
        std::optional<bool> answer;  // the user's, when asked
        std::string error;           // empty: the start succeeds
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"authorized", CameraAccess::Authorized, std::nullopt, "", 0},
        {"not determined, then granted", CameraAccess::NotDetermined, true, "", 1},
        {"not determined, then refused", CameraAccess::NotDetermined, false, kDenied, 1},
        {"denied", CameraAccess::Denied, std::nullopt, kDenied, 0},
        {"restricted", CameraAccess::Restricted, std::nullopt,
         "Camera access is restricted for this application", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp resets the world once per test, but the request and session counts are checked per
        // case: "denied" expects 0 requests right after a case that made 1.
        sim::reset_world(true);
        sim::set_pump_enabled(false);
        sim::set_camera_access(c.access, c.answer);
        auto device = open_device_impl(0);
        // Stays empty when start() does not throw, so one comparison covers both outcomes.
        std::string error;
        try {
            device->start(640, 480, 30, Format::NV12, std::nullopt);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(sim::camera_access_requests(), c.requests);
        EXPECT_EQ(device->is_running(), c.error.empty());
        if (c.error.empty()) {
            sim::SampleSetup sample;
            sample.pixel_format = pixel_format::k420BiPlanarFullRange;
            EXPECT_TRUE(sim::deliver_sample(kDefaultCamera, sample));  // access given: frames come
            EXPECT_TRUE(device->get_frame());
        } else {
            // Checks the order too: a refusal that came after building a session would still give
            // the right message but fail here.
            EXPECT_EQ(sim::sessions_created(), 0u);
        }
    }
}

}  // namespace
}  // namespace uvc::test
