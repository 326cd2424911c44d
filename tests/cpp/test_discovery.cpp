#include "sim_fixture.h"

#include <stdexcept>

namespace uvc::test {
namespace {

using Discovery = SimTest;

TEST_F(Discovery, DefaultWorldOffersTheSimulatedCamera) {
    const auto devices = list_devices_impl();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Simulated Camera");
    EXPECT_EQ(devices[0].unique_id, kDefaultCamera);
    EXPECT_EQ(devices[0].index, 0u);
}

TEST_F(Discovery, ListsEveryCameraInDiscoveryOrder) {
    sim::reset_world(false);
    EXPECT_TRUE(list_devices_impl().empty());
    sim::add_camera(camera("usb-a", {}));
    sim::add_camera(camera("builtin", {}, platform::DeviceType::BuiltInWideAngleCamera), 0);
    auto twin = camera("usb-b", {});
    twin.name = "Camera usb-a";  // same name, different id
    sim::add_camera(twin);

    const auto devices = list_devices_impl();
    ASSERT_EQ(devices.size(), 3u);
    const std::vector<std::string> ids = {"builtin", "usb-a", "usb-b"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(devices[i].unique_id, ids[i]);
        EXPECT_EQ(devices[i].index, i);
    }
    EXPECT_EQ(devices[1].name, devices[2].name);
}

TEST_F(Discovery, OpenOutOfRangeThrows) {
    for (unsigned index : {1u, 4'000'000'000u}) {
        try {
            open_device_impl(index);
            FAIL() << "opened " << index;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Device index out of range");
        }
    }
}

TEST_F(Discovery, OpenByDescriptorUsesOnlyItsIndex) {
    sim::add_camera(camera("usb-a", {}));
    const auto listed = list_devices_impl();
    ASSERT_EQ(listed.size(), 2u);
    // The camera at position 1 changes between listing and opening.
    sim::move_camera("usb-a", 0);
    auto device = open_device_impl(listed[1]);
    EXPECT_EQ(device->info().unique_id, kDefaultCamera);
    EXPECT_EQ(device->info().index, 1u);
    EXPECT_FALSE(device->is_running());
    EXPECT_EQ(device->get_frame(), nullptr);

    sim::remove_camera("usb-a");
    EXPECT_THROW(open_device_impl(listed[1]), std::runtime_error);
}

}  // namespace
}  // namespace uvc::test
