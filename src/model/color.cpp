#include "model/color.h"

#include <array>
#include <utility>

namespace uvc {

namespace {

constexpr std::array kRangeNames{std::pair{ColorRange::Video, std::string_view{"video"}},
                                 std::pair{ColorRange::Full, std::string_view{"full"}}};

constexpr std::array kMatrixNames{std::pair{ColorMatrix::BT601, std::string_view{"bt601"}},
                                  std::pair{ColorMatrix::BT709, std::string_view{"bt709"}},
                                  std::pair{ColorMatrix::BT2020, std::string_view{"bt2020"}}};

template <typename Table, typename Key>
std::string_view name_in(const Table& table, Key key) noexcept {
    for (const auto& [value, name] : table)
        if (value == key) return name;
    return {};
}

}  // namespace

std::string_view color_range_name(ColorRange range) noexcept {
    return name_in(kRangeNames, range);
}

std::string_view color_matrix_name(ColorMatrix matrix) noexcept {
    return name_in(kMatrixNames, matrix);
}

}  // namespace uvc
