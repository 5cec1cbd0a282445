// The Graphics Output Protocol on whole boards: every mode of the list reaches the display, a
// repeat of the current mode only clears the screen, a display without EDID is driven at the
// built-in timing of the mode, and a mode set that fails still leaves a protocol with a mode
// record whose repeat goes to the hardware again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver_globals.h"
#include "tests/support/harness.h"

namespace gop_test {
namespace {

constexpr uint32_t kPortA = 0, kPortC = 2;

class CoreGraphicsOutput : public BoardTest {
 protected:
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return Harness().Gop(); }

  struct Size {
    uint32_t Width, Height;
    bool operator==(const Size&) const = default;
  };
  std::vector<Size> ModeSizes() {
    std::vector<Size> sizes;
    for (UINT32 n = 0; n < Gop()->Mode->MaxMode; n++) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      EXPECT_EQ(Gop()->QueryMode(Gop(), n, &size, &info), EFI_SUCCESS);
      sizes.push_back({info->HorizontalResolution, info->VerticalResolution});
      Harness().Firmware().BootServices()->FreePool(info);
    }
    return sizes;
  }

  void Fill(uint32_t colour) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
    std::memcpy(&pixel, &colour, 4);
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = Gop()->Mode->Info;
    ASSERT_EQ(Gop()->Blt(Gop(), &pixel, EfiBltVideoFill, 0, 0, 0, 0, info->HorizontalResolution,
                         info->VerticalResolution, 0),
              EFI_SUCCESS);
  }
  // Three vertical bands, so that the picture check compares real content.
  void DrawBands() {
    const UINT32 w = Gop()->Mode->Info->HorizontalResolution;
    const UINT32 h = Gop()->Mode->Info->VerticalResolution;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL colours[3] = {{0xFF, 0, 0, 0}, {0, 0xFF, 0, 0}, {0, 0, 0xFF, 0}};
    for (UINT32 band = 0; band < 3; band++) {
      Gop()->Blt(Gop(), &colours[band], EfiBltVideoFill, 0, 0, band * w / 3, 0, w / 3, h, 0);
    }
  }
  // The visible pixels of the frame buffer, read back through Blt.
  std::vector<uint32_t> Screen() {
    const UINT32 w = Gop()->Mode->Info->HorizontalResolution;
    const UINT32 h = Gop()->Mode->Info->VerticalResolution;
    std::vector<uint32_t> pixels(size_t{w} * h);
    EXPECT_EQ(Gop()->Blt(Gop(), reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(pixels.data()),
                         EfiBltVideoToBltBuffer, 0, 0, 0, 0, w, h, 0),
              EFI_SUCCESS);
    return pixels;
  }

  void ExpectCleanEnd() {
    EXPECT_TRUE(Harness().NoViolations()) << Harness().ViolationReport();
    EXPECT_TRUE(Harness().ShutDownCleanly());
  }
};

TEST_F(CoreGraphicsOutput, EveryModeOfThePanelReachesTheDisplay) {
  Start("panel-only.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(ModeSizes(),
            (std::vector<Size>{{1920, 1080}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}));
  for (UINT32 n = Gop()->Mode->MaxMode; n-- > 0;) {
    ASSERT_EQ(Gop()->SetMode(Gop(), n), EFI_SUCCESS) << "mode " << n;
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = Gop()->Mode;
    EXPECT_EQ(mode->Mode, n);
    EXPECT_EQ(mode->SizeOfInfo, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
    EXPECT_EQ(mode->FrameBufferSize,
              UINTN{mode->Info->PixelsPerScanLine} * mode->Info->VerticalResolution * 4);
    DrawBands();
    EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA)) << "mode " << n;
  }
  ExpectCleanEnd();
}

TEST_F(CoreGraphicsOutput, SettingTheCurrentModeOnlyTurnsTheScreenBlack) {
  Start("panel-only.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  Fill(0x00FFFFFF);
  vhw::Engine& engine = Harness().Engine();
  uint32_t blanks = engine.EventCount(vhw::FaultKind::VerticalBlank);
  uint32_t locks = engine.EventCount(vhw::FaultKind::PllLock);
  const UINT32 mode = Gop()->Mode->Mode;

  EXPECT_EQ(Gop()->SetMode(Gop(), mode), EFI_SUCCESS);
  EXPECT_EQ(Gop()->Mode->Mode, mode);
  for (uint32_t pixel : Screen()) ASSERT_EQ(pixel, 0u);
  EXPECT_EQ(engine.EventCount(vhw::FaultKind::VerticalBlank), blanks);
  EXPECT_EQ(engine.EventCount(vhw::FaultKind::PllLock), locks);
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortA));
  ExpectCleanEnd();
}

TEST_F(CoreGraphicsOutput, ADisplayWithoutEdidIsDrivenAtTheBuiltInTimingOfTheMode) {
  Start("dp-branch-analog.json");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(ModeSizes(), (std::vector<Size>{{640, 480}, {800, 600}, {1024, 768}}));
  ASSERT_EQ(Gop()->SetMode(Gop(), 2), EFI_SUCCESS);
  vhw::ScanOutState scanOut = Harness().Engine().ScanOut(kPortC);
  EXPECT_EQ(scanOut.width, 1024u);
  EXPECT_EQ(scanOut.height, 768u);
  // The VESA 1024 x 768 timing at 60 Hz runs at 65 MHz.
  EXPECT_EQ(gModeSet.ActiveOutput[0]->Timing.PixelClockKhz, 65000u);
  DrawBands();
  EXPECT_TRUE(Harness().ShowsFrameBuffer(kPortC));
  ExpectCleanEnd();
}

// The port PLLs never lock (the core clock's PLL 0 does): the first mode set fails inside the
// driver's own child start.
TEST_F(CoreGraphicsOutput, AFailedModeSetLeavesAModeRecordAndARepeatTriesTheHardwareAgain) {
  board::Board b = gop_test::BoardFile("hdmi-dvi.json");
  b.faults = {board::EngineFault{"pllLock", 0xE}};
  Start(b);
  Connect();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
  ASSERT_NE(gop, nullptr);
  ASSERT_NE(gop->Mode, nullptr);
  ASSERT_GT(gop->Mode->MaxMode, 0u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, ModeSizes()[0].Width);

  uint32_t locks = Harness().Engine().EventCount(vhw::FaultKind::PllLock);
  EXPECT_EQ(gop->SetMode(gop, 0), EFI_DEVICE_ERROR);
  EXPECT_GT(Harness().Engine().EventCount(vhw::FaultKind::PllLock), locks);
  EXPECT_TRUE(Harness().ShutDownCleanly());
}

}  // namespace
}  // namespace gop_test
