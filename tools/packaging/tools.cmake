# The packaging tools, host programs that the image build runs: pack-ffs (PI firmware file of
# the driver, and firmware volumes for tools that read whole volumes) and pack-option-rom (PCI
# option ROM for the supported graphics devices).
find_package(CLI11 QUIET)
add_library(gop_packaging STATIC
            ${CMAKE_CURRENT_LIST_DIR}/bytes.cpp ${CMAKE_CURRENT_LIST_DIR}/guid.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp ${CMAKE_CURRENT_LIST_DIR}/firmware_file.cpp
            ${CMAKE_CURRENT_LIST_DIR}/option_rom.cpp)
target_include_directories(gop_packaging PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(gop_packaging PRIVATE ${GOP_WARNINGS})

foreach(tool pack-ffs pack-option-rom)
  string(REPLACE "-" "_" source ${tool})
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${source}_main.cpp)
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  target_compile_options(${tool} PRIVATE ${GOP_WARNINGS})
  target_link_libraries(${tool} PRIVATE gop_packaging)
  if(TARGET CLI11::CLI11)
    target_link_libraries(${tool} PRIVATE CLI11::CLI11)
  endif()
endforeach()
# The ROM's device IDs come from the one table of supported hardware.
target_sources(pack-option-rom PRIVATE ${CMAKE_SOURCE_DIR}/hw/supported_devices.cpp)
target_include_directories(pack-option-rom PRIVATE ${CMAKE_SOURCE_DIR}/include)
