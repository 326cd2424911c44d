#include "v4l2/controls.h"

#include <errno.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "v4l2/control_names.h"
#include "v4l2/errors.h"
#include "v4l2/system_calls.h"
#include "v4l2/utf8_text.h"

namespace uvc::v4l2 {

namespace {

// A menu whose range is wider than this is not enumerated past it: a driver
// with a bogus range would otherwise take billions of queries.
constexpr int64_t kMostMenuIndexes = 1024;

// The controls as the driver describes them, without values or menus yet.
struct Described {
    std::vector<Control> controls;
    std::vector<uint32_t> ids;     // V4L2 id of each
    std::vector<uint32_t> types;   // V4L2_CTRL_TYPE_* of each
    std::vector<uint32_t> flags;   // V4L2_CTRL_FLAG_* of each
};

// A 64-bit integer is an integer whose range is wider; an integer menu is a
// menu whose entries are numbers, shown as their labels. Strings, bitmasks
// and compound controls have no single integer value and are not listed.
std::optional<ControlType> listed_type(uint32_t v4l2_type) {
    switch (v4l2_type) {
        case V4L2_CTRL_TYPE_INTEGER:
        case V4L2_CTRL_TYPE_INTEGER64: return ControlType::Integer;
        case V4L2_CTRL_TYPE_BOOLEAN: return ControlType::Boolean;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU: return ControlType::Menu;
        case V4L2_CTRL_TYPE_BUTTON: return ControlType::Button;
        default: return std::nullopt;
    }
}

std::string text_of(const void* bytes, size_t size) {
    const char* text = static_cast<const char*>(bytes);
    return valid_utf8(std::string_view(text, strnlen(text, size)));
}

// What one query answered, in the extended form whichever ioctl answered.
struct Answer {
    uint32_t id, type, flags, dimensions;
    std::string text;
    int64_t minimum, maximum, step, default_value;
};

// The control after id; empty past the last. Drivers without the extended
// query (before Linux 3.19) answer ENOTTY, and extended becomes false.
std::optional<Answer> query_after(int fd, const std::string& node, uint32_t id, bool& extended) {
    if (extended) {
        v4l2_query_ext_ctrl query{};
        query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
        const int err = xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query);
        if (err == 0)
            return Answer{query.id, query.type, query.flags, query.nr_of_dims,
                          text_of(query.name, sizeof query.name), query.minimum, query.maximum,
                          static_cast<int64_t>(query.step), query.default_value};
        if (err == EINVAL) return std::nullopt;
        if (err != ENOTTY) throw_ioctl_error(node, "VIDIOC_QUERY_EXT_CTRL", err);
        extended = false;
    }
    v4l2_queryctrl query{};
    query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    const int err = xioctl(fd, VIDIOC_QUERYCTRL, &query);
    if (err == EINVAL || err == ENOTTY) return std::nullopt;
    if (err != 0) throw_ioctl_error(node, "VIDIOC_QUERYCTRL", err);
    return Answer{query.id, query.type, query.flags, 0, text_of(query.name, sizeof query.name),
                  query.minimum, query.maximum, query.step, query.default_value};
}

Described describe(int fd, const std::string& node) {
    Described described;
    bool extended = true;
    uint32_t id = 0;
    while (std::optional<Answer> answer = query_after(fd, node, id, extended)) {
        if (answer->id <= id) break;  // a driver that does not move on
        id = answer->id;
        const std::optional<ControlType> type = listed_type(answer->type);
        if (!type || answer->dimensions > 0 || (answer->flags & V4L2_CTRL_FLAG_DISABLED)) continue;
        Control control;
        control.name = control_name(answer->id, answer->text);
        control.type = *type;
        control.minimum = answer->minimum;
        control.maximum = answer->maximum;
        control.step = answer->step;
        control.default_value = answer->default_value;
        control.read_only = answer->flags & V4L2_CTRL_FLAG_READ_ONLY;
        control.inactive = answer->flags & V4L2_CTRL_FLAG_INACTIVE;
        described.controls.push_back(std::move(control));
        described.ids.push_back(answer->id);
        described.types.push_back(answer->type);
        described.flags.push_back(answer->flags);
    }
    return described;
}

// Entries the driver skips (it answers EINVAL for them) are left out.
void fill_menu(int fd, uint32_t id, uint32_t type, Control& control) {
    const int64_t last = std::min(control.maximum, control.minimum + kMostMenuIndexes - 1);
    for (int64_t index = std::max<int64_t>(control.minimum, 0); index <= last; ++index) {
        v4l2_querymenu entry{};
        entry.id = id;
        entry.index = static_cast<uint32_t>(index);
        if (xioctl(fd, VIDIOC_QUERYMENU, &entry) != 0) continue;
        control.menu.emplace(index, type == V4L2_CTRL_TYPE_INTEGER_MENU
                                        ? std::to_string(entry.value)
                                        : text_of(entry.name, sizeof entry.name));
    }
}

// One control's value; a 64-bit control's travels in value64.
int control_ioctl(int fd, unsigned long request, uint32_t id, uint32_t type, int64_t& value) {
    const bool wide = type == V4L2_CTRL_TYPE_INTEGER64;
    v4l2_ext_control control{};
    control.id = id;
    // The value lies in the driver's range, which for the other types is
    // 32-bit.
    if (wide)
        control.value64 = value;
    else
        control.value = static_cast<int32_t>(value);
    v4l2_ext_controls controls{};
    controls.which = V4L2_CTRL_WHICH_CUR_VAL;
    controls.count = 1;
    controls.controls = &control;
    const int err = xioctl(fd, request, &controls);
    if (err == 0) value = wide ? control.value64 : control.value;
    return err;
}

UniqueFd open_for_controls(const std::string& node) {
    UniqueFd fd = open_node(node);
    if (!fd) throw_open_error(node, errno);
    return fd;
}

}  // namespace

