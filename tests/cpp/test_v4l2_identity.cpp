// Camera identity from sysfs, over fake sysfs trees laid out as the kernel
// lays them out: a USB camera's node under its USB interface, a platform
// device's node under the device. Then the unique_ids a listing gives and
// finding a camera again by its key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "v4l2/camera_identity.h"
#include "v4l2/unique_ids.h"

namespace uvc::v4l2 {
namespace {

namespace fs = std::filesystem;

struct UsbCamera {
    std::string port = "1-1.2";  // bus 1, hub port 1, port 2
    std::string vendor = "046d";
    std::string product = "0825";
    std::optional<std::string> serial;
    std::string interface = "00";
};

class FakeSysfs {
public:
    FakeSysfs() {
        std::string pattern = (fs::temp_directory_path() / "sysfs.XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "class/video4linux");
        fs::create_directories(root_ / "bus/platform");
    }
    ~FakeSysfs() { fs::remove_all(root_); }

    std::string root() const { return root_.string(); }

    // A USB camera's capture node videoN, as uvcvideo registers it.
    void add_usb(uint32_t number, const UsbCamera& camera, uint32_t index = 0) {
        const std::string bus = camera.port.substr(0, camera.port.find('-'));
        const fs::path device = root_ / "devices/pci0000:00/0000:00:14.0" / ("usb" + bus) / camera.port;
        write(device / "idVendor", camera.vendor);
        write(device / "idProduct", camera.product);
        write(device / "busnum", bus);
        write(device / "devpath", camera.port.substr(camera.port.find('-') + 1));
        if (camera.serial) write(device / "serial", *camera.serial);
        const fs::path interface = device / (camera.port + ":1." + std::to_string(std::stoi(camera.interface, nullptr, 16)));
        write(interface / "bInterfaceNumber", camera.interface);
        add_node(number, interface, index, "USB Camera");
    }

    // A node of a platform device such as vivid.0.
    void add_platform(uint32_t number, const std::string& device_name, uint32_t index = 0) {
        const fs::path device = root_ / "devices/platform" / device_name;
        fs::create_directories(device);
        fs::create_directory_symlink(root_ / "bus/platform", device / "subsystem");
        add_node(number, device, index, device_name + "-vid-cap");
    }

    void remove(uint32_t number) { fs::remove(class_link(number)); }

    fs::path node_directory(uint32_t number) const {
        return fs::read_symlink(class_link(number));
    }

private:
    static void write(const fs::path& path, const std::string& value) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << value << "\n";
    }

    fs::path class_link(uint32_t number) const {
        return root_ / "class/video4linux" / ("video" + std::to_string(number));
    }

    void add_node(uint32_t number, const fs::path& device, uint32_t index, const std::string& label) {
        const std::string name = "video" + std::to_string(number);
        const fs::path node = device / "video4linux" / name;
        write(node / "dev", "81:" + std::to_string(number));
        write(node / "index", std::to_string(index));
        write(node / "name", label);
        write(node / "uevent", "MAJOR=81\nMINOR=" + std::to_string(number) + "\nDEVNAME=" + name);
        fs::create_directory_symlink(device, node / "device");
        fs::create_directory_symlink(node, class_link(number));
    }

    fs::path root_;
};

std::vector<CameraKey> keys_of(const std::vector<SysfsNode>& nodes) {
    std::vector<CameraKey> keys;
    for (const SysfsNode& node : nodes) keys.push_back(node.key);
    return keys;
}

TEST(SysfsIdentity, AUsbCameraWithASerialIsKnownByVendorProductAndSerial) {
    FakeSysfs sysfs;
    sysfs.add_usb(3, {.serial = "3F2A19C0"});
    const std::vector<SysfsNode> nodes = video_nodes(sysfs.root());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].number, 3u);
    EXPECT_EQ(nodes[0].dev_path, "/dev/video3");
    EXPECT_EQ(nodes[0].major, 81u);
    EXPECT_EQ(nodes[0].minor, 3u);
    EXPECT_EQ(nodes[0].label, "USB Camera");
    EXPECT_EQ(nodes[0].key, (CameraKey{"usb:046d:0825:3F2A19C0", "1-1.2", "0"}));
}

TEST(SysfsIdentity, TwoCamerasWithoutSerialAreToldApartByPortAndKeepTheirIdOnReplug) {
    FakeSysfs sysfs;
    sysfs.add_usb(0, {.port = "1-1.2"});
    sysfs.add_usb(2, {.port = "1-1.3"});
    const std::vector<SysfsNode> before = video_nodes(sysfs.root());
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].key.identity, "usb:046d:0825@1-1.2");
    EXPECT_EQ(before[1].key.identity, "usb:046d:0825@1-1.3");
    EXPECT_EQ(unique_ids(keys_of(before)),
              (std::vector<std::string>{"usb:046d:0825@1-1.2", "usb:046d:0825@1-1.3"}));

    // The first one is unplugged and comes back on its port as another node.
    sysfs.remove(0);
    sysfs.add_usb(4, {.port = "1-1.2"});
    const std::vector<SysfsNode> after = video_nodes(sysfs.root());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].number, 4u);
    EXPECT_EQ(after[1].key, before[0].key);
    EXPECT_EQ(find_key(keys_of(after), before[0].key), 1u);
}

