#!/usr/bin/env bash
# Type-checks the AVFoundation adapter (src/macos/avfoundation/*.mm) with clang
# against the declaration-only framework stand-ins in tests/objc_check/include.
# Needs no macOS SDK; it compiles nothing to object code. Exits non-zero when
# clang++ is missing or any source has an error.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "check_adapter: clang++ not found; install clang (Debian package 'clang')" >&2
    exit 2
fi

# ARC needs the Apple runtime's semantics, which clang does not assume on a
# non-Apple target.
flags=(
    -x objective-c++ -std=c++20 -fsyntax-only
    -fobjc-arc -fblocks -fobjc-runtime=macosx-14.0
    -Wall -Wextra -Wundeclared-selector -Werror
    -I tests/objc_check/include -I src
)

shopt -s nullglob
sources=(src/macos/avfoundation/*.mm)
if (( ${#sources[@]} == 0 )); then
    echo "check_adapter: no adapter sources under src/macos/avfoundation" >&2
    exit 1
fi

failed=0
for source in "${sources[@]}"; do
    if clang++ "${flags[@]}" "$source"; then
        echo "ok      $source"
    else
        echo "FAILED  $source"
        failed=1
    fi
done

if (( failed )); then
    echo "check_adapter: errors found" >&2
    exit 1
fi
echo "check_adapter: ${#sources[@]} sources passed"
