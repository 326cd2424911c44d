// The unique_id each listed camera gets, and finding a camera again by its
// key among the cameras listed now.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "v4l2/camera_identity.h"

namespace uvc::v4l2 {

// One unique_id per key, all different: the identity (or, while that is
// unknown, the port), then where several nodes share it
//   "@PORT" when they sit on different ports (cameras with one serial number),
//   "#CHANNEL" when they are nodes of one device (its capture interfaces),
// and "~N" for whatever is still alike.
std::vector<std::string> unique_ids(const std::vector<CameraKey>& keys);

// The position among listed of the camera that wanted was taken from: the
// node with its identity and channel, on its port when there are several;
// failing that, a node of unknown identity in its place (one this user may
// not open now). None when the camera is not there.
std::optional<size_t> find_key(const std::vector<CameraKey>& listed, const CameraKey& wanted);

}  // namespace uvc::v4l2
