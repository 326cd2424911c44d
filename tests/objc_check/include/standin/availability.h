// The macOS availability of a stand-in declaration, as Apple's API reference
// states it. The adapter check compiles for a macOS target at the project's
// deployment target, so clang rejects any use of a declaration newer than
// that target which is not inside an if (@available(...)) branch.
#pragma once

#define STANDIN_MACOS(since) __attribute__((availability(macos, introduced = since)))

// Deprecated, still present: clang warns only once the deployment target
// reaches the deprecating release.
#define STANDIN_MACOS_DEPRECATED(since, deprecated_in) \
    __attribute__((availability(macos, introduced = since, deprecated = deprecated_in)))
