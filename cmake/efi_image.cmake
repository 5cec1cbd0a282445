# The real image: the driver sources cross-compiled with clang for x86_64-windows and linked by
# lld-link as an EFI boot-service driver (PE32+, subsystem 11, entry _ModuleEntryPoint, base
# relocations, no imports), with its symbol file beside it. Also provides add_efi_image() for the
# firmware test applications, and at the end makes what an integrator takes beside the image: the
# firmware file, the option ROM and the binary module description.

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
# - optimised for size: the image lives in the platform's flash;
# - CodeView debug information for the symbol file.
# Objects are compiled inside their own folder, reaching the sources through the link "src" there,
# so that every path the compiler records (file names, compilation folder, its command line) is
# the same whatever the build folder and wherever the checkout lies; file names are recorded
# relative to the source tree.
# Static constructors, exit-time destructors and frames above 16 KiB are errors in every build;
# other warnings are errors where GOP_WERROR says so (the test build).
set(GOP_EFI_CXXFLAGS
    --target=x86_64-unknown-windows -march=x86-64 -std=c++20 -Os -ffreestanding -nostdlibinc
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector -mno-red-zone
    -mno-stack-arg-probe -fno-asynchronous-unwind-tables -fno-strict-aliasing
    -ffunction-sections -fdata-sections ${GOP_IMAGE_WARNINGS} -Werror=global-constructors
    -Werror=exit-time-destructors -Wframe-larger-than=16384 -Werror=frame-larger-than -g -gcodeview
    -ffile-compilation-dir=. -fdebug-prefix-map=src/= -Isrc/include -Isrc)
# The image is placed by the firmware's loader, which applies the base relocations; the linker's
# 4 KiB section alignment (checked by the image test) lets firmware with memory protection map
# code and data apart. No default libraries: the image links nothing it does not carry. /Brepro
# makes the image a function of its inputs alone. The map names the entry symbol's address for
# the image checks. The symbol file lies beside the image and the image's debug directory names
# it by file name only (/pdbaltpath); the link runs in the image's folder with relative paths, and
# /pdbsourcepath keeps the linker from completing them with that folder, because the symbol
# file's identity (the GUID in the image) is a hash of its content.
set(GOP_EFI_LINKFLAGS /nodefaultlib /opt:ref /opt:icf /Brepro /debug /pdbsourcepath:.)

