// Autorelease pools and time values.
#include "macos/avfoundation/handles.h"

// Entry points of the Objective-C runtime behind @autoreleasepool.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace uvc::platform {

AutoreleasePool::AutoreleasePool() : token_(objc_autoreleasePoolPush()) {}

AutoreleasePool::~AutoreleasePool() { objc_autoreleasePoolPop(token_); }

double time_seconds(const Time& time) { return CMTimeGetSeconds(avfoundation::to_cm_time(time)); }

}  // namespace uvc::platform
