// Stand-in: the root class and the NSObject protocol.
#pragma once

#import <objc/objc.h>
#import <standin/availability.h>

@protocol NSObject
- (BOOL)isEqual:(id)object;
- (BOOL)isKindOfClass:(Class)aClass;
@end

STANDIN_MACOS(10.0) __attribute__((objc_root_class))
@interface NSObject <NSObject> {
    Class isa;
}
+ (instancetype)alloc;
+ (instancetype)new;
+ (Class)class;
- (instancetype)init;
@end
