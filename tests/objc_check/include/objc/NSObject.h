// Stand-in: the root class and the NSObject protocol.
#pragma once

#import <objc/objc.h>
#import <standin/availability.h>

@protocol NSObject
- (BOOL)isEqual:(id)object;
@end

STANDIN_MACOS(10.0) __attribute__((objc_root_class))
@interface NSObject <NSObject> {
    Class isa;
}
+ (instancetype)alloc;
+ (instancetype)new;
- (instancetype)init;
@end
