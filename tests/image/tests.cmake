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

# The checks must be able to fail: an image built against the rules on purpose has each fault.
set(gop_faulty_dir ${GOP_EFI_DIR}/faulty)
set(gop_faulty_obj ${gop_faulty_dir}/faulty_image.obj)
add_custom_command(
  OUTPUT ${gop_faulty_obj} ${gop_faulty_dir}/faulty.efi ${gop_faulty_dir}/faulty.map
  COMMAND ${CMAKE_COMMAND} -E make_directory ${gop_faulty_dir}
  COMMAND ${GOP_CLANGXX} --target=x86_64-unknown-windows -std=c++20 -O1 -ffreestanding
          -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
          -mno-stack-arg-probe -c ${CMAKE_CURRENT_LIST_DIR}/faulty_image.cpp -o ${gop_faulty_obj}
  COMMAND ${GOP_LLD_LINK} /subsystem:efi_application /entry:FaultyEntry /nodefaultlib /fixed
          /driver /align:512 /section:.text,RWE /map:${gop_faulty_dir}/faulty.map
          /out:${gop_faulty_dir}/faulty.efi ${gop_faulty_obj}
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
gtest_discover_tests(test_image_freestanding DISCOVERY_TIMEOUT 60)
