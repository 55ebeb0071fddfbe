# The libraries behind the library codecs (codecs/library_codecs.h): zlib with libdeflate for
# Deflate, libjpeg-turbo for JPEG, libzstd, liblzma and libwebp. Each is looked for by its
# header and library in the build's own search paths (in the Windows cross build the prefix
# that scripts/cross-deps fills, then the MinGW sysroot, static archives only), and can be
# left out with TB_WITH_<NAME>=OFF. A build without one still builds and refuses that
# compression with a message naming the library.
#
# Sets TB_CODEC_DEFINITIONS (TB_HAVE_<NAME>=1 for each one found), TB_CODEC_INCLUDE_DIRS and
# TB_CODEC_LIBRARIES, and prints which codecs the build has.

# The Windows DLL and tiffbridge.exe link every library statically, so that nothing but system
# DLLs ships beside them: only static archives are searched there (zlib and libpng too).
if(WIN32)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

set(TB_CODEC_DEFINITIONS "")
set(TB_CODEC_INCLUDE_DIRS "")
set(TB_CODEC_LIBRARIES "")
set(TB_CODECS_FOUND "")
set(TB_CODECS_MISSING "")

# tb_find_codec_library(NAME HEADER LIBRARY-NAMES... [STATIC-NAMES...])
function(tb_find_codec_library name header)
  cmake_parse_arguments(ARG "" "" "NAMES;STATIC" ${ARGN})
  option(TB_WITH_${name} "Decode through ${name} when it is found" ON)
  if(NOT TB_WITH_${name})
    set(TB_FOUND_${name} OFF PARENT_SCOPE)
    return()
  endif()
  find_path(TB_${name}_INCLUDE_DIR ${header})
  set(names ${ARG_NAMES})
  if(WIN32)
    set(names ${ARG_STATIC} ${ARG_NAMES})
  endif()
  find_library(TB_${name}_LIBRARY NAMES ${names})
  if(TB_${name}_INCLUDE_DIR AND TB_${name}_LIBRARY)
    set(TB_FOUND_${name} ON PARENT_SCOPE)
    set(TB_CODEC_DEFINITIONS ${TB_CODEC_DEFINITIONS} TB_HAVE_${name}=1 PARENT_SCOPE)
    set(TB_CODEC_INCLUDE_DIRS ${TB_CODEC_INCLUDE_DIRS} ${TB_${name}_INCLUDE_DIR} PARENT_SCOPE)
    set(TB_CODEC_LIBRARIES ${TB_CODEC_LIBRARIES} ${TB_${name}_LIBRARY} PARENT_SCOPE)
  else()
    set(TB_FOUND_${name} OFF PARENT_SCOPE)
  endif()
endfunction()

tb_find_codec_library(ZLIB zlib.h NAMES z zlib STATIC libz.a)
# libdeflate only speeds up the small Deflate chunks; it is no use without zlib.
if(TB_FOUND_ZLIB)
  tb_find_codec_library(LIBDEFLATE libdeflate.h NAMES deflate STATIC libdeflate.a)
endif()
tb_find_codec_library(JPEG jpeglib.h NAMES jpeg STATIC libjpeg.a)
tb_find_codec_library(ZSTD zstd.h NAMES zstd STATIC libzstd.a)
tb_find_codec_library(LZMA lzma.h NAMES lzma STATIC liblzma.a)
tb_find_codec_library(WEBP webp/decode.h NAMES webp STATIC libwebp.a)

# liblzma's header declares its functions imported from a DLL unless told the archive is static.
if(WIN32 AND TB_FOUND_LZMA)
  list(APPEND TB_CODEC_DEFINITIONS LZMA_API_STATIC)
endif()

# libjpeg-turbo rather than another libjpeg: its version macro names it.
if(TB_FOUND_JPEG)
  include(CheckSymbolExists)
  set(CMAKE_REQUIRED_INCLUDES ${TB_JPEG_INCLUDE_DIR})
  check_symbol_exists(LIBJPEG_TURBO_VERSION_NUMBER "stdio.h;jpeglib.h" TB_JPEG_IS_TURBO)
  unset(CMAKE_REQUIRED_INCLUDES)
  if(NOT TB_JPEG_IS_TURBO)
    list(REMOVE_ITEM TB_CODEC_DEFINITIONS TB_HAVE_JPEG=1)
    list(REMOVE_ITEM TB_CODEC_LIBRARIES ${TB_JPEG_LIBRARY})
    set(TB_FOUND_JPEG OFF)
  endif()
endif()

foreach(codec "Deflate:ZLIB:zlib" "JPEG:JPEG:libjpeg-turbo" "Zstandard:ZSTD:libzstd"
              "LZMA:LZMA:liblzma" "WebP:WEBP:libwebp")
  string(REPLACE ":" ";" parts ${codec})
  list(GET parts 0 codec_name)
  list(GET parts 1 codec_var)
  list(GET parts 2 codec_library)
  if(TB_FOUND_${codec_var})
    list(APPEND TB_CODECS_FOUND ${codec_name})
  else()
    list(APPEND TB_CODECS_MISSING "${codec_name} (${codec_library})")
  endif()
endforeach()
list(REMOVE_DUPLICATES TB_CODEC_INCLUDE_DIRS)
list(JOIN TB_CODECS_FOUND ", " found_text)
list(JOIN TB_CODECS_MISSING ", " missing_text)
if(NOT found_text)
  set(found_text "none")
endif()
message(STATUS "Library codecs: ${found_text}")
if(TB_CODECS_MISSING)
  message(STATUS "Library codecs left out (library not found or not wanted): ${missing_text}")
endif()
