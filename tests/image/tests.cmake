# The real image: its static checks (read with llvm-readobj), a proof that those checks catch
# planted faults, and the image's own copy and fill routines.
if(NOT GOP_BUILD_EFI)
  return()
endif()

get_property(GOP_EFI_DRIVER_OBJECTS GLOBAL PROPERTY GOP_EFI_QueltGop_OBJECTS)
add_test(NAME image_driver_checks
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_image.sh 11 _ModuleEntryPoint
                 ${GOP_EFI_DIR}/QueltGop.efi ${GOP_EFI_DIR}/QueltGop.map ${GOP_EFI_DRIVER_OBJECTS})
set_tests_properties(image_driver_checks PROPERTIES TIMEOUT 60)

# The checks must be able to fail: an image built against the rules on purpose has each fault
# (its symbol file named with its folder, and not beside the image).
set(gop_faulty_dir ${GOP_EFI_DIR}/faulty)
set(gop_faulty_obj ${gop_faulty_dir}/faulty_image.obj)
add_custom_command(
  OUTPUT ${gop_faulty_obj} ${gop_faulty_dir}/faulty.efi ${gop_faulty_dir}/faulty.map
  COMMAND ${CMAKE_COMMAND} -E make_directory ${gop_faulty_dir}/elsewhere
  COMMAND ${GOP_CLANGXX} --target=x86_64-unknown-windows -std=c++20 -O1 -ffreestanding
          -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
          -mno-stack-arg-probe -c ${CMAKE_CURRENT_LIST_DIR}/faulty_image.cpp -o ${gop_faulty_obj}
  COMMAND ${GOP_LLD_LINK} /subsystem:efi_application /entry:FaultyEntry /nodefaultlib /fixed
          /driver /align:512 /section:.text,RWE /map:${gop_faulty_dir}/faulty.map /debug
          /pdb:${gop_faulty_dir}/elsewhere/faulty.pdb /out:${gop_faulty_dir}/faulty.efi
          ${gop_faulty_obj}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/faulty_image.cpp
  COMMENT "EFI faulty image for the image checks"
  VERBATIM)
add_custom_target(efi_faulty_image ALL DEPENDS ${gop_faulty_obj})
add_test(NAME image_checks_report_faults
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/expect_faults.sh
                 ${CMAKE_CURRENT_LIST_DIR}/check_image.sh ${gop_faulty_dir}/faulty.efi
                 ${gop_faulty_dir}/faulty.map ${gop_faulty_obj})
set_tests_properties(image_checks_report_faults PROPERTIES TIMEOUT 60)

# The copy and fill routines of the image, built for the host under other names and checked
# against overlapping and disjoint ranges.
add_library(gop_image_freestanding OBJECT ${CMAKE_SOURCE_DIR}/platform/efi/freestanding.cpp)
target_include_directories(gop_image_freestanding PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(gop_image_freestanding PRIVATE ${GOP_WARNINGS} -fno-builtin)
target_compile_definitions(gop_image_freestanding
                           PRIVATE memcpy=ImageMemcpy memset=ImageMemset memmove=ImageMemmove
                                   memcmp=ImageMemcmp _fltused=ImageFltused)
add_executable(test_image_freestanding ${CMAKE_CURRENT_LIST_DIR}/freestanding_test.cpp
                                       $<TARGET_OBJECTS:gop_image_freestanding>)
target_compile_options(test_image_freestanding PRIVATE ${GOP_WARNINGS})
target_link_libraries(test_image_freestanding PRIVATE GTest::gtest_main)
gtest_discover_tests(test_image_freestanding DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The packaging tools' formats, read back field by field, and the option ROM of the build.
add_executable(test_image_packaging ${CMAKE_CURRENT_LIST_DIR}/packaging_test.cpp
                                    ${CMAKE_SOURCE_DIR}/hw/supported_devices.cpp)
target_include_directories(test_image_packaging PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(test_image_packaging PRIVATE ${GOP_WARNINGS})
target_compile_definitions(test_image_packaging PRIVATE GOP_EFI_DIR="${GOP_EFI_DIR}")
target_link_libraries(test_image_packaging PRIVATE gop_packaging GTest::gtest_main)
add_dependencies(test_image_packaging efi_QueltGop_packages)
gtest_discover_tests(test_image_packaging DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# An independent parser of firmware volumes reads the driver's firmware file.
add_test(NAME image_firmware_file_parsed_by_uefiextract
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_firmware_file.sh $<TARGET_FILE:pack-ffs>
                 ${GOP_EFI_FFS} ${GOP_EFI_IMAGE} ${GOP_FILE_GUID} QueltGop ${GOP_VERSION_STRING}
                 ${GOP_BUILD_NUMBER} ${CMAKE_BINARY_DIR}/firmware-file)
set_tests_properties(image_firmware_file_parsed_by_uefiextract
                     PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)

# The image and its symbol file do not depend on the build folder: a second build elsewhere,
# with the same warning rule (the compiler's command line is part of the symbol file), makes the
# same bytes.
add_test(NAME image_reproducible_from_another_build_folder
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_reproducible.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_GENERATOR} ${GOP_EFI_IMAGE} ${CMAKE_BINARY_DIR}/reproducible
                 -DGOP_WERROR=${GOP_WERROR})
set_tests_properties(image_reproducible_from_another_build_folder
                     PROPERTIES TIMEOUT 600 PROCESSORS 2)
