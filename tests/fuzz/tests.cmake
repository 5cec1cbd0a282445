# Fuzz targets (libFuzzer) for the driver's readers of outside input: the video table, EDID, AUX
# replies and Blt arguments.
#
# The host build uses gcc; libFuzzer needs clang. So the host build configures this same source
# tree a second time in <build>/fuzz with clang++ and GOP_FUZZ=ON (an external project), where only
# the driver, the fake firmware, the virtual engine and the fuzz targets are built, all with
# coverage instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer. The host build then
# makes the seed corpora (from the boards and the EDID test data) and runs every target for a
# bounded time in the tests; scripts/fuzz runs them for longer.

set(GOP_FUZZ_TARGET_NAMES video_table edid aux_replies blt)

option(GOP_FUZZ "This tree is the fuzz build: clang with libFuzzer, fuzz targets only" OFF)

if(GOP_FUZZ)
  # Coverage instrumentation for the code under test. Warnings stay warnings here: this build
  # exists to find faults at run time, and the host and image builds already hold every file to
  # warnings-as-errors with their own compilers.
  foreach(library gop_driver gop_vhw gop_fakefw)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link -Wno-error)
  endforeach()
  set(gop_fuzz_executables)
  foreach(name ${GOP_FUZZ_TARGET_NAMES})
    add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(fuzz_${name} PRIVATE ${GOP_WARNINGS} -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE gop_fakefw gop_driver gop_vhw)
    list(APPEND gop_fuzz_executables fuzz_${name})
  endforeach()
  add_custom_target(gop_fuzz_targets DEPENDS ${gop_fuzz_executables})
  return()
endif()

option(GOP_FUZZ_TESTS "Build the fuzz targets with clang and run them in the tests" ON)
if(NOT GOP_FUZZ_TESTS)
  return()
endif()

find_program(GOP_FUZZ_CXX NAMES clang++ clang++-14)
find_program(GOP_FUZZ_CC NAMES clang clang-14)
if(NOT GOP_FUZZ_CXX OR NOT GOP_FUZZ_CC)
  message(WARNING "clang not found: the fuzz targets are not built (scripts/setup installs it)")
  return()
endif()
# libFuzzer ships with clang's runtime libraries (Debian: libclang-rt-*-dev).
set(gop_fuzz_probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz_probe)
file(WRITE ${gop_fuzz_probe_dir}/probe.cpp
     "#include <stddef.h>\n#include <stdint.h>\n"
     "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
execute_process(COMMAND ${GOP_FUZZ_CXX} -fsanitize=fuzzer,address,undefined
                        ${gop_fuzz_probe_dir}/probe.cpp -o ${gop_fuzz_probe_dir}/probe
                RESULT_VARIABLE gop_fuzz_probe_result OUTPUT_QUIET ERROR_QUIET)
if(NOT gop_fuzz_probe_result EQUAL 0)
  message(WARNING "${GOP_FUZZ_CXX} cannot link libFuzzer: the fuzz targets are not built")
  return()
endif()

set(GOP_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
# The fuzz tree gets the same generator; under make its build joins the outer make's job slots.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(gop_fuzz_build_command $(MAKE) gop_fuzz_targets)
else()
  set(gop_fuzz_build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target gop_fuzz_targets)
endif()
include(ExternalProject)
ExternalProject_Add(
  gop_fuzz_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${GOP_FUZZ_DIR}/build
  CMAKE_ARGS -DGOP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=${GOP_FUZZ_CC}
             -DCMAKE_CXX_COMPILER=${GOP_FUZZ_CXX} -DGOP_BUILD_EFI=OFF -DGOP_QEMU_TESTS=OFF
             -DGOP_SANITIZE=ON -DGOP_WERROR=${GOP_WERROR}
  BUILD_COMMAND ${gop_fuzz_build_command}
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE)

# Seed corpora, made from the boards (their video tables and displays' EDIDs) and the repository's
# EDID test data, so that they follow the boards as these change.
if(TARGET gop_board)
  add_executable(fuzz_seed_maker ${CMAKE_CURRENT_LIST_DIR}/seeds/make_seeds.cpp)
  target_include_directories(fuzz_seed_maker PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_seed_maker PRIVATE ${GOP_WARNINGS})
  target_link_libraries(fuzz_seed_maker PRIVATE gop_board gop_fakefw gop_driver gop_vhw)
  file(GLOB gop_fuzz_board_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/boards/*.json)
  set(gop_fuzz_seed_stamp ${GOP_FUZZ_DIR}/seeds/.made)
  add_custom_command(
    OUTPUT ${gop_fuzz_seed_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${GOP_FUZZ_DIR}/seeds
    COMMAND fuzz_seed_maker ${CMAKE_SOURCE_DIR} ${GOP_FUZZ_DIR}/seeds
    COMMAND ${CMAKE_COMMAND} -E touch ${gop_fuzz_seed_stamp}
    DEPENDS fuzz_seed_maker ${gop_fuzz_board_files}
    COMMENT "Fuzz seed corpora from the boards and the EDID test data"
    VERBATIM)
  add_custom_target(gop_fuzz_seeds ALL DEPENDS ${gop_fuzz_seed_stamp})
endif()

# Each target: its kept regression inputs once each, then a bounded run on its corpus. The
# seconds per target keep the fuzzing part of the test command near a minute.
set(GOP_FUZZ_TEST_SECONDS 15 CACHE STRING "Seconds each fuzz target runs in the tests")
foreach(name ${GOP_FUZZ_TARGET_NAMES})
  add_test(NAME fuzz_${name}
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz --build ${CMAKE_BINARY_DIR} --time
                   ${GOP_FUZZ_TEST_SECONDS} ${name})
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
endforeach()
