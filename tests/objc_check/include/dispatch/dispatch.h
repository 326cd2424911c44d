// Stand-in: the libdispatch queue calls. With Objective-C, dispatch objects
// are reference-counted objects that ARC manages.
#pragma once

#import <objc/NSObject.h>
#import <standin/availability.h>

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end

typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;
typedef void (^dispatch_block_t)(void);
typedef void (*dispatch_function_t)(void* context);

extern "C" {
__attribute__((ns_returns_retained)) dispatch_queue_t dispatch_queue_create(
    const char* label, dispatch_queue_attr_t attributes) STANDIN_MACOS(10.6);
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) STANDIN_MACOS(10.6);
void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor) STANDIN_MACOS(10.7);
void* dispatch_get_specific(const void* key) STANDIN_MACOS(10.7);
}
