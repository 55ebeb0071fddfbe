#!/usr/bin/env bash
# The library as a package: a release build installed into a scratch prefix with `cmake
# --install --prefix`, and the ten-line C host of examples/probe.c built against it three ways
# (find_package, pkg-config, the static library through pkg-config --static), each of which
# must print what libtiff reports, and the first two again once the prefix is moved; and the
# checkout added to a host's own build with add_subdirectory. Neither way hands the project's
# warning or sanitizer flags to the host's code, and a host's build builds no tests.
set -euo pipefail
scratch=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix

# Configured with the default prefix and installed elsewhere, as the README shows it: the
# package must not keep the configure-time prefix.
cmake -S "$src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF \
  -DTB_BUILD_HOST=OFF -DTB_WERROR="${TB_WERROR:-OFF}" >/dev/null
cmake --build "$scratch/build" -j 4 >/dev/null
cmake --install "$scratch/build" --prefix "$prefix" >/dev/null

# A copy of the project's own sample: the filter opens files exclusively and tests run in
# parallel.
cp "$src/samples/palette-packbits.tif" "$scratch/sample.tiff"
sample=$scratch/sample.tiff
width=$(tiffinfo "$sample" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\).*/\1/p')
height=$(tiffinfo "$sample" 2>/dev/null | sed -n 's/.*Image Length: \([0-9]*\).*/\1/p')
want="$width x $height, 8 bits per pixel"

# The project's own compile flags, which must never reach a host's compiler.
own_flags='-Wall|-Wextra|-Werror|-fsanitize'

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
package_files=$(cat "$prefix"/lib*/cmake/tiffbridge/*.cmake)
if grep -E -- "$own_flags|COMPILE_OPTIONS" <<<"$package_files"; then
  echo "the installed CMake package carries compile options" >&2
  exit 1
fi

pcdir=$(dirname "$(find "$prefix" -name tiffbridge.pc | head -1)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir tiffbridge)
for flag in $(pkg-config --cflags tiffbridge); do
  case $flag in
    -I*) ;;
    *) echo "pkg-config --cflags tiffbridge gives $flag" >&2; exit 1 ;;
  esac
done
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

# The installed tree moved to another folder: both ways still find everything in it, and no
# installed text file names the folder it was installed into.
if grep -rlF -- "$prefix" "$prefix"/lib*/pkgconfig "$prefix"/lib*/cmake; then
  echo "the installed package names its install folder" >&2
  exit 1
fi
moved=$scratch/moved/elsewhere
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
rm -rf "$scratch/cmake-host/build"
cmake -S "$scratch/cmake-host" -B "$scratch/cmake-host/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$moved" >/dev/null
cmake --build "$scratch/cmake-host/build" >/dev/null
check "find_package, moved" "$scratch/cmake-host/build/probe"
export PKG_CONFIG_PATH=$(dirname "$(find "$moved" -name tiffbridge.pc | head -1)")
movedlib=$(pkg-config --variable=libdir tiffbridge)
[ -e "$movedlib/libtiffbridge.so" ] || { echo "pkg-config's libdir after the move: $movedlib" >&2; exit 1; }
cc -Wall -Werror "$src/examples/probe.c" $(pkg-config --cflags --libs tiffbridge) \
  -Wl,-rpath,"$movedlib" -o "$scratch/probe-moved"
check "pkg-config, moved" "$scratch/probe-moved"

# The checkout as part of a host's build, configured only: tiffbridge::tiffbridge names the
# library there too, no test target exists, and the host's source is compiled without the
# project's flags (warnings as errors on, as in the project's own checks, to show they stay
# inside).
mkdir -p "$scratch/sub-host"
cat >"$scratch/sub-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(probe C CXX)
add_subdirectory("$src" tiffbridge)
add_executable(probe "$src/examples/probe.c")
target_link_libraries(probe PRIVATE tiffbridge::tiffbridge)
CMAKE
cmake -S "$scratch/sub-host" -B "$scratch/sub-host/build" -G Ninja -DTB_WERROR=ON \
  -DTB_BUILD_HOST=OFF >/dev/null
targets=$(ninja -C "$scratch/sub-host/build" -t targets all)
if grep -E '^tiffbridge/(tb_tests|tb_testsupport)' <<<"$targets"; then
  echo "a host's build builds the tests" >&2
  exit 1
fi
commands=$(ninja -C "$scratch/sub-host/build" -t commands probe)
host_compile=$(grep -F -- "-c $src/examples/probe.c" <<<"$commands")
library_compile=$(grep -F -- "-c $src/interface/" <<<"$commands" | head -1)
if grep -E -- "$own_flags" <<<"$host_compile"; then
  echo "the host's code is compiled with the project's flags" >&2
  exit 1
fi
if ! grep -qE -- "-Werror" <<<"$library_compile"; then
  echo "the library's own code lost its flags: $library_compile" >&2
  exit 1
fi
echo "add_subdirectory: the host's code without the project's flags, no tests"
