# The real image: the driver sources cross-compiled with clang for x86_64-windows and linked by
# lld-link as an EFI boot-service driver (PE32+, subsystem 11, entry _ModuleEntryPoint, base
# relocations, no imports). Also provides add_efi_image() for the firmware test application.

find_program(GOP_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(GOP_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(GOP_EFI_DIR ${CMAKE_BINARY_DIR}/efi)
set(GOP_EFI_CXXFLAGS
    --target=x86_64-unknown-windows -std=c++20 -O2 -ffreestanding -nostdlibinc -fno-exceptions
    -fno-rtti -fno-threadsafe-statics -fno-stack-protector -mno-red-zone -mno-stack-arg-probe
    -fno-asynchronous-unwind-tables -Wall -Wextra -Werror -Wglobal-constructors
    -Wexit-time-destructors -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR})

# add_efi_image(NAME <name> SUBSYSTEM <efi_application|efi_boot_service_driver>
#               ENTRY <symbol> SOURCES <files...>)
function(add_efi_image)
  cmake_parse_arguments(IMG "" "NAME;SUBSYSTEM;ENTRY" "SOURCES;NO_BUILTIN_SOURCES" ${ARGN})
  set(objects)
  foreach(src ${IMG_SOURCES} ${IMG_NO_BUILTIN_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${GOP_EFI_DIR}/obj/${IMG_NAME}/${objname}.obj)
    set(extra)
    if(src IN_LIST IMG_NO_BUILTIN_SOURCES)
      set(extra -fno-builtin)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${GOP_CLANGXX} ${GOP_EFI_CXXFLAGS} ${extra} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "EFI ${IMG_NAME}: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(image ${GOP_EFI_DIR}/${IMG_NAME}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${GOP_LLD_LINK} /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY} /nodefaultlib
            /opt:ref /opt:icf /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${IMG_NAME}.efi"
    VERBATIM)
  add_custom_target(efi_${IMG_NAME} ALL DEPENDS ${image})
  set_property(GLOBAL PROPERTY GOP_EFI_${IMG_NAME}_OBJECTS ${objects})
endfunction()

file(GLOB GOP_EFI_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/efi/*.cpp)
list(FILTER GOP_EFI_PLATFORM_SOURCES EXCLUDE REGEX "freestanding\\.cpp$")
add_efi_image(
  NAME QueltGop
  SUBSYSTEM efi_boot_service_driver
  ENTRY _ModuleEntryPoint
  SOURCES ${GOP_DRIVER_SOURCES} ${GOP_EFI_PLATFORM_SOURCES}
  NO_BUILTIN_SOURCES ${CMAKE_SOURCE_DIR}/platform/efi/freestanding.cpp)
