# Host build: the logic of the stub over the host platform, with tests, fuzz targets,
# benchmarks and the builder.
option(SFX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
option(SFX_BENCH "Build the benchmarks (use an optimised build without sanitizers)" OFF)
option(SFX_FUZZ "Build the libFuzzer targets (needs clang)" ON)
set(WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH "The 32-bit stub's build folder")
set(WIN64_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win64" CACHE PATH "The 64-bit stub's build folder")

find_package(ZLIB REQUIRED)
# libdeflate: the builder's deflate (no CMake package of its own on Debian 12).
find_library(LIBDEFLATE deflate REQUIRED)
find_path(LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
find_package(Threads REQUIRED)
# liblzma: the builder's LZMA encoder, and the oracle of the LZMA decoder's tests, fuzz
# target and benchmark.
find_package(LibLZMA REQUIRED)
# libcrypto: the host's stand-ins for the system's cryptography, and the builder's AES.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(GTest REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
enable_testing()

set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
set(GEN_DIR ${CMAKE_BINARY_DIR}/gen)

# The resource generator: texts and dialog templates -> packed streams as C++ source.
file(GLOB GEN_SOURCES CONFIGURE_DEPENDS tools/gen_resources/*.cpp)
file(GLOB RESOURCE_INPUTS CONFIGURE_DEPENDS src/resources/*)
if(GEN_SOURCES)
  add_executable(gen-resources ${GEN_SOURCES})
  target_link_libraries(gen-resources PRIVATE ZLIB::ZLIB)
  add_custom_command(
    OUTPUT ${GEN_DIR}/resource_pack.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}
    COMMAND gen-resources ${CMAKE_SOURCE_DIR}/src/resources ${GEN_DIR}/resource_pack.cpp
    DEPENDS gen-resources ${RESOURCE_INPUTS}
    COMMENT "Packing messages and dialog templates")
  set(RESOURCE_PACK ${GEN_DIR}/resource_pack.cpp)
endif()
add_custom_target(resource-pack ALL DEPENDS ${RESOURCE_PACK})

file(GLOB HOST_PLATFORM CONFIGURE_DEPENDS src/platform/host_*.cpp src/*/*_host.cpp)
set(CORE_ALL ${CORE_SOURCES} ${HOST_PLATFORM} ${RESOURCE_PACK})

function(add_core_library name)
  add_library(${name} STATIC ${CORE_ALL})
  target_include_directories(${name} PUBLIC src)
  target_compile_options(${name} PRIVATE -Wall -Wextra ${ARGN})
  target_link_options(${name} PUBLIC ${ARGN})
  target_link_libraries(${name} PUBLIC OpenSSL::Crypto Threads::Threads)
  add_dependencies(${name} resource-pack)
endfunction()

if(SFX_SANITIZE)
  add_core_library(sfx_core -g ${SANITIZE_FLAGS})
  set(TEST_FLAGS -g ${SANITIZE_FLAGS})
else()
  add_core_library(sfx_core)
  set(TEST_FLAGS)
endif()

# Unit tests.
file(GLOB HOST_TESTS CONFIGURE_DEPENDS tests/host/*.cpp)
if(HOST_TESTS)
  add_executable(host-tests ${HOST_TESTS})
  target_compile_options(host-tests PRIVATE ${TEST_FLAGS})
  target_link_options(host-tests PRIVATE ${TEST_FLAGS})
  target_compile_definitions(host-tests PRIVATE
    TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(host-tests PRIVATE sfx_core GTest::gtest GTest::gtest_main ZLIB::ZLIB
                        LibLZMA::LibLZMA)
  include(GoogleTest)
  gtest_discover_tests(host-tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# The builder. Its folder packing (with encryption and the checks of names and limits) is
# a library of its own, which the unit tests link too: they unpack what it makes with the
# stub's own walker. The name rules are the stub's own source file, compiled once more.
file(GLOB MAKE_SFX_SOURCES CONFIGURE_DEPENDS tools/make_sfx/*.cpp)
list(FILTER MAKE_SFX_SOURCES EXCLUDE REGEX "_win32\\.cpp$")
if(MAKE_SFX_SOURCES)
  set(PACK_SOURCES folder_zip.cpp folder_pack.cpp entry_compress.cpp piece_compress.cpp
      work_pool.cpp archive_out.cpp out_file.cpp zip_records.cpp progress.cpp file_io.cpp zip64_write.cpp folder_walk.cpp
      name_check.cpp input_limits.cpp zip_crypt.cpp zip_aes.cpp zip_check.cpp zip_reader.cpp
      zip_input.cpp random_source.cpp
      failure.cpp system_posix.cpp aes_primitives.cpp text_keys.cpp texts_file.cpp)
  list(TRANSFORM PACK_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tools/make_sfx/)
  list(REMOVE_ITEM MAKE_SFX_SOURCES ${PACK_SOURCES})
  add_library(make_sfx_pack STATIC ${PACK_SOURCES} ${CMAKE_SOURCE_DIR}/src/base/name_rules.cpp)
  target_include_directories(make_sfx_pack PUBLIC src tools)
  target_compile_options(make_sfx_pack PRIVATE -Wall -Wextra -O2)
  target_include_directories(make_sfx_pack PUBLIC ${LIBDEFLATE_INCLUDE})
  target_link_libraries(make_sfx_pack PUBLIC ZLIB::ZLIB LibLZMA::LibLZMA OpenSSL::Crypto ${LIBDEFLATE}
                        Threads::Threads)
  add_executable(make-sfx ${MAKE_SFX_SOURCES})
  target_include_directories(make-sfx PRIVATE src tools)
  target_compile_options(make-sfx PRIVATE -Wall -Wextra -O2)
  target_compile_definitions(make-sfx PRIVATE MAKE_SFX_VERSION="${PROJECT_VERSION}")
  target_link_libraries(make-sfx PRIVATE make_sfx_pack ZLIB::ZLIB)
  if(HOST_TESTS)
    target_link_libraries(host-tests PRIVATE make_sfx_pack)
  endif()
endif()

# Fuzz targets: each fuzz/*.cpp is one libFuzzer program over its own instrumented core.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS fuzz/*.cpp)
if(SFX_FUZZ AND FUZZ_SOURCES AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_core_library(sfx_core_fuzz -g -fsanitize=fuzzer-no-link ${SANITIZE_FLAGS})
  foreach(src ${FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz-${name} ${src})
    target_compile_options(fuzz-${name} PRIVATE -g -fsanitize=fuzzer ${SANITIZE_FLAGS})
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer ${SANITIZE_FLAGS})
    target_link_libraries(fuzz-${name} PRIVATE sfx_core_fuzz ZLIB::ZLIB LibLZMA::LibLZMA)
    if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
      add_test(NAME fuzz_${name}
               COMMAND ${CMAKE_COMMAND} -E env
                 ${CMAKE_SOURCE_DIR}/tests/run_fuzz.sh $<TARGET_FILE:fuzz-${name}>
                 ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} 60)
      set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endif()

# Benchmarks.
if(SFX_BENCH)
  find_package(benchmark REQUIRED)
  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS bench/*.cpp)
  # The codecs once more, optimised for size as the stubs compile them (the stubs' per-
  # function choices, such as the CRC-32 table loop's, come from the sources).
  add_core_library(sfx_core_stub_flags -Os -fno-tree-loop-distribute-patterns)
  foreach(src ${BENCH_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench-${name} ${src})
    target_link_libraries(bench-${name} PRIVATE sfx_core benchmark::benchmark ZLIB::ZLIB LibLZMA::LibLZMA)
    target_compile_definitions(bench-${name} PRIVATE BENCH_BUILD="host build, -O3")
    add_executable(bench-${name}-stub-flags ${src})
    target_link_libraries(bench-${name}-stub-flags PRIVATE sfx_core_stub_flags benchmark::benchmark ZLIB::ZLIB
                          LibLZMA::LibLZMA)
    target_compile_definitions(bench-${name}-stub-flags PRIVATE BENCH_BUILD="the stubs' flags, -Os")
  endforeach()
  # The codec benchmark takes 7zz's BCJ2 streams apart with the tests' 7z fixture.
  foreach(target bench-codecs bench-codecs-stub-flags)
    target_sources(${target} PRIVATE tests/host/sevenz_fixture.cpp)
    target_include_directories(${target} PRIVATE tests/host)
  endforeach()
endif()

# Every include between the folders of src/ points down a floor (or stays on its own).
add_test(NAME include_floors COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_floors.py
         ${CMAKE_SOURCE_DIR}/src)

# Tests of the builder and of the real stub under Wine (Python, standard library only).
file(GLOB PY_TESTS CONFIGURE_DEPENDS tests/builder/test_*.py tests/wine/test_*.py)
foreach(test ${PY_TESTS})
  get_filename_component(name ${test} NAME_WE)
  get_filename_component(dir ${test} DIRECTORY)
  add_test(NAME py_${name}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
           WORKING_DIRECTORY ${dir})
  set_tests_properties(py_${name} PROPERTIES TIMEOUT 900
    ENVIRONMENT "SFX_SOURCE_DIR=${CMAKE_SOURCE_DIR};SFX_HOST_DIR=${CMAKE_BINARY_DIR};SFX_WIN32_DIR=${WIN32_BUILD_DIR};SFX_WIN64_DIR=${WIN64_BUILD_DIR}")
  if(dir MATCHES "/tests/wine$")
    # One Wine prefix and its virtual desktop serve every Wine test.
    set_tests_properties(py_${name} PROPERTIES RESOURCE_LOCK wine)
  endif()
endforeach()
# A Zip64 run writes 4.4 GB under Wine: up to half an hour on a busy machine.
if(TEST py_test_zip64)
  set_tests_properties(py_test_zip64 PROPERTIES TIMEOUT 3600)
endif()
# The 32-bit suite runs emulated where the kernel runs no 32-bit code (tests/wine/emulation.py):
# a minute or more a run on an idle machine, several under load, and the first boot of its
# own prefix (minutes) where the set-up has not made it.
set_tests_properties(py_test_stub32 PROPERTIES TIMEOUT 3600)
