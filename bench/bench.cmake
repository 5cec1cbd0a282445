# Benchmarks: Blt and its row copy against the C library (Google Benchmark), boot time in virtual
# time per board. Built by every build; run only by scripts/run-benchmarks, which makes a Release
# build without sanitizers for them. scripts/performance-report turns their output into
# docs/performance.md.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_blt ${CMAKE_CURRENT_LIST_DIR}/blt_benchmarks.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/paired_report.cpp)
  target_compile_options(bench_blt PRIVATE ${GOP_WARNINGS})
  target_include_directories(bench_blt PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(bench_blt PRIVATE gop_fakefw gop_driver gop_vhw benchmark::benchmark)
  set_target_properties(bench_blt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
else()
  message(STATUS "Google Benchmark not found: the Blt benchmarks are not built")
endif()

# The image's size, by section and by object, reported by the build whenever the image is linked
# (and kept as Markdown for the performance report). The goal is reported, not enforced.
if(TARGET efi_QueltGop)
  set(GOP_IMAGE_SIZE_GOAL 65536)
  set(gop_image_size_report ${GOP_EFI_DIR}/QueltGop.size.md)
  add_custom_command(
    OUTPUT ${gop_image_size_report}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/image_size.sh ${GOP_EFI_DIR}/QueltGop.efi
            ${GOP_EFI_DIR}/QueltGop.map ${GOP_IMAGE_SIZE_GOAL} ${gop_image_size_report}
    DEPENDS ${GOP_EFI_DIR}/QueltGop.efi ${CMAKE_CURRENT_LIST_DIR}/image_size.sh
    COMMENT "Size of QueltGop.efi"
    VERBATIM)
  add_custom_target(efi_QueltGop_size ALL DEPENDS ${gop_image_size_report})
  add_dependencies(efi_QueltGop_size efi_QueltGop)
endif()

# Boot time per board in virtual time. The driver functions that mark the phases of Start are
# wrapped by the linker (bench/boot_wraps.cpp defines the same list of wrappers).
if(TARGET gop_board)
  set(GOP_BOOT_PHASE_SYMBOLS
      _Z18InitializePlatformv
      _Z23InitializeDisplayEnginev
      _Z22InitializeDisplayClockv
      _Z15ParseVideoTablev
      _Z14MakeCandidatesv
      _Z13DetectOutputsv
      _Z17DetectDisplayPortP13DisplayOutput
      _Z13DetectHdmiDviP13DisplayOutput
      _Z12PowerUpPanelP13DisplayOutput
      _Z8ReadEdidP13DisplayOutputPPhPj
      _Z11ProbeDpLinkP13DisplayOutput
      _Z16MakeOutputGroupsv
      _Z17CreateAllChildrenPv
      _Z9ApplyModeP11OutputGroupPK11ModeRequest
      _Z22AdjustCoreDisplayClockbPKj
      _Z15EnableEdpOutputP13DisplayOutputRK12DisplayUnitsPK11ModeRequestP13DisplayTiming
      _Z14EnableDpOutputP13DisplayOutputRK12DisplayUnitsPK11ModeRequestP13DisplayTiming
      _Z16EnableHdmiOutputP13DisplayOutputRK12DisplayUnitsPK11ModeRequestP13DisplayTiming
      _Z9TrainLinkP13DisplayOutputhhhRK17DriveSettingQuery
      _Z10ProgramPllP13DisplayOutputjj
      _Z12PanelPowerOnP13DisplayOutput
      _Z11BacklightOnP13DisplayOutputj)
  list(TRANSFORM GOP_BOOT_PHASE_SYMBOLS PREPEND "LINKER:--wrap=" OUTPUT_VARIABLE gop_boot_wraps)
  add_executable(bench_boot ${CMAKE_CURRENT_LIST_DIR}/boot_time.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/boot_wraps.cpp)
  target_compile_options(bench_boot PRIVATE ${GOP_WARNINGS})
  target_compile_definitions(bench_boot PRIVATE GOP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(bench_boot PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(bench_boot PRIVATE gop_board gop_fakefw gop_driver gop_vhw ${CMAKE_DL_LIBS})
  target_link_options(bench_boot PRIVATE ${gop_boot_wraps})
  set_target_properties(bench_boot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# For the size report only (scripts/run-benchmarks turns it on): the same image linked from the
# same sources at -O2 and -Oz, to show what the optimisation level alone does to its size.
option(GOP_IMAGE_SIZE_VARIANTS "Also link the image at -O2 and -Oz for the size report" OFF)
if(GOP_IMAGE_SIZE_VARIANTS AND TARGET efi_QueltGop)
  set(gop_image_flags ${GOP_EFI_CXXFLAGS})
  foreach(level O2 Oz)
    list(TRANSFORM gop_image_flags REPLACE "^-Os$" "-${level}" OUTPUT_VARIABLE GOP_EFI_CXXFLAGS)
    add_efi_image(
      NAME QueltGop${level}
      SUBSYSTEM efi_boot_service_driver
      ENTRY _ModuleEntryPoint
      SOURCES ${GOP_DRIVER_SOURCES} ${GOP_EFI_PLATFORM_SOURCES}
      NO_BUILTIN_SOURCES ${CMAKE_SOURCE_DIR}/platform/efi/freestanding.cpp)
  endforeach()
  set(GOP_EFI_CXXFLAGS ${gop_image_flags})
endif()
