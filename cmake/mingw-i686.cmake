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

set(CMAKE_FIND_ROOT_PATH /usr/${TB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
