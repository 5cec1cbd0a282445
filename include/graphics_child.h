// The per-child record that embeds the protocol instances a graphics child carries.
#pragma once

#include "display_output.h"
#include "intrusive_list.h"
#include "uefi/display_protocols.h"

constexpr UINT64 kGraphicsChildSignature = Signature32('D', 'G', 'C', 'S');

struct GraphicsChild {
  UINT64 Signature;  // kGraphicsChildSignature
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_GRAPHICS_OUTPUT_PROTOCOL GraphicsOutput;
  EFI_EDID_DISCOVERED_PROTOCOL EdidDiscovered;
  EFI_EDID_ACTIVE_PROTOCOL EdidActive;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  DisplayBrightnessProtocol Brightness;
  PanelSelfTestProtocol PanelSelfTest;
  EFI_UNICODE_STRING_TABLE* ControllerNameTable;
  struct OutputGroup* OutputGroup;
  LIST_ENTRY Link;
};

inline GraphicsChild* ChildFromLink(LIST_ENTRY* link) {
  return RECORD_FROM_MEMBER(link, GraphicsChild, Link);
}

// Recovers the child from an embedded protocol instance; null when the signature does not match.
#define GRAPHICS_CHILD_FROM(pointer, member) \
  ChildWithSignature(RECORD_FROM_MEMBER(pointer, GraphicsChild, member))
inline GraphicsChild* ChildWithSignature(GraphicsChild* child) {
  return child->Signature == kGraphicsChildSignature ? child : nullptr;
}
