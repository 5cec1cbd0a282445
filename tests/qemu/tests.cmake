# The real image under real firmware: QEMU (q35, TCG) with OVMF boots a test application of ours
# that loads the driver and checks it, and then the firmware's UEFI Shell loads and lists it.
if(NOT GOP_BUILD_EFI)
  return()
endif()

file(GLOB GOP_FIRMWARE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/app/*.cpp)
add_efi_image(
  NAME GopFirmwareTest
  SUBSYSTEM efi_application
  ENTRY FirmwareTestMain
  SOURCES ${GOP_FIRMWARE_TEST_SOURCES}
  NO_BUILTIN_SOURCES ${CMAKE_SOURCE_DIR}/platform/efi/freestanding.cpp)

# The application is held to the same image rules as the driver.
get_property(GOP_EFI_APP_OBJECTS GLOBAL PROPERTY GOP_EFI_GopFirmwareTest_OBJECTS)
add_test(NAME image_test_app_checks
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/image/check_image.sh 10 FirmwareTestMain
                 ${GOP_EFI_DIR}/GopFirmwareTest.efi ${GOP_EFI_DIR}/GopFirmwareTest.map
                 ${GOP_EFI_APP_OBJECTS})
set_tests_properties(image_test_app_checks PROPERTIES TIMEOUT 60)

if(NOT GOP_QEMU_TESTS)
  return()
endif()

# A run is bounded twice: the script stops QEMU after its own limit and ctest after TIMEOUT.
foreach(mode app shell)
  add_test(NAME firmware_qemu_${mode}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_firmware_test.sh ${mode}
                   ${GOP_EFI_DIR}/QueltGop.efi ${GOP_EFI_DIR}/GopFirmwareTest.efi
                   ${CMAKE_BINARY_DIR}/qemu/${mode})
  set_tests_properties(firmware_qemu_${mode} PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endforeach()
