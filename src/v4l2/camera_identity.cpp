/*
 * Turns the video4linux entries of a sysfs tree into a sorted list of nodes, each with its device
 * numbers, its path under /dev, a label and a key made of port, identity and channel. For each
 * directory entry the name is checked first, then the attributes are read, then the device link is
 * followed upwards in search of a USB device. A node without one gets a port built from its
 * subsystem and device name, and its identity stays unset here. An entry whose name, device
 * numbers or node path cannot be used is left out, and the others are still listed.
 */
#include "v4l2/camera_identity.h"

#include <algorithm>
#include <charconv>

#include "v4l2/sysfs.h"
#include "v4l2/utf8_text.h"

namespace uvc::v4l2 {

namespace {

// The whole text has to be the number: empty text, surrounding blanks, trailing characters and
// values too large for Number all give nullopt, so callers trim first where blanks may occur.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// "DEVNAME=video0" of a uevent file: where devtmpfs and udev put the node.
std::optional<std::string> device_name(const std::string& uevent) {
    std::string_view rest = uevent;
    while (!rest.empty()) {
        // A last line without a newline ends at the end of the text; the same clamp below keeps
        // remove_prefix within the view.
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        if (line.substr(0, 8) == "DEVNAME=") return std::string(line.substr(8));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

// The name is appended to "/dev/", so an absolute one or one containing ".." is refused, while a
// subdirectory such as "snd/video0" passes.
bool safe_device_name(const std::string& name) {
    return !name.empty() && name.front() != '/' && name.find("..") == std::string::npos;
}

// Fills in the key of a node whose device sits under a USB device: the
// first directory upwards from device with idVendor and idProduct. The
// directory below it on the way is the USB interface the node streams from.
bool read_usb_key(const std::string& sysfs_root, const std::string& device, uint32_t node_index,
                  CameraKey& key) {
    // The trailing slash ends the climb: once dir is the devices directory itself, the prefix no
    // longer matches.
    const std::string top = sysfs_root + "/devices/";
    std::string interface;
    std::string dir = device;
    while (dir.compare(0, top.size(), top) == 0) {
        const std::optional<std::string> vendor = read_attribute(dir + "/idVendor");
        const std::optional<std::string> product = read_attribute(dir + "/idProduct");
        if (vendor && product) {
            const std::optional<std::string> bus = read_attribute(dir + "/busnum");
            const std::optional<std::string> path = read_attribute(dir + "/devpath");
            key.port = bus && path ? valid_utf8(trimmed(*bus)) + "-" + valid_utf8(trimmed(*path))
                                   : base_name(dir);
            const std::string serial =
                valid_utf8(trimmed(read_attribute(dir + "/serial").value_or("")));
            // With a serial the identity does not depend on the port, as in "usb:1234:5678:A1";
            // without one the port tells equal models apart, as in "usb:1234:5678@1-2.3".
            key.identity = "usb:" + valid_utf8(trimmed(*vendor)) + ":" +
                           valid_utf8(trimmed(*product)) +
                           (serial.empty() ? "@" + key.port : ":" + serial);
            std::optional<unsigned> number;
            // interface is still empty when the node's device is itself the USB device; the node
            // index then serves as channel. The attribute is hexadecimal, so "0a" gives channel
            // "10".
            if (!interface.empty())
                if (const auto text = read_attribute(interface + "/bInterfaceNumber"))
                    number = parse_number<unsigned>(trimmed(*text), 16);
            key.channel = std::to_string(number.value_or(node_index));
            return true;
        }
        interface = dir;
        dir = parent_of(dir);
    }
    // The key is written only on a match, so the caller can fill it in afresh.
    return false;
}

std::optional<SysfsNode> read_node(const std::string& sysfs_root, const std::string& name) {
    const std::optional<uint32_t> number = video_node_number(name);
    if (!number) return std::nullopt;
    const std::string dir = sysfs_root + "/class/video4linux/" + name;
    SysfsNode node;
    node.number = *number;

    const std::optional<std::string> dev = read_attribute(dir + "/dev");  // "81:0"
    if (!dev) return std::nullopt;
    const size_t colon = dev->find(':');
    const auto major = parse_number<uint32_t>(std::string_view(*dev).substr(0, colon));
    // Without a colon, colon + 1 would wrap to 0 and read the major number again as the minor.
    const auto minor = colon == std::string::npos
                           ? std::nullopt
                           : parse_number<uint32_t>(std::string_view(*dev).substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    node.major = *major;
    node.minor = *minor;

    // Without a DEVNAME line the sysfs name stands in for the node's name.
    const std::string devname = device_name(read_file(dir + "/uevent").value_or("")).value_or(name);
    if (!safe_device_name(devname)) return std::nullopt;
    node.dev_path = "/dev/" + devname;
    node.index = parse_number<uint32_t>(trimmed(read_attribute(dir + "/index").value_or("0")))
                     .value_or(0);
    node.label = valid_utf8(trimmed(read_attribute(dir + "/name").value_or("")));

    const std::optional<std::string> device = resolved_path(dir + "/device");
    if (device && read_usb_key(sysfs_root, *device, node.index, node.key)) return node;
    // Elsewhere the driver knows the identity; the port names the device the
    // node belongs to ("platform:vivid.0"), or the node itself when it has none.
    if (device) {
        const std::optional<std::string> bus = resolved_path(*device + "/subsystem");
        node.key.port = (bus ? base_name(*bus) + ":" : "") + base_name(*device);
    } else {
        node.key.port = "video4linux:" + name;
    }
    node.key.channel = std::to_string(node.index);
    return node;
}

}  // namespace

// Accepts "video0" and "video10"; refuses "video", "video01" and numbers beyond 32 bits.
std::optional<uint32_t> video_node_number(std::string_view name) {
    constexpr std::string_view prefix = "video";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return parse_number<uint32_t>(digits);
}

std::vector<SysfsNode> video_nodes(const std::string& sysfs_root) {
    // Device links resolve to real paths; the root has to be one too.
    const std::string root = resolved_path(sysfs_root).value_or(sysfs_root);
    std::vector<SysfsNode> nodes;
    for (const std::string& name : directory_entries(root + "/class/video4linux"))
        if (std::optional<SysfsNode> node = read_node(root, name))
            nodes.push_back(std::move(*node));
    // Ordered by number, so video2 comes before video10, whatever order the directory gave.
    std::sort(nodes.begin(), nodes.end(),
              [](const SysfsNode& a, const SysfsNode& b) { return a.number < b.number; });
    return nodes;
}

std::string bus_identity(std::string_view bus_info, std::string_view card) {
    return valid_utf8(bus_info) + ":" + valid_utf8(card);
}

}  // namespace uvc::v4l2
