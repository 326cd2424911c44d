// The name a V4L2 control goes by: v4l2-ctl's name for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uvc::v4l2 {

// The standard controls by id, whatever text a driver gives them (older
// uvcvideo calls white_balance_automatic "White Balance Temperature, Auto");
// any other control by its driver's text, as v4l2-ctl writes it.
std::string control_name(uint32_t id, std::string_view driver_text);

// A driver's text as v4l2-ctl writes it: lower case, each run of other
// characters than letters and digits one underscore, none at either end
// ("Exposure Time, Absolute" -> "exposure_time_absolute").
std::string name_from_text(std::string_view text);

}  // namespace uvc::v4l2
