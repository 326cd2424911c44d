#include "v4l2/discovery.h"

#include <dirent.h>
#include <errno.h>
#include <linux/videodev2.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

namespace {

constexpr uint32_t kUnwantedCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_MPLANE |
                                   V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE;

// Node numbers of /dev/videoN, ascending.
std::vector<unsigned long> video_node_numbers() {
    std::vector<unsigned long> numbers;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev"), ::closedir);
    if (!dir) return numbers;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() <= 5 || name.substr(0, 5) != "video") continue;
        const std::string_view digits = name.substr(5);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(std::stoul(std::string(digits)));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The stable names udev gives: /dev/v4l/by-id/<name> → /dev/videoN.
std::map<std::string, std::string> by_id_names() {
    std::map<std::string, std::string> names;
    const std::string folder = "/dev/v4l/by-id/";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string target = real_path(folder + name);
        if (!target.empty() && !names.count(target)) names[target] = name;
    }
    return names;
}

std::string sysfs_attribute(unsigned long number, const char* attribute) {
    std::ifstream file("/sys/class/video4linux/video" + std::to_string(number) + "/" + attribute);
    std::string value;
    std::getline(file, value);
    return value;
}

std::string cstring(const __u8* text, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(text);
    return std::string(begin, strnlen(begin, size));
}

std::optional<CaptureNode> describe(unsigned long number,
                                    const std::map<std::string, std::string>& stable_names) {
    const std::string path = "/dev/video" + std::to_string(number);
    const auto stable = stable_names.find(path);
    UniqueFd fd = open_node(path);
    if (!fd) {
        if ((errno != EACCES && errno != EPERM) || sysfs_attribute(number, "index") != "0")
            return std::nullopt;
        const std::string id = stable != stable_names.end() ? stable->second : path;
        return CaptureNode{{sysfs_attribute(number, "name"), id, 0}, path};
    }
    v4l2_capability capability{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &capability)) return std::nullopt;
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING) || (caps & kUnwantedCaps))
        return std::nullopt;
    const std::string card = cstring(capability.card, sizeof capability.card);
    const std::string id = stable != stable_names.end()
                               ? stable->second
                               : cstring(capability.bus_info, sizeof capability.bus_info) + ":" + card;
    return CaptureNode{{card, id, 0}, path};
}

}  // namespace

std::vector<CaptureNode> capture_nodes() {
    const std::map<std::string, std::string> stable_names = by_id_names();
    std::vector<CaptureNode> nodes;
    for (const unsigned long number : video_node_numbers()) {
        if (auto node = describe(number, stable_names)) {
            node->info.index = static_cast<uint32_t>(nodes.size());
            nodes.push_back(std::move(*node));
        }
    }
    return nodes;
}

}  // namespace uvc::v4l2
