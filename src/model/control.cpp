#include "model/control.h"

#include <array>
#include <stdexcept>

namespace uvc {

namespace {

constexpr std::array<std::string_view, 4> kTypeNames = {"integer", "boolean", "menu", "button"};

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string range_text(const Control& control) {
    if (control.minimum == control.maximum) return "only " + std::to_string(control.minimum);
    std::string text = std::to_string(control.minimum) + " to " + std::to_string(control.maximum);
    if (control.type == ControlType::Integer && control.step > 1)
        text += " in steps of " + std::to_string(control.step);
    return text;
}

std::string entries_text(const Control& control) {
    std::string text;
    for (const auto& [index, label] : control.menu) {
        if (!text.empty()) text += ", ";
        text += std::to_string(index) + " " + label;
    }
    return text.empty() ? "none" : text;
}

[[noreturn]] void refuse(const Control& control, std::string_view value) {
    if (control.type == ControlType::Menu)
        throw std::invalid_argument("Control " + quoted(control.name) + " has no entry " +
                                    std::string(value) + " (entries: " + entries_text(control) +
                                    ")");
    throw std::invalid_argument("Control " + quoted(control.name) + " takes " +
                                range_text(control) + ", not " + std::string(value));
}

void check_writable(const Control& control) {
    if (control.read_only)
        throw std::invalid_argument("Control " + quoted(control.name) + " is read-only");
}

bool on_step(const Control& control, int64_t value) {
    if (control.step <= 1) return true;
    // Unsigned: the distance from the minimum may exceed int64_t.
    return (static_cast<uint64_t>(value) - static_cast<uint64_t>(control.minimum)) %
               static_cast<uint64_t>(control.step) == 0;
}

}  // namespace

std::string_view control_type_name(ControlType type) noexcept {
    return kTypeNames[static_cast<size_t>(type)];
}

const Control& find_control(const std::vector<Control>& controls, std::string_view name) {
    for (const Control& control : controls)
        if (control.name == name) return control;
    std::string names;
    for (const Control& control : controls) names += (names.empty() ? "" : ", ") + control.name;
    throw std::invalid_argument("Unknown control " + quoted(name) + " (this camera has: " +
                                (names.empty() ? "none" : names) + ")");
}

void check_control_value(const Control& control, int64_t value) {
    check_writable(control);
    switch (control.type) {
        case ControlType::Button:
            return;
        case ControlType::Menu:
            if (control.menu.count(value)) return;
            break;
        case ControlType::Integer:
        case ControlType::Boolean:
            if (value >= control.minimum && value <= control.maximum && on_step(control, value))
                return;
            break;
    }
    refuse(control, std::to_string(value));
}

void check_control_value_beyond_64_bits(const Control& control, std::string_view value) {
    check_writable(control);
    if (control.type != ControlType::Button) refuse(control, value);
}

void check_control_readable(const Control& control) {
    if (control.type == ControlType::Button)
        throw std::invalid_argument("Control " + quoted(control.name) +
                                    " is a button: it has no value to read");
}

}  // namespace uvc