std::vector<Control> list_controls(const std::string& node) {
    const UniqueFd fd = open_for_controls(node);
    Described described = describe(fd.get(), node);
    std::vector<Control> listed;
    for (size_t i = 0; i < described.controls.size(); ++i) {
        Control& control = described.controls[i];
        if (control.type == ControlType::Menu)
            fill_menu(fd.get(), described.ids[i], described.types[i], control);
        if (control.type == ControlType::Button) {
            control.value = 0;
        } else if (described.flags[i] & V4L2_CTRL_FLAG_WRITE_ONLY) {
            control.value = control.default_value;  // nothing to read back
        } else {
            // A control the camera cannot report now (a USB camera that
            // stalls the request) is left out rather than shown with a
            // made-up value.
            if (control_ioctl(fd.get(), VIDIOC_G_EXT_CTRLS, described.ids[i], described.types[i],
                              control.value) != 0)
                continue;
        }
        listed.push_back(std::move(control));
    }
    return listed;
}

int64_t read_control(const std::string& node, std::string_view name) {
    const UniqueFd fd = open_for_controls(node);
    const Described described = describe(fd.get(), node);
    const Control& control = find_control(described.controls, name);
    check_control_readable(control);
    const size_t i = &control - described.controls.data();
    int64_t value = 0;
    if (const int err = control_ioctl(fd.get(), VIDIOC_G_EXT_CTRLS, described.ids[i],
                                      described.types[i], value))
        throw_ioctl_error(node, "VIDIOC_G_EXT_CTRLS", err);
    return value;
}

void write_control(const std::string& node, std::string_view name, int64_t value) {
    const UniqueFd fd = open_for_controls(node);
    const Described described = describe(fd.get(), node);
    const Control& found = find_control(described.controls, name);
    const size_t i = &found - described.controls.data();
    const uint32_t id = described.ids[i], type = described.types[i];
    Control control = found;
    if (control.type == ControlType::Menu) fill_menu(fd.get(), id, type, control);
    check_control_value(control, value);
    int64_t written = control.type == ControlType::Button ? 0 : value;
    if (const int err = control_ioctl(fd.get(), VIDIOC_S_EXT_CTRLS, id, type, written))
        throw CameraError(err, "Camera " + node + " refused " + control.name + " = " +
                                   std::to_string(value) + ": " + std::strerror(err) +
                                   (control.inactive ? " (the control is inactive: an automatic "
                                                       "mode of another control overrides it)"
                                                     : ""));
}

}  // namespace uvc::v4l2
