// Stand-in: the basic Objective-C types.
#pragma once

typedef signed char BOOL;
#define YES __objc_yes
#define NO __objc_no

#ifndef nil
#define nil nullptr
#endif
