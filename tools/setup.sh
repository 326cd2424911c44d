#!/usr/bin/env bash
# Installs whatever is missing (Debian packages, .venv with the PyPI packages,
# the extension itself) and does nothing else when everything is in place.
#
#   tools/setup.sh [--free-threaded] [--bench]
#
# --free-threaded also sets up the free-threaded CPython 3.14 (.venv-3.14t)
# and its ThreadSanitizer build (.venv-3.14t-tsan), building both
# interpreters from CPython's source release the first time.
# --bench also installs the peers the guest benchmarks compare with
# (GStreamer's gst-launch-1.0 with v4l2src; bench/README.md). The test guest
# sees the host's /usr, so what is installed here runs there too. CI does not
# ask for it.
set -euo pipefail
cd "$(dirname "$0")/.."
free_threaded_wanted=false
bench_wanted=false
for option in "$@"; do
  case $option in
    --free-threaded) free_threaded_wanted=true ;;
    --bench) bench_wanted=true ;;
    *) echo "usage: tools/setup.sh [--free-threaded] [--bench]" >&2; exit 2 ;;
  esac
done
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
# What CPython's own build needs for the modules the tests use (ssl for pip,
# ctypes, the compressors, sqlite3, readline), with --free-threaded only.
cpython_build_packages=(libssl-dev libffi-dev zlib1g-dev libbz2-dev liblzma-dev libsqlite3-dev
                        libreadline-dev uuid-dev)
# Wanted but not needed to build: the browser for the live view's browser
# test, which skips without it.
optional_debian_packages=(chromium)
# With --bench: GStreamer's command line and its V4L2 source, for the guest
# benchmarks' `v4l2src ! fakesink`.
bench_debian_packages=(gstreamer1.0-tools gstreamer1.0-plugins-good)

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
if $free_threaded_wanted; then
  mapfile -t missing < <(missing_packages "${cpython_build_packages[@]}")
  if ((${#missing[@]})); then
    echo "setup: installing Debian packages for building CPython: ${missing[*]}"
    apt_install --no-install-recommends "${missing[@]}"
  fi
fi
mapfile -t missing < <(missing_packages "${optional_debian_packages[@]}")
if ((${#missing[@]})); then
  echo "setup: installing optional Debian packages: ${missing[*]}"
  apt_install "${missing[@]}" || echo "setup: could not install ${missing[*]}; going on without" >&2
fi
if $bench_wanted; then
  mapfile -t missing < <(missing_packages "${bench_debian_packages[@]}")
  if ((${#missing[@]})); then
    echo "setup: installing Debian packages for the benchmarks: ${missing[*]}"
    apt_install --no-install-recommends "${missing[@]}"
  fi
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
  [ -n "$best" ] || return 1
  echo "$best"
}

# The interpreter of .venv: the machine's newest CPython of at least 3.12, or
# else the free-threaded 3.14 built from CPython's source release.
venv_python() {
  local python status=0
  python=$(find_python) && { echo "$python"; return; }
  echo "setup: no CPython 3.12 or newer found: using free-threaded CPython 3.14 from its source release" >&2
  python=$(tools/free-threaded-python) || status=$?
  if [ "$status" = 3 ]; then
    echo "setup: no CPython 3.12 or newer, and no CPython source release to build one: install" \
         "CPython 3.12 or newer (for example with pyenv), or put Python-3.14.7.tar.xz in" \
         "../shared/cpython/ beside the checkout (or name it in UVC_CPYTHON_TARBALL)" >&2
  fi
  [ "$status" = 0 ] || return 1
  echo "$python"
}

# setup_venv DIR PYTHON REQUIREMENTS [ENV=VALUE...]: DIR holds a virtual
# environment of PYTHON with REQUIREMENTS and the extension, built with the
# assignments given in its environment.
setup_venv() {
  local venv=$1 python=$2 requirements=$3 wanted
  shift 3
  wanted=$("$python" -c 'import sys; print(sys.version)')
  if [ ! -x "$venv/bin/python" ] || [ "$("$venv/bin/python" -c 'import sys; print(sys.version)')" != "$wanted" ]; then
    echo "setup: creating $venv with $python"
    rm -rf "$venv"
    "$python" -m venv "$venv"
  fi

  local requirements_stamp=$venv/.requirements-installed
  if [ ! -f "$requirements_stamp" ] || [ "$requirements" -nt "$requirements_stamp" ]; then
    if "$venv/bin/python" -c 'import sys, sysconfig
sys.exit("--with-thread-sanitizer" not in sysconfig.get_config_var("CONFIG_ARGS"))'; then
      # Under ThreadSanitizer pip itself runs several times slower: the pip
      # that came with the interpreter installs, and compiles nothing ahead.
      "$venv/bin/python" -m pip install -q --no-compile -r "$requirements"
    else
      "$venv/bin/python" -m pip install -q --upgrade pip
      "$venv/bin/python" -m pip install -q -r "$requirements"
    fi
    touch "$requirements_stamp"
  fi

  local build_stamp=$venv/.uvc_ext-installed
  if [ ! -f "$build_stamp" ] || [ -n "$(find src cmake CMakeLists.txt pyproject.toml -newer "$build_stamp" -print -quit 2>/dev/null)" ] \
     || ! "$venv/bin/python" -c 'import uvc_ext' 2>/dev/null; then
    echo "setup: building uvc_ext into $venv"
    env PATH="$PWD/$venv/bin:$PATH" "$@" "$venv/bin/python" -m pip install -q --no-build-isolation --no-deps .
    touch "$build_stamp"
  fi
}

python=$(venv_python) || exit 1
setup_venv .venv "$python" requirements-dev.txt

# With --free-threaded: also the free-threaded CPython 3.14 the module is made
# for, and a ThreadSanitizer build of it with the extension built under
# ThreadSanitizer too (tools/free-threaded-python builds them once per
# machine). Without CPython's source release nothing more happens.
if $free_threaded_wanted; then
  mkdir -p build/interpreters
  status=0
  free_threaded=$(tools/free-threaded-python) || status=$?
  if [ "$status" = 3 ]; then
    echo "setup: no free-threaded CPython 3.14 and no source release to build one; going on without" >&2
    rm -f build/interpreters/free-threaded build/interpreters/tsan
    exit 0
  fi
  [ "$status" = 0 ] || exit "$status"
  tsan=$(tools/free-threaded-python --tsan)
  setup_venv .venv-3.14t "$free_threaded" requirements-dev.txt
  # Built with clang like the interpreter, whose executable carries the
  # ThreadSanitizer runtime; a build directory of its own, apart from the
  # free-threaded one that has the same wheel tag.
  setup_venv .venv-3.14t-tsan "$tsan" requirements-tsan.txt CC=clang CXX=clang++ \
    SKBUILD_BUILD_DIR=build/tsan-extension SKBUILD_CMAKE_BUILD_TYPE=RelWithDebInfo \
    SKBUILD_CMAKE_ARGS="-DCMAKE_C_FLAGS=-fsanitize=thread;-DCMAKE_CXX_FLAGS=-fsanitize=thread"
  echo "$free_threaded" >build/interpreters/free-threaded
  echo "$tsan" >build/interpreters/tsan
fi
