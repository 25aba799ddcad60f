# The stub: a GUI program that imports only system DLLs, PE32 for i686 (sfx-stub.exe) or
# PE32+ for x86-64 (sfx-stub64.exe), depending on the toolchain.
if(NOT GEN_DIR)
  message(FATAL_ERROR "GEN_DIR must name the folder with the generated resource pack")
endif()
enable_language(RC)

file(GLOB WIN32_ONLY CONFIGURE_DEPENDS
     src/startup/*_win32.cpp src/extract/*_win32.cpp src/codecs/*_win32.cpp src/ui/*_win32.cpp
     src/platform/*_win32.cpp)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(STUB_NAME sfx-stub64)
  set(STUB_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/stub64.ld)
  set(STUB_ENTRY program_entry)
else()
  set(STUB_NAME sfx-stub)
  set(STUB_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/stub.ld)
  set(STUB_ENTRY _program_entry)  # i386 C names carry a leading underscore
endif()

add_executable(sfx-stub WIN32 ${CORE_SOURCES} ${WIN32_ONLY}
               ${GEN_DIR}/resource_pack.cpp src/platform/stub.rc)
target_include_directories(sfx-stub PRIVATE src)
target_compile_options(sfx-stub PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-Os -fno-exceptions -fno-rtti -fno-threadsafe-statics
   -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
   -flto -ffunction-sections -fno-ident -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror=return-type>)
target_compile_definitions(sfx-stub PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
# Everything off the decoding path is built with -Oz: about 0.6 KB less code in each
# stub. The codecs, the reader and the sink keep -Os, which their loops are tuned and
# benchmarked at (bench-codecs-stub-flags); later options win, so -Oz overrides -Os.
set(SPEED_SOURCES ${CORE_SOURCES})
list(FILTER SPEED_SOURCES INCLUDE REGEX "src/codecs/|src/extract/(reader|sink)\\.cpp$")
set(SIZE_SOURCES ${CORE_SOURCES} ${WIN32_ONLY})
list(REMOVE_ITEM SIZE_SOURCES ${SPEED_SOURCES})
set_source_files_properties(${SIZE_SOURCES} PROPERTIES COMPILE_OPTIONS -Oz)
set_target_properties(sfx-stub PROPERTIES LINKER_LANGUAGE CXX)
# One LTO partition: every function is local to one unit, so GCC may give it a private
# calling convention and drop what it need not keep for another partition (0.7 KB in the
# 64-bit stub, 64 bytes in the 32-bit one).
target_link_options(sfx-stub PRIVATE
  -flto -flto-partition=one -Os -nostdlib -nostartfiles -s -Wl,--gc-sections -Wl,-e,${STUB_ENTRY}
  -Wl,--subsystem,windows -Wl,--nxcompat -Wl,--dynamicbase -Wl,--no-insert-timestamp
  -Wl,--file-alignment,512 -Wl,--section-alignment,4096
  -Wl,-T,${STUB_SCRIPT})
target_link_libraries(sfx-stub PRIVATE kernel32 user32 gdi32 advapi32 gcc)
set_property(TARGET sfx-stub APPEND PROPERTY LINK_DEPENDS ${STUB_SCRIPT}
             ${CMAKE_SOURCE_DIR}/src/platform/stub.manifest)
set_target_properties(sfx-stub PROPERTIES OUTPUT_NAME ${STUB_NAME} RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR})

# Win32 helpers of the tests: the window driver and a do-nothing window for baselines.
file(GLOB DRIVER_SOURCES CONFIGURE_DEPENDS tools/wine_driver/*.c)
if(DRIVER_SOURCES)
  add_executable(wine-driver ${DRIVER_SOURCES})
  target_compile_options(wine-driver PRIVATE -O2 -Wall)
  target_link_libraries(wine-driver PRIVATE user32 gdi32 kernel32)
  set_target_properties(wine-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(wine-driver PRIVATE -static -mconsole)
endif()
