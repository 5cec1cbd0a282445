// The standard protocols the driver consumes or produces: loaded image, driver binding,
// component name 2 and the legacy component name, PCI I/O, graphics output, EDID discovered and
// active, simple text output.
#pragma once

#include "uefi/boot_services.h"

// ---- Loaded image ------------------------------------------------------------------------------
constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Describes a loaded image to itself and to the firmware. Padding after the two lone 32-bit fields
// keeps the pointers on 8-byte boundaries, while the two memory types share one 8-byte unit, so
// Unload lands at 88.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // The image stores its own handler here; the firmware calls it from UnloadImage, and an image
  // without one cannot be unloaded after a driver start.
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "loaded image layout");

// ---- Driver binding ----------------------------------------------------------------------------
constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

// Declared early because the three function types take a pointer to the structure that holds them.
struct EFI_DRIVER_BINDING_PROTOCOL;
// Asked for many controllers, including ones already in use, so an implementation must leave the
// controller as it found it and close what it opened.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_SUPPORTED)(
    EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
    EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
// Called in two ways: with a nonzero NumberOfChildren it destroys the listed children, and with
// zero it releases the controller itself, after the children are gone.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                    EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren,
                                                    EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // The firmware tries drivers with a higher Version first when several support a controller.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48, "driver binding layout");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24, "driver binding layout");

// ---- Component name 2 --------------------------------------------------------------------------
constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};

struct EFI_COMPONENT_NAME2_PROTOCOL;
// This is VOID* so that Component Name 2, the legacy protocol and VersionedComponentNameProtocol
// can share one function type. The returned string stays the driver's property and must not be
// freed by the caller.
typedef EFI_STATUS(EFIAPI* EFI_COMPONENT_NAME_GET_DRIVER_NAME)(VOID* This, CHAR8* Language,
                                                               CHAR16** DriverName);
// A null ChildHandle asks for the name of the controller itself, a non-null one for the name of
// that child.
typedef EFI_STATUS(EFIAPI* EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(VOID* This,
                                                                   EFI_HANDLE ControllerHandle,
                                                                   EFI_HANDLE ChildHandle,
                                                                   CHAR8* Language,
                                                                   CHAR16** ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  // Language codes here are in the RFC 4646 form, separated by semicolons, such as "en;fr", not in
  // the three-letter form of the legacy protocol.
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24, "component name 2 layout");

// ---- Component name (legacy) -------------------------------------------------------------------
// The name protocol of EFI 1.10, still asked by firmware user interfaces and tools: the members of
// Component Name 2, with languages as ISO 639-2 codes of three letters ("eng") written one after
// another without separator.
constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Has the same member layout as EFI_COMPONENT_NAME2_PROTOCOL, but needs its own instance because
// SupportedLanguages is written in another format.
struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24, "component name layout");

// A language-keyed name table: entries end with one whose Language is null.
struct EFI_UNICODE_STRING_TABLE {
  // Null here ends the table, so an array for one name needs two entries, as the tables in
  // DriverImage have.
  CHAR8* Language;
  CHAR16* UnicodeString;
};
static_assert(sizeof(EFI_UNICODE_STRING_TABLE) == 16, "unicode string table layout");

// ---- PCI I/O -----------------------------------------------------------------------------------
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// Each of the first four values is the base-2 logarithm of the access size: 1 << 2 gives 4 bytes
// for EfiPciIoWidthUint32.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  // Jumps from 3 to 12 because the values between are the FIFO and fill widths, which are not
  // declared here.
  EfiPciIoWidthMaximum = 12,
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet = 0,
  EfiPciIoAttributeOperationSet = 1,
  EfiPciIoAttributeOperationEnable = 2,
  EfiPciIoAttributeOperationDisable = 3,
  EfiPciIoAttributeOperationSupported = 4,
  EfiPciIoAttributeOperationMaximum = 5,
};

constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
// The I/O, memory and bus master bits together: 0x0100 | 0x0200 | 0x0400.
constexpr UINT64 EFI_PCI_DEVICE_ENABLE = 0x0700;

