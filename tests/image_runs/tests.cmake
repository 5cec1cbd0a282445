# The real image, byte for byte, run on the virtual engine in place of the driver linked into the
# host, compared with the host build on every board (tests/image_runs/*.cpp); a test-only image
# with one constant changed proves that the comparison can fail; the records the host tools read
# inside the image are laid out as the host build lays them out.
if(NOT GOP_BUILD_EFI OR NOT TARGET gopsim OR NOT TARGET gop_test_support)
  return()
endif()

# The planted image: the shipped image's objects with one of them compiled from a copy of its
# source in which the hot-plug poll period is one microsecond longer. The copy must change, or
# the build stops: the planted difference would otherwise be no difference.
set(gop_planted_dir ${GOP_EFI_DIR}/planted)
set(gop_planted_source ${CMAKE_SOURCE_DIR}/driver/hot_plug_monitor.cpp)
set(gop_planted_copy ${gop_planted_dir}/hot_plug_monitor_planted.cpp)
set(gop_planted_obj ${gop_planted_dir}/hot_plug_monitor_planted.obj)
set(gop_planted_image ${gop_planted_dir}/QueltGopPlanted.efi)
get_property(gop_shipped_objects GLOBAL PROPERTY GOP_EFI_QueltGop_OBJECTS)
set(gop_planted_objects)
foreach(obj ${gop_shipped_objects})
  if(NOT obj MATCHES "driver_hot_plug_monitor\\.cpp\\.obj$")
    list(APPEND gop_planted_objects ${obj})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${gop_planted_copy}
  COMMAND ${CMAKE_COMMAND} -DIN=${gop_planted_source} -DOUT=${gop_planted_copy}
          "-DFROM=kHotPlugPeriod = 10000000;" "-DTO=kHotPlugPeriod = 10000010;" -P
          ${CMAKE_CURRENT_LIST_DIR}/plant_difference.cmake
  DEPENDS ${gop_planted_source} ${CMAKE_CURRENT_LIST_DIR}/plant_difference.cmake
  COMMENT "EFI planted image: the hot-plug period changed in a copy of its source"
  VERBATIM)
# Compiled and linked as the shipped image's objects are (cmake/efi_image.cmake): inside its
# folder, the sources reached through the link "src" there.
file(MAKE_DIRECTORY ${gop_planted_dir})
file(CREATE_LINK ${CMAKE_SOURCE_DIR} ${gop_planted_dir}/src SYMBOLIC)
add_custom_command(
  OUTPUT ${gop_planted_obj}
  COMMAND ${GOP_CLANGXX} ${GOP_EFI_CXXFLAGS} -c ${gop_planted_copy} -o ${gop_planted_obj}
  WORKING_DIRECTORY ${gop_planted_dir}
  DEPENDS ${gop_planted_copy}
  COMMENT "EFI planted image: hot_plug_monitor_planted.cpp"
  VERBATIM)
add_custom_command(
  OUTPUT ${gop_planted_image}
  COMMAND ${GOP_LLD_LINK} /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint
          ${GOP_EFI_LINKFLAGS} /map:QueltGopPlanted.map /pdb:QueltGopPlanted.pdb
          /pdbaltpath:QueltGopPlanted.pdb /out:QueltGopPlanted.efi ${gop_planted_objects}
          ${gop_planted_obj}
  WORKING_DIRECTORY ${gop_planted_dir}
  BYPRODUCTS ${gop_planted_dir}/QueltGopPlanted.map ${gop_planted_dir}/QueltGopPlanted.pdb
  DEPENDS ${gop_planted_objects} ${gop_planted_obj}
  COMMENT "Linking the planted image QueltGopPlanted.efi"
  VERBATIM)
add_custom_target(efi_planted_image ALL DEPENDS ${gop_planted_image})

file(GLOB gop_image_run_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(test_image_runs ${gop_image_run_sources}
                               ${CMAKE_SOURCE_DIR}/tests/tools/gopsim_process.cpp
                               ${CMAKE_SOURCE_DIR}/tests/reliability/scenario_run.cpp)
target_compile_options(test_image_runs PRIVATE ${GOP_WARNINGS})
target_compile_definitions(
  test_image_runs PRIVATE GOP_SOURCE_DIR="${CMAKE_SOURCE_DIR}" GOP_BINARY_DIR="${CMAKE_BINARY_DIR}"
                          GOP_SHIPPED_IMAGE="${GOP_EFI_DIR}/QueltGop.efi"
                          GOP_PLANTED_IMAGE="${gop_planted_image}")
target_link_libraries(test_image_runs PRIVATE gop_test_support gop_board GTest::gtest_main
                                              GTest::gmock)
add_dependencies(test_image_runs gopsim efi_QueltGop efi_planted_image)
gtest_discover_tests(test_image_runs DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES TIMEOUT 900)

# The records the host reads inside the image are laid out alike in both builds; the check finds
# a record that is not (a planted one with a `long`, 8 bytes in the host build and 4 in the image).
add_test(NAME image_record_layouts_match
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/record_layouts.sh ${GOP_CLANGXX} ${CMAKE_SOURCE_DIR})
add_test(NAME image_record_layouts_check_finds_a_difference
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/record_layouts.sh ${GOP_CLANGXX} ${CMAKE_SOURCE_DIR}
                 ${CMAKE_CURRENT_LIST_DIR}/planted_record.h)
set_tests_properties(image_record_layouts_match image_record_layouts_check_finds_a_difference
                     PROPERTIES TIMEOUT 120)
set_tests_properties(image_record_layouts_check_finds_a_difference
                     PROPERTIES PASS_REGULAR_EXPRESSION "struct PlantedRecord.*Size:128.*\n.*struct PlantedRecord.*Size:64")
