#!/usr/bin/env bash
# Installs whatever is missing (Debian packages, .venv with the PyPI packages,
# the extension itself) and does nothing else when everything is in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
exec 9>build/.setup.lock
flock 9  # one setup at a time: they share .venv and the build directory

# libjpeg decodes Motion-JPEG (and serves the test guest's USB camera);
# TurboJPEG is what the fuzz target, tests and benchmark compare with.
debian_packages=(g++ make libgtest-dev libbenchmark-dev clang pkg-config libjpeg62-turbo-dev
                 libturbojpeg0-dev)
# The V4L2 test guest (tools/guest): QEMU without its GUI, the initramfs tools,
# v4l2-ctl, xz (the kernel image unpacks with it) and udev, which the guest
# runs as a desktop does.
guest_debian_packages=(qemu-system-x86 busybox-static cpio kmod v4l-utils xz-utils udev)
# Wanted but not needed to build: the browser for the live view's browser
# test, which skips without it.
optional_debian_packages=(chromium)

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || echo "$package"
  done
}

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
apt_updated=false
apt_install() {  # [apt-get install options...] package...
  $apt_updated || "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q || return
  apt_updated=true
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -q "$@"
}

mapfile -t missing < <(missing_packages "${debian_packages[@]}")
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  apt_install "${missing[@]}"
fi
# libFuzzer's runtime and the sanitizers' for the clang installed above
# (tools/run-fuzz); Debian packages them per clang version.
clang_runtime=libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev
mapfile -t missing < <(missing_packages "$clang_runtime")
if ((${#missing[@]})); then
  echo "setup: installing clang's runtime libraries: ${missing[*]}"
  apt_install "${missing[@]}"
fi
mapfile -t missing < <(missing_packages "${guest_debian_packages[@]}")
if ((${#missing[@]})); then
  echo "setup: installing Debian packages for the test guest: ${missing[*]}"
  apt_install --no-install-recommends "${missing[@]}"
fi
mapfile -t missing < <(missing_packages "${optional_debian_packages[@]}")
if ((${#missing[@]})); then
  echo "setup: installing optional Debian packages: ${missing[*]}"
  apt_install "${missing[@]}" || echo "setup: could not install ${missing[*]}; going on without" >&2
fi

# The newest CPython of at least 3.12 on the machine.
find_python() {
  local candidate best="" best_version=0 version
  local candidates=(python3.14t python3.14 python3.13t python3.13 python3.12 python3)
  for candidate in "${candidates[@]}"; do
    command -v "$candidate" >/dev/null 2>&1 && set -- "$@" "$(command -v "$candidate")"
  done
  for candidate in "$HOME"/.pyenv/versions/3.1[2-9]*/bin/python3 /usr/local/bin/python3.1[2-9]; do
    [ -x "$candidate" ] && set -- "$@" "$candidate"
  done
  for candidate in "$@"; do
    version=$("$candidate" -c 'import sys; print(sys.version_info[0]*100+sys.version_info[1])' 2>/dev/null) || continue
    if ((version >= 312 && version > best_version)); then best=$candidate best_version=$version; fi
  done
  [ -n "$best" ] || { echo "setup: no CPython 3.12 or newer found" >&2; exit 1; }
  echo "$best"
}

python=$(find_python)
wanted=$("$python" -c 'import sys; print(sys.version)')
if [ ! -x .venv/bin/python ] || [ "$(.venv/bin/python -c 'import sys; print(sys.version)')" != "$wanted" ]; then
  echo "setup: creating .venv with $python"
  rm -rf .venv
  "$python" -m venv .venv
fi

requirements_stamp=.venv/.requirements-installed
if [ ! -f "$requirements_stamp" ] || [ requirements-dev.txt -nt "$requirements_stamp" ]; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  touch "$requirements_stamp"
fi

build_stamp=.venv/.uvc_ext-installed
if [ ! -f "$build_stamp" ] || [ -n "$(find src cmake CMakeLists.txt pyproject.toml -newer "$build_stamp" -print -quit 2>/dev/null)" ] \
   || ! .venv/bin/python -c 'import uvc_ext' 2>/dev/null; then
  echo "setup: building uvc_ext"
  PATH="$PWD/.venv/bin:$PATH" .venv/bin/python -m pip install -q --no-build-isolation --no-deps .
  touch "$build_stamp"
fi
