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

# For the option ROM run: the driver in an option ROM built for QEMU's PCI test device (vendor
# 0x1B36, device 0x0005), which the firmware's PCI bus driver dispatches, and a Shell tool that
# withdraws Component Name 2 from the driver's handle.
set(GOP_TEST_ROM ${GOP_EFI_DIR}/test/QueltGop-pci-testdev.rom)
add_custom_command(
  OUTPUT ${GOP_TEST_ROM}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GOP_EFI_DIR}/test
  COMMAND pack-option-rom --vendor 0x1B36 --device 0x0005 --class 0xFF0000 ${GOP_EFI_IMAGE}
          ${GOP_TEST_ROM}
  DEPENDS pack-option-rom ${GOP_EFI_IMAGE}
  COMMENT "Option ROM of the driver for QEMU's PCI test device"
  VERBATIM)
add_custom_target(efi_test_rom ALL DEPENDS ${GOP_TEST_ROM})
add_efi_image(
  NAME GopWithdrawCn2
  SUBSYSTEM efi_application
  ENTRY WithdrawComponentName2Main
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/withdraw/withdraw_component_name2.cpp
  NO_BUILTIN_SOURCES ${CMAKE_SOURCE_DIR}/platform/efi/freestanding.cpp)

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
add_test(NAME firmware_qemu_rom
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_firmware_test.sh rom ${GOP_TEST_ROM}
                 ${GOP_EFI_DIR}/GopWithdrawCn2.efi ${CMAKE_BINARY_DIR}/qemu/rom)
set_tests_properties(firmware_qemu_rom PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
