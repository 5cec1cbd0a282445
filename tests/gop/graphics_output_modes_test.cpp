// QueryMode and SetMode as a conformance suite checks them: every invalid argument, the
// information of each mode, and an empty mode list.
#include <gtest/gtest.h>

#include <cstring>

#include "discovery/mode_list.h"
#include "tests/gop/gop_world.h"

namespace coretest {
namespace {

class Modes : public GopWorld {
 protected:
  void SetUp() override {
    GopWorld::SetUp();
    MakeOwner({{1366, 768}, {1920, 1080}, {640, 480}});
  }
};

TEST_F(Modes, QueryModeRefusesEveryInvalidArgumentWithoutAllocating) {
  size_t live = fw.LiveAllocations().size();
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  const uint32_t maxMode = gop->Mode->MaxMode;
  ASSERT_EQ(maxMode, 3u);
  EXPECT_EQ(gop->QueryMode(nullptr, 0, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, maxMode, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0xFFFFFFFF, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, nullptr, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.LiveAllocations().size(), live);
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(Modes, SetModeRefusesModesOutsideTheList) {
  EXPECT_EQ(gop->SetMode(nullptr, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(gop->SetMode(gop, gop->Mode->MaxMode), EFI_UNSUPPORTED);
  EXPECT_EQ(gop->SetMode(gop, 0xFFFFFFFF), EFI_UNSUPPORTED);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);
}

// Expected values: PixelsPerScanLine is the width raised to a multiple of 16 (1366 -> 1376),
// FrameBufferSize is PixelsPerScanLine x height x 4 (1376 x 768 x 4 = 4227072).
TEST_F(Modes, EveryModesInformationAgreesWithTheModeRecord) {
  struct Expected {
    uint32_t Width, Height, Stride;
    UINTN FrameBufferSize;
  } expected[] = {
      {1366, 768, 1376, 4227072}, {1920, 1080, 1920, 8294400}, {640, 480, 640, 1228800}};
  for (uint32_t n = 0; n < gop->Mode->MaxMode; n++) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, n, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(info->Version, 0u);
    EXPECT_EQ(info->HorizontalResolution, expected[n].Width);
    EXPECT_EQ(info->VerticalResolution, expected[n].Height);
    EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(info->PixelsPerScanLine, expected[n].Stride);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(&info->PixelInformation, zero, 16), 0);

    SelectMode(n);
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
    EXPECT_EQ(mode->SizeOfInfo, 36u);
    EXPECT_EQ(mode->MaxMode, 3u);
    EXPECT_EQ(mode->FrameBufferBase, reinterpret_cast<uint64_t>(hw.FrameBuffer()));
    EXPECT_EQ(mode->FrameBufferSize, expected[n].FrameBufferSize);
    // The current mode's information is the record's, byte for byte.
    EXPECT_EQ(std::memcmp(info, mode->Info, 36), 0) << "mode " << n;
    fw.BootServices()->FreePool(info);
  }
}

class NoModes : public GopWorld {
 protected:
  void SetUp() override {
    GopWorld::SetUp();
    // An output without EDID in a world whose stolen memory holds no frame buffer at all.
    MakeOwner({}, 0);
  }
};

TEST_F(NoModes, AnEmptyListRefusesEveryModeAndBltDrawsNothing) {
  ASSERT_NE(gop->Mode, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 0u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 0u);
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 0), EFI_UNSUPPORTED);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PixelOf(7);
  EXPECT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, 0, 0, 1, 1), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace coretest
