// Camera permission, settled before a capture session is built: the platform
// documents asking for it first when it has not been decided.
#pragma once

namespace uvc {

// Returns when the application may use cameras; asks the user when nobody
// has decided yet and waits for the answer (for at most a minute).
// Throws std::runtime_error otherwise.
void require_camera_access();

}  // namespace uvc
