#!/usr/bin/env bash
# Type-checks the AVFoundation adapter (src/macos/avfoundation/*.mm) with clang
# against the declaration-only framework stand-ins in tests/objc_check/include.
# It compiles for macOS at the project's deployment target (pyproject.toml), and
# the stand-ins carry the macOS release each declaration appeared in, so a call
# to anything newer outside an @available check fails here as it fails the
# macOS build. Needs no macOS SDK; it compiles nothing to object code. Exits
# non-zero when clang++ is missing or any source has an error.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "check_adapter: clang++ not found; install clang (Debian package 'clang')" >&2
    exit 2
fi

deployment_target="$(python3 tools/macos_deployment_target.py)"

# The C++ standard library comes from this machine: the search path clang uses
# for it here, given explicitly, since a macOS target would look for the SDK's.
host_includes=()
while IFS= read -r dir; do
    host_includes+=(-isystem "$dir")
done < <(clang++ -x c++ -E -v - </dev/null 2>&1 |
         sed -n '/^#include <...> search starts here:/,/^End of search list/{/^ /s/^ //p}')
if (( ${#host_includes[@]} == 0 )); then
    echo "check_adapter: could not read clang++'s include search path" >&2
    exit 2
fi

# Those are glibc and libstdc++ headers, written for Linux: they need the GNU
# extensions declared, and glibc's own __nonnull (clang predefines one on Apple
# targets).
flags=(
    -target "x86_64-apple-macos${deployment_target}"
    -nostdinc -nostdinc++ "${host_includes[@]}" -D_GNU_SOURCE -U__nonnull
    -x objective-c++ -std=c++20 -fsyntax-only
    -fobjc-arc -fblocks
    -Wall -Wextra -Wundeclared-selector
    -Wunguarded-availability -Wunguarded-availability-new -Werror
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
echo "check_adapter: ${#sources[@]} sources passed (macOS ${deployment_target})"