TEST(SysfsIdentity, ANodeElsewhereNamesItsDeviceAsThePortAndLeavesTheIdentityToTheDriver) {
    FakeSysfs sysfs;
    sysfs.add_platform(0, "vivid.0");
    const std::vector<SysfsNode> nodes = video_nodes(sysfs.root());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].key, (CameraKey{"", "platform:vivid.0", "0"}));
    EXPECT_EQ(nodes[0].label, "vivid.0-vid-cap");
    EXPECT_EQ(bus_identity("platform:vivid-000", "vivid"), "platform:vivid-000:vivid");
}

TEST(SysfsIdentity, SecondInterfaceOfOneCameraHasItsOwnChannel) {
    FakeSysfs sysfs;
    sysfs.add_usb(0, {.serial = "A1"});
    sysfs.add_usb(2, {.serial = "A1", .interface = "02"});
    const std::vector<SysfsNode> nodes = video_nodes(sysfs.root());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].key, (CameraKey{"usb:046d:0825:A1", "1-1.2", "2"}));
    EXPECT_EQ(unique_ids(keys_of(nodes)),
              (std::vector<std::string>{"usb:046d:0825:A1#0", "usb:046d:0825:A1#2"}));
}

TEST(SysfsIdentity, NodesWithoutDeviceNumbersOrWithAnUnsafeDeviceNameAreLeftOut) {
    FakeSysfs sysfs;
    sysfs.add_platform(0, "vivid.0");
    sysfs.add_platform(1, "other.0");
    sysfs.add_platform(2, "third.0");
    fs::remove(sysfs.node_directory(0) / "dev");
    std::ofstream(sysfs.node_directory(1) / "uevent") << "MAJOR=81\nMINOR=1\nDEVNAME=../sda\n";
    std::ofstream(sysfs.node_directory(2) / "uevent") << "MAJOR=81\nMINOR=2\nDEVNAME=v4l/cam\n";
    const std::vector<SysfsNode> nodes = video_nodes(sysfs.root());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].dev_path, "/dev/v4l/cam");
}

TEST(SysfsIdentity, NoVideo4LinuxDirectoryListsNothing) {
    EXPECT_TRUE(video_nodes("/nonexistent-sysfs").empty());
}

struct NodeNameCase {
    const char* name;
    std::optional<uint32_t> number;
};

class NodeNames : public ::testing::TestWithParam<NodeNameCase> {};

TEST_P(NodeNames, OnlyCanonicalVideoNumbersThatFitAreNodes) {
    EXPECT_EQ(video_node_number(GetParam().name), GetParam().number) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NodeNames,
    ::testing::Values(NodeNameCase{"video0", 0u}, NodeNameCase{"video17", 17u},
                      NodeNameCase{"video4294967295", 4294967295u},
                      NodeNameCase{"video4294967296", std::nullopt},
                      NodeNameCase{"video1111111111111111111111111", std::nullopt},
                      NodeNameCase{"video00", std::nullopt}, NodeNameCase{"video01", std::nullopt},
                      NodeNameCase{"video", std::nullopt}, NodeNameCase{"video-1", std::nullopt},
                      NodeNameCase{"video+1", std::nullopt}, NodeNameCase{"video1a", std::nullopt},
                      NodeNameCase{"vbi0", std::nullopt},
                      NodeNameCase{"v4l-subdev0", std::nullopt}));

TEST(UniqueIds, CamerasThatShareAnIdentityGetTheirPortThenTheirChannel) {
    const std::vector<CameraKey> keys = {
        {"usb:1d6b:0104:SN", "1-1", "0"},          // two cameras, one serial number
        {"usb:1d6b:0104:SN", "1-2", "0"},
        {"usb:1d6b:0104:SN", "1-2", "2"},          // the second one's other interface
        {"usb:1d6b:0104@3-4", "3-4", "0"},         // no serial: the port is in the id
        {"", "platform:vivid.0", "0"},             // not opened: known by its place
        {"platform:x:card", "platform:x.0", "0"},  // one node repeated
        {"platform:x:card", "platform:x.0", "0"},
    };
    EXPECT_EQ(unique_ids(keys), (std::vector<std::string>{
                                    "usb:1d6b:0104:SN@1-1",
                                    "usb:1d6b:0104:SN@1-2#0",
                                    "usb:1d6b:0104:SN@1-2#2",
                                    "usb:1d6b:0104@3-4",
                                    "platform:vivid.0",
                                    "platform:x:card#0",
                                    "platform:x:card#0~2",
                                }));
}

TEST(FindKey, ACameraIsFoundByItsIdentityOnItsPortWhenItsTwinIsThere) {
    const CameraKey camera{"usb:1d6b:0104:SN", "1-1", "0"};
    const CameraKey twin{"usb:1d6b:0104:SN", "1-2", "0"};
    const CameraKey other{"usb:1d6b:0104:XY", "1-1", "0"};
    const CameraKey moved{"usb:1d6b:0104:SN", "1-3", "0"};
    const CameraKey second_interface{"usb:1d6b:0104:SN", "1-1", "2"};
    const CameraKey unknown_in_place{"", "1-1", "0"};

    EXPECT_EQ(find_key({other, camera}, camera), 1u);
    EXPECT_EQ(find_key({twin, camera}, camera), 1u);
    EXPECT_EQ(find_key({moved}, camera), 0u);  // a serial number follows the camera
    EXPECT_EQ(find_key({twin, moved}, camera), std::nullopt);  // which one is it?
    EXPECT_EQ(find_key({other, second_interface}, camera), std::nullopt);
    EXPECT_EQ(find_key({other, unknown_in_place}, camera), 1u);
    EXPECT_EQ(find_key({}, camera), std::nullopt);
}

}  // namespace
}  // namespace uvc::v4l2
