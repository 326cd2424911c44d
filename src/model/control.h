// A camera control (brightness, exposure, focus, ...) as every backend
// describes it, and the checks of a requested value that every backend makes
// before it asks the camera.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace uvc {

enum class ControlType { Integer, Boolean, Menu, Button };

// "integer", "boolean", "menu", "button".
std::string_view control_type_name(ControlType type) noexcept;

struct Control {
    std::string name;  // lower case with underscores, as v4l2-ctl names it
    ControlType type = ControlType::Integer;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t default_value = 0;
    int64_t value = 0;  // buttons have none: 0
    std::map<int64_t, std::string> menu;  // index -> label; menus only
    bool read_only = false;
    bool inactive = false;  // e.g. a manual exposure time while exposure is automatic
};

// The control called name, or a std::invalid_argument naming it and the
// controls there are.
const Control& find_control(const std::vector<Control>& controls, std::string_view name);

// Throws std::invalid_argument, naming the control and its range or entries,
// unless value may be set: the control is not read-only, and value lies in
// its range on its step (integers, booleans) or is one of its entries
// (menus). A button takes any value.
void check_control_value(const Control& control, int64_t value);

// The same for a whole number beyond 64 bits, written out in value: only a
// button takes it.
void check_control_value_beyond_64_bits(const Control& control, std::string_view value);

// Throws std::invalid_argument when control cannot be read (a button).
void check_control_readable(const Control& control);

}  // namespace uvc