# add_efi_image(NAME <name> SUBSYSTEM <efi_application|efi_boot_service_driver>
#               ENTRY <symbol> SOURCES <files...> [NO_BUILTIN_SOURCES <files...>])
# Builds ${GOP_EFI_DIR}/<name>.efi with <name>.map and <name>.pdb beside it.
function(add_efi_image)
  cmake_parse_arguments(IMG "" "NAME;SUBSYSTEM;ENTRY" "SOURCES;NO_BUILTIN_SOURCES" ${ARGN})
  set(objdir ${GOP_EFI_DIR}/obj/${IMG_NAME})
  file(MAKE_DIRECTORY ${objdir})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR} ${objdir}/src SYMBOLIC)
  set(objects)
  set(object_names)
  foreach(src ${IMG_SOURCES} ${IMG_NO_BUILTIN_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${objdir}/${objname}.obj)
    set(extra)
    if(src IN_LIST IMG_NO_BUILTIN_SOURCES)
      set(extra -fno-builtin)
    endif()
    # The dependency list names its files as the compiler saw them, from the object's folder;
    # the build tool reads them from the build folder, so they are rewritten as absolute paths.
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${GOP_CLANGXX} ${GOP_EFI_CXXFLAGS} ${extra} -MD -MF ${objname}.obj.d -c src/${rel}
              -o ${objname}.obj
      COMMAND sed -i -e "1s|^[^:]*:|${obj}:|" -e "s| src/| ${CMAKE_SOURCE_DIR}/|g"
              ${objname}.obj.d
      WORKING_DIRECTORY ${objdir}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "EFI ${IMG_NAME}: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
    list(APPEND object_names obj/${IMG_NAME}/${objname}.obj)
  endforeach()
  set(image ${GOP_EFI_DIR}/${IMG_NAME}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${GOP_LLD_LINK} /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY} ${GOP_EFI_LINKFLAGS}
            /map:${IMG_NAME}.map /pdb:${IMG_NAME}.pdb /pdbaltpath:${IMG_NAME}.pdb
            /out:${IMG_NAME}.efi ${object_names}
    WORKING_DIRECTORY ${GOP_EFI_DIR}
    BYPRODUCTS ${GOP_EFI_DIR}/${IMG_NAME}.map ${GOP_EFI_DIR}/${IMG_NAME}.pdb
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

# ---- What an integrator receives beside the image ----------------------------------------------
# QueltGop.ffs (the PI firmware file), QueltGop.rom (the PCI option ROM for the supported
# devices) and QueltGop.inf (the binary module for an EDK II platform build), made by the host
# tools of tools/packaging from the image; docs/integration.md describes them.
include(${CMAKE_SOURCE_DIR}/tools/packaging/tools.cmake)

# The firmware file's name: fixed for this driver, so that volumes, platform code and tools find
# it by this GUID whatever the build.
set(GOP_FILE_GUID 6206B6C0-829D-4223-84E8-A0B105B82989)

# The version pieces the driver is built with (driver/entry.cpp), for the version section, the
# module's VERSION_STRING and the ROM's code revision, so that all of them say what the driver's
# name says.
file(STRINGS ${CMAKE_SOURCE_DIR}/driver/entry.cpp gop_version_lines
     REGEX "constexpr CHAR16 k(Major|Minor|Build)Piece\\[\\] = u\"")
foreach(piece Major Minor Build)
  if(NOT gop_version_lines MATCHES "k${piece}Piece\\[\\] = u\"([0-9]+)\"")
    message(FATAL_ERROR "driver/entry.cpp: no decimal version piece k${piece}Piece")
  endif()
  set(GOP_VERSION_${piece} ${CMAKE_MATCH_1})
endforeach()
set(GOP_VERSION_STRING ${GOP_VERSION_Major}.${GOP_VERSION_Minor}.${GOP_VERSION_Build})
math(EXPR GOP_BUILD_NUMBER "${GOP_VERSION_Build} & 0xFFFF")

set(GOP_EFI_IMAGE ${GOP_EFI_DIR}/QueltGop.efi)
set(GOP_EFI_FFS ${GOP_EFI_DIR}/QueltGop.ffs)
set(GOP_EFI_ROM ${GOP_EFI_DIR}/QueltGop.rom)
add_custom_command(
  OUTPUT ${GOP_EFI_FFS}
  COMMAND pack-ffs driver --guid ${GOP_FILE_GUID} --ui QueltGop --version ${GOP_VERSION_STRING}
          --build-number ${GOP_BUILD_NUMBER} ${GOP_EFI_IMAGE} ${GOP_EFI_FFS}
  DEPENDS pack-ffs ${GOP_EFI_IMAGE}
  COMMENT "Firmware file QueltGop.ffs"
  VERBATIM)
add_custom_command(
  OUTPUT ${GOP_EFI_ROM}
  COMMAND pack-option-rom --code-revision ${GOP_BUILD_NUMBER} ${GOP_EFI_IMAGE} ${GOP_EFI_ROM}
  DEPENDS pack-option-rom ${GOP_EFI_IMAGE}
  COMMENT "Option ROM QueltGop.rom"
  VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/tools/packaging/QueltGop.inf.in ${GOP_EFI_DIR}/QueltGop.inf
               @ONLY)
add_custom_target(efi_QueltGop_packages ALL DEPENDS ${GOP_EFI_FFS} ${GOP_EFI_ROM})
