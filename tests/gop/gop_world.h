// A Graphics Output Protocol owner on the fake firmware without a display engine: one output
// whose group's mode list is given by the test, so that the protocol works on the frame buffer
// in host memory with a known geometry. Mode sets do not reach a display here (they fail), but
// the mode record describes the selected mode, which is all Blt and QueryMode read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/child_handles.h"
#include "firmware_services.h"
#include "tests/driver/driver_world.h"

namespace coretest {

struct ModeSize {
  uint32_t Width;
  uint32_t Height;
};

class GopWorld : public DriverWorld {
 protected:
  // `stolenMegabytes`, when given, replaces the stolen memory size Start found.
  void MakeOwner(std::vector<ModeSize> modes, int stolenMegabytes = -1) {
    NodeBytes end = EndOnly();
    ASSERT_EQ(StartWith(end.Path()), EFI_SUCCESS);
    if (stolenMegabytes >= 0) gPlatformInfo.StolenMemoryMb = static_cast<UINT32>(stolenMegabytes);
    auto* output = static_cast<DisplayOutput*>(AllocateZeroPool(sizeof(DisplayOutput)));
    output->Signature = kDisplayOutputSignature;
    output->Kind = OutputKindPort;
    output->ConnectorType = kConnectorDvi;
    output->Port = 3;
    output->HandleSlot = 3;
    output->ConfigSize = sizeof(PortConfig);
    output->Config = AllocateZeroPool(sizeof(PortConfig));
    InsertTailList(&gDisplay.DetectedList, &output->Link);
    auto* group = static_cast<OutputGroup*>(AllocateZeroPool(sizeof(OutputGroup)));
    group->Primary = output;
    if (!modes.empty()) {
      group->Modes = static_cast<ModeEntry*>(AllocatePool(modes.size() * sizeof(ModeEntry)));
      for (size_t i = 0; i < modes.size(); i++) {
        group->Modes[i] = {modes[i].Width, modes[i].Height, 32};
      }
      group->ModeCount = static_cast<UINT32>(modes.size());
    }
    child = static_cast<GraphicsChild*>(AllocateZeroPool(sizeof(GraphicsChild)));
    child->Signature = kGraphicsChildSignature;
    child->OutputGroup = group;
    InsertTailList(&gDisplay.ChildList, &child->Link);
    ASSERT_EQ(CreateAllChildren(controller), EFI_SUCCESS);
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
        fw.InterfaceOf(child->Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
    ASSERT_NE(gop, nullptr);
  }

  void TearDown() override {
    EXPECT_EQ(StopAll(), EFI_SUCCESS);
    DriverWorld::TearDown();
  }

  // Makes mode n the one the record describes (the display itself is not reached here).
  void SelectMode(uint32_t n) {
    gop->SetMode(gop, n);
    ASSERT_EQ(gop->Mode->Mode, n);
  }

  uint32_t Width() const { return gop->Mode->Info->HorizontalResolution; }
  uint32_t Height() const { return gop->Mode->Info->VerticalResolution; }
  uint32_t Stride() const { return gop->Mode->Info->PixelsPerScanLine; }
  uint32_t* Pixels() { return reinterpret_cast<uint32_t*>(hw.FrameBuffer()); }
  uint32_t& Pixel(uint32_t x, uint32_t y) { return Pixels()[y * Stride() + x]; }

  // Every line of the mode's frame buffer, stride padding included, plus a margin after it.
  std::vector<uint32_t> Snapshot() {
    size_t words = static_cast<size_t>(Stride()) * Height() + 4096;
    return std::vector<uint32_t>(Pixels(), Pixels() + words);
  }
  void Pattern() {
    size_t words = static_cast<size_t>(Stride()) * Height() + 4096;
    for (size_t i = 0; i < words; i++) Pixels()[i] = static_cast<uint32_t>(i * 2654435761u);
  }

  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, uint32_t operation, UINTN sx, UINTN sy,
                 UINTN dx, UINTN dy, UINTN w, UINTN h, UINTN delta = 0) {
    EFI_STATUS status =
        gop->Blt(gop, buffer, static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(operation), sx, sy, dx,
                 dy, w, h, delta);
    EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
    return status;
  }

  GraphicsChild* child = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
};

inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL PixelOf(uint32_t value) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL p;
  std::memcpy(&p, &value, 4);
  return p;
}

}  // namespace coretest
