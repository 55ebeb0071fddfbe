# Cross build of the 32-bit Windows filter with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-i686): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TB_MINGW_PREFIX i686-w64-mingw32)
# The POSIX-threads flavour of the compilers: the command-line host uses std::thread, which
# the win32 flavour of GCC 12 lacks. With -static its thread library is linked in too.
find_program(TB_MINGW_GCC NAMES ${TB_MINGW_PREFIX}-gcc-posix ${TB_MINGW_PREFIX}-gcc REQUIRED)
find_program(TB_MINGW_GXX NAMES ${TB_MINGW_PREFIX}-g++-posix ${TB_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${TB_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${TB_MINGW_GXX})
set(CMAKE_RC_COMPILER ${TB_MINGW_PREFIX}-windres)

# The codec libraries that scripts/cross-deps builds from Debian's source packages, when their
# prefix is given (-DTB_MINGW_DEPS=DIR, or TB_MINGW_DEPS in the environment), are searched
# before the sysroot, which holds Debian's MinGW zlib.
if(NOT TB_MINGW_DEPS AND DEFINED ENV{TB_MINGW_DEPS})
  set(TB_MINGW_DEPS $ENV{TB_MINGW_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TB_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH ${TB_MINGW_DEPS} /usr/${TB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
