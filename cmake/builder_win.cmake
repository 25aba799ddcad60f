# make-sfx.exe: the builder cross-built for Windows from the same sources as the Linux
# one, static, one file that needs only the system's DLLs. Its system calls are
# system_win32.cpp, its AES and random salts CNG (aes_primitives_win32.cpp). zlib comes
# from Debian's libz-mingw-w64-dev; libdeflate and liblzma are compiled here from the
# Debian source packages that tools/win_deps.sh fetched into DEPS_SOURCE_DIR, at the
# versions the Linux builder links, so both builders write the same bytes.
set(DEPS_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/deps/src" CACHE PATH "Unpacked libdeflate and xz-utils sources")
set(LIBDEFLATE_DIR ${DEPS_SOURCE_DIR}/libdeflate-1.14)
set(XZ_DIR ${DEPS_SOURCE_DIR}/xz-utils-5.4.1)
foreach(dir ${LIBDEFLATE_DIR} ${XZ_DIR})
  if(NOT EXISTS ${dir})
    message(FATAL_ERROR "${dir} is missing: run tools/win_deps.sh (make build does)")
  endif()
endforeach()

# The static zlib, not the import library of its DLL.
find_library(MINGW_ZLIB NAMES libz.a REQUIRED)
find_path(MINGW_ZLIB_INCLUDE zlib.h REQUIRED)

# libdeflate: its library sources as its own Makefile compiles them for a static library.
file(GLOB DEFLATE_SOURCES ${LIBDEFLATE_DIR}/lib/*.c ${LIBDEFLATE_DIR}/lib/x86/*.c)
add_library(deflate_mingw STATIC ${DEFLATE_SOURCES})
target_include_directories(deflate_mingw PUBLIC ${LIBDEFLATE_DIR})
target_compile_options(deflate_mingw PRIVATE -O2 -fvisibility=hidden)

# liblzma through xz's own CMake build; only the library is built (EXCLUDE_FROM_ALL).
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${XZ_DIR} ${CMAKE_BINARY_DIR}/xz EXCLUDE_FROM_ALL)

file(GLOB BUILDER_SOURCES CONFIGURE_DEPENDS tools/make_sfx/*.cpp)
list(REMOVE_ITEM BUILDER_SOURCES ${CMAKE_SOURCE_DIR}/tools/make_sfx/system_posix.cpp
     ${CMAKE_SOURCE_DIR}/tools/make_sfx/aes_primitives.cpp)
add_executable(make-sfx ${BUILDER_SOURCES} ${CMAKE_SOURCE_DIR}/src/base/name_rules.cpp)
target_include_directories(make-sfx PRIVATE src tools ${MINGW_ZLIB_INCLUDE} ${XZ_DIR}/src/liblzma/api)
target_compile_options(make-sfx PRIVATE -Wall -Wextra -O2)
target_compile_definitions(make-sfx PRIVATE MAKE_SFX_VERSION="${PROJECT_VERSION}" LZMA_API_STATIC WIN32_LEAN_AND_MEAN
                           NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(make-sfx PRIVATE deflate_mingw liblzma ${MINGW_ZLIB} bcrypt shell32)
# One file: the C++ runtime and the threads library linked in; a console program.
target_link_options(make-sfx PRIVATE -static -mconsole -s)
set_target_properties(make-sfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BUILDER_OUTPUT_DIR})
