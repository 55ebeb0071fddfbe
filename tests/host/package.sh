#!/usr/bin/env bash
# The library as a package: a release build installed into a scratch prefix, and the ten-line
# C host of examples/probe.c built against it three ways (find_package, pkg-config, the static
# library through pkg-config --static), each of which must print what libtiff reports.
set -euo pipefail
scratch=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix

cmake -S "$src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF \
  -DTB_BUILD_HOST=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$scratch/build" -j "$(nproc)" >/dev/null
cmake --install "$scratch/build" >/dev/null

# A copy: the filter opens files exclusively and tests run in parallel.
cp "$TB_TESTDATA_DIR/minisblack-1c-8b.tiff" "$scratch/sample.tiff"
sample=$scratch/sample.tiff
width=$(tiffinfo "$sample" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\).*/\1/p')
height=$(tiffinfo "$sample" 2>/dev/null | sed -n 's/.*Image Length: \([0-9]*\).*/\1/p')
want="$width x $height, 8 bits per pixel"

check() { # name, executable
  got=$("$2" "$sample")
  if [ "$got" != "$want" ]; then
    echo "$1: printed '$got', libtiff says '$want'" >&2
    exit 1
  fi
  echo "$1: $got"
}

# find_package(tiffbridge) gives tiffbridge::tiffbridge.
mkdir -p "$scratch/cmake-host"
cat >"$scratch/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(probe C)
find_package(tiffbridge 1 REQUIRED)
add_executable(probe "$src/examples/probe.c")
target_link_libraries(probe PRIVATE tiffbridge::tiffbridge)
CMAKE
cmake -S "$scratch/cmake-host" -B "$scratch/cmake-host/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-host/build" >/dev/null
check find_package "$scratch/cmake-host/build/probe"

pcdir=$(dirname "$(find "$prefix" -name tiffbridge.pc | head -1)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir tiffbridge)
cc -Wall -Werror "$src/examples/probe.c" $(pkg-config --cflags --libs tiffbridge) \
  -Wl,-rpath,"$libdir" -o "$scratch/probe-shared"
check pkg-config "$scratch/probe-shared"

cc -Wall -Werror "$src/examples/probe.c" $(pkg-config --cflags tiffbridge) \
  "$libdir/libtiffbridge.a" $(pkg-config --static --libs-only-other --libs-only-l tiffbridge | sed 's/-ltiffbridge//') \
  -o "$scratch/probe-static"
if ldd "$scratch/probe-static" | grep -q libtiffbridge; then
  echo "the static host still loads libtiffbridge.so" >&2
  exit 1
fi
check static "$scratch/probe-static"
