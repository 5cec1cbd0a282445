# The real image: the driver sources cross-compiled with clang for x86_64-windows and linked by
# lld-link as an EFI boot-service driver (PE32+, subsystem 11, entry _ModuleEntryPoint, base
# relocations, no imports). Also provides add_efi_image() for the firmware test application.

find_program(GOP_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(GOP_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(GOP_EFI_DIR ${CMAKE_BINARY_DIR}/efi)
# What keeps the code sound inside firmware:
# - the x86-64 baseline only (SSE2, which UEFI enables on x64), whatever the host compiler's
#   defaults, so the image runs on every processor the firmware runs on;
# - no red zone: firmware interrupt handlers run on the driver's stack;
# - no stack probes and no stack protector: there is no runtime to provide __chkstk or the
#   security cookie; without probes a huge frame would pass the firmware's stack unnoticed, so a
#   frame above 16 KiB is an error;
# - no exceptions, RTTI, unwind tables, thread-safe statics (guard calls) or C++ library;
# - no strict-aliasing assumptions: device paths, tables and descriptors are read from byte
#   buffers;
# - one section per function and datum, so that the linker drops what the image never calls;
# - optimised for size: the image lives in the platform's flash.
# Static constructors, exit-time destructors and frames above 16 KiB are errors in every build;
# other warnings are errors where GOP_WERROR says so (the test build).
set(GOP_EFI_CXXFLAGS
    --target=x86_64-unknown-windows -march=x86-64 -std=c++20 -Os -ffreestanding -nostdlibinc
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector -mno-red-zone
    -mno-stack-arg-probe -fno-asynchronous-unwind-tables -fno-strict-aliasing
    -ffunction-sections -fdata-sections ${GOP_IMAGE_WARNINGS} -Werror=global-constructors
    -Werror=exit-time-destructors -Wframe-larger-than=16384 -Werror=frame-larger-than
    -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR})
# The image is placed by the firmware's loader, which applies the base relocations; the linker's
# 4 KiB section alignment (checked by the image test) lets firmware with memory protection map
# code and data apart. No default libraries: the image links nothing it does not carry. /Brepro
# makes the image a function of its inputs alone. The map names the entry symbol's address for
# the image checks.
set(GOP_EFI_LINKFLAGS /nodefaultlib /opt:ref /opt:icf /Brepro)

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
    # Ninja makes an output's folder itself, the Makefile generators do not.
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${GOP_EFI_DIR}/obj/${IMG_NAME}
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
    COMMAND ${GOP_LLD_LINK} /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY} ${GOP_EFI_LINKFLAGS}
            /map:${GOP_EFI_DIR}/${IMG_NAME}.map /out:${image} ${objects}
    BYPRODUCTS ${GOP_EFI_DIR}/${IMG_NAME}.map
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
