// Stand-in: the CoreFoundation scalar types and the string reference type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#import <standin/availability.h>

typedef unsigned char Boolean;
typedef int32_t OSStatus;
typedef uint32_t FourCharCode;
typedef FourCharCode OSType;
typedef double Float64;
typedef const struct __CFString* CFStringRef;
typedef const void* CFTypeRef;

extern "C" {
Boolean CFEqual(CFTypeRef a, CFTypeRef b) STANDIN_MACOS(10.0);
void CFRelease(CFTypeRef value) STANDIN_MACOS(10.0);
}