struct EFI_PCI_IO_PROTOCOL;
// Offset is in bytes, but Count is in units of Width: EfiPciIoWidthUint16 with Count 2 transfers 4
// bytes, and Buffer must hold that much.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL* This,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID* Buffer);
// Result is filled for the Get and Supported operations; Set, Enable and Disable take their input
// from Attributes.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(
    EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
    UINT64* Result);

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// Members the driver never calls stay opaque; the layout is exact.
struct EFI_PCI_IO_PROTOCOL {
  // Six opaque slots of 8 bytes bring Pci to offset 48.
  VOID* PollMem;
  VOID* PollIo;
  VOID* MemRead;
  VOID* MemWrite;
  VOID* IoRead;
  VOID* IoWrite;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID* CopyMem;
  VOID* Map;
  VOID* Unmap;
  VOID* AllocateBuffer;
  VOID* FreeBuffer;
  VOID* Flush;
  VOID* GetLocation;
  // Pci ends at 64 and seven opaque slots follow, so this sits at 64 + 56 = 120. Giving an opaque
  // slot its real function type leaves these offsets unchanged.
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  VOID* GetBarAttributes;
  VOID* SetBarAttributes;
  UINT64 RomSize;
  VOID* RomImage;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160, "PCI I/O layout");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48, "PCI I/O layout");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 120, "PCI I/O layout");

// ---- Graphics output ---------------------------------------------------------------------------
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};

// The names list colours in memory order, lowest address first. In
// PixelBlueGreenRedReserved8BitPerColor, pure red is therefore the little-endian value 0x00FF0000.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  // PixelInformation has meaning for this format alone; the other formats leave the masks unused.
  PixelBitMask = 2,
  // Offers no linear frame buffer, so drawing has to go through Blt.
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // The stride in pixels, which may exceed HorizontalResolution. With the 64-byte line alignment
  // of frame_buffer.h, a width of 1366 at 4 bytes is 5464 bytes, raised to 5504, which makes 1376
  // pixels. Code that steps by the visible width would skew the picture.
  UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "mode information layout");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32,
              "mode information layout");

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  // A count, so valid mode numbers run from 0 to MaxMode - 1.
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  // A physical address held as an integer; it has to be cast before pixels are written through it.
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40, "GOP mode layout");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 24,
              "GOP mode layout");

// Blue comes first, the byte order of PixelBlueGreenRedReserved8BitPerColor, so rows can be copied
// to such a frame buffer without reordering.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4, "BLT pixel layout");

// Named by source and destination: VideoFill repeats the single pixel at BltBuffer over the
// rectangle, and VideoToVideo does not use BltBuffer.
enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  EfiBltVideoFill = 0,
  EfiBltVideoToBltBuffer = 1,
  EfiBltBufferToVideo = 2,
  EfiBltVideoToVideo = 3,
  EfiGraphicsOutputBltOperationMax = 4,
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
// The implementation allocates *Info from pool for each successful call, and the caller frees it.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
// Coordinates and sizes are in pixels, but Delta is the length of a BltBuffer row in bytes. Zero
// means rows of exactly Width pixels; to take a part of a buffer 100 pixels wide, Delta must be
// 400.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
    UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  // Callers read the current mode through this pointer without a call, so the record must stay
  // valid and current while the protocol is installed.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32, "GOP layout");

// ---- EDID --------------------------------------------------------------------------------------
constexpr EFI_GUID EFI_EDID_DISCOVERED_PROTOCOL_GUID = {
    0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}};
constexpr EFI_GUID EFI_EDID_ACTIVE_PROTOCOL_GUID = {
    0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}};

// With no EDID, the size is 0 and the pointer null. Four bytes of padding after the size put Edid
// at offset 8.
struct EFI_EDID_DISCOVERED_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8* Edid;
};
// Laid out like the discovered record but kept as a type of its own: it carries the EDID in use,
// which a platform override can make differ from what the display reported.
struct EFI_EDID_ACTIVE_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8* Edid;
};
static_assert(sizeof(EFI_EDID_DISCOVERED_PROTOCOL) == 16, "EDID discovered layout");
static_assert(offsetof(EFI_EDID_DISCOVERED_PROTOCOL, Edid) == 8, "EDID discovered layout");
static_assert(sizeof(EFI_EDID_ACTIVE_PROTOCOL) == 16, "EDID active layout");

// ---- Simple text output (used by the firmware test application) ---------------------------------
constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// String is 16-bit and ends with a zero character; a new line needs both a carriage return and a
// line feed.
typedef EFI_STATUS(EFIAPI* EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                            const CHAR16* String);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  // Untyped like the other slots that are not called through this header; it keeps OutputString at
  // offset 8, and ten pointers make the 80 bytes.
  VOID* Reset;
  EFI_TEXT_STRING OutputString;
  VOID* TestString;
  VOID* QueryMode;
  VOID* SetMode;
  VOID* SetAttribute;
  VOID* ClearScreen;
  VOID* SetCursorPosition;
  VOID* EnableCursor;
  VOID* Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "simple text output layout");
