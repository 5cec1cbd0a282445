// The host console: binding to whatever handle carries the Graphics Output Protocol, drawing
// its test card only through Blt, following the protocol when it is uninstalled, moved or
// reinstalled, and the card and font themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "sim/firmware/console_driver.h"
#include "sim/firmware/console_font.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/test_card.h"

namespace {

constexpr EFI_GUID kParentIoGuid = {0x5eaf00d, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};

// A Graphics Output Protocol over host memory whose Blt refuses anything outside the screen.
struct MemoryGop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop;  // first: Blt finds the record from This
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  uint32_t* frame;
  uint64_t bltCalls;

  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
                               EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN sx, UINTN sy,
                               UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN delta) {
    auto* m = reinterpret_cast<MemoryGop*>(self);
    m->bltCalls++;
    const UINTN w = m->info.HorizontalResolution, h = m->info.VerticalResolution;
    if (buffer == nullptr || width == 0 || height == 0 || dx + width > w || dy + height > h) {
      return EFI_INVALID_PARAMETER;
    }
    const auto* source = reinterpret_cast<const uint32_t*>(buffer);
    const UINTN stride = delta ? delta / 4 : width;
    for (UINTN y = 0; y < height; y++) {
      for (UINTN x = 0; x < width; x++) {
        uint32_t& pixel = m->frame[(dy + y) * w + dx + x];
        if (operation == EfiBltVideoFill) {
          pixel = source[0];
        } else if (operation == EfiBltBufferToVideo) {
          pixel = source[(sy + y) * stride + sx + x];
        } else {
          return EFI_UNSUPPORTED;  // the console never reads the screen back
        }
      }
    }
    return EFI_SUCCESS;
  }
};

struct Screen {
  MemoryGop gop{};
  std::vector<uint32_t> frame;
  Screen(uint32_t width, uint32_t height) : frame(static_cast<size_t>(width) * height, 0xDEAD) {
    gop.info.HorizontalResolution = width;
    gop.info.VerticalResolution = height;
    gop.info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    gop.info.PixelsPerScanLine = width;
    gop.mode = {1, 0, &gop.info, sizeof gop.info, 0, frame.size() * 4};
    gop.gop = {nullptr, nullptr, MemoryGop::Blt, &gop.mode};
    gop.frame = frame.data();
  }
};

// A display driver's Component Name 2 that names one child.
struct Names {
  EFI_COMPONENT_NAME2_PROTOCOL protocol;
  static EFI_STATUS EFIAPI ControllerName(VOID*, EFI_HANDLE, EFI_HANDLE child, CHAR8*,
                                          CHAR16** name) {
    static CHAR16 text[] = u"EDP1";
    if (child == nullptr) return EFI_UNSUPPORTED;
    *name = text;
    return EFI_SUCCESS;
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bs = fw.BootServices();
    ASSERT_EQ(console.Load(), EFI_SUCCESS);
    // A display driver (agent) that made `child` below `parent` and names it.
    ASSERT_EQ(fw.InstallProtocol(&agent, EFI_COMPONENT_NAME2_PROTOCOL_GUID, &names), EFI_SUCCESS);
    ASSERT_EQ(fw.InstallProtocol(&parent, kParentIoGuid, &parentIo), EFI_SUCCESS);
    ASSERT_EQ(fw.InstallProtocol(&child, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &panel.gop.gop),
              EFI_SUCCESS);
    // The child keeps a protocol of its own when the Graphics Output Protocol goes.
    ASSERT_EQ(fw.InstallProtocol(&child, kParentIoGuid, &childIo), EFI_SUCCESS);
    void* interface = nullptr;
    ASSERT_EQ(bs->OpenProtocol(parent, &kParentIoGuid, &interface, agent, child,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(console.Unload(), EFI_SUCCESS);
    EXPECT_TRUE(fw.Misuses().empty()) << fw.MisuseReport();
    EXPECT_TRUE(fw.LiveAllocations().empty()) << fw.LiveAllocationReport();
  }

  vhw::VirtualClock clock;
  fakefw::Firmware fw{clock};
  EFI_BOOT_SERVICES* bs = nullptr;
  fakefw::ConsoleDriver console{fw};
  Names names{{nullptr, Names::ControllerName, nullptr}};
  int parentIo = 0;
  int childIo = 0;
  Screen panel{640, 480};
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE parent = nullptr;
  EFI_HANDLE child = nullptr;
};

TEST_F(ConsoleTest, DrawsTheTestCardThroughBltOnTheHandleItBindsTo) {
  ASSERT_EQ(fw.Connect(child), EFI_SUCCESS);
  ASSERT_TRUE(console.IsBound(child));
  EXPECT_EQ(fw.DriversManaging(child), std::vector<EFI_HANDLE>{console.Image()});
  const fakefw::ConsoleCard* card = console.LastCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width, 640u);
  EXPECT_EQ(card->height, 480u);
  EXPECT_EQ(card->displayName, "EDP1");
  EXPECT_EQ(card->bltCalls, panel.gop.bltCalls) << "every pixel came through Blt";
  EXPECT_EQ(card->bltFailures, 0u);
  EXPECT_EQ(panel.frame, fakefw::RenderTestCard(640, 480, "EDP1").pixels);
}

TEST_F(ConsoleTest, FollowsTheProtocolWhenItIsTakenAwayMovedAndReinstalled) {
  ASSERT_EQ(fw.Connect(child), EFI_SUCCESS);
  // Taking the protocol away stops the console first.
  ASSERT_EQ(
      bs->UninstallProtocolInterface(child, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &panel.gop.gop),
      EFI_SUCCESS);
  EXPECT_EQ(console.StopCount(), 1u);
  EXPECT_TRUE(console.BoundHandles().empty());

  // The protocol reappears on another handle: a connect there binds the console again.
  Screen monitor{800, 600};
  EFI_HANDLE other = nullptr;
  ASSERT_EQ(fw.InstallProtocol(&other, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &monitor.gop.gop),
            EFI_SUCCESS);
  ASSERT_EQ(fw.Connect(other), EFI_SUCCESS);
  EXPECT_EQ(console.BoundHandles(), std::vector<EFI_HANDLE>{other});
  EXPECT_EQ(console.LastCard()->displayName, "") << "no driver names this handle";
  EXPECT_EQ(monitor.frame, fakefw::RenderTestCard(800, 600, "").pixels);

  // Reinstalling swaps the interface under the console: it is stopped and draws on the new one.
  Screen resized{1024, 768};
  ASSERT_EQ(bs->ReinstallProtocolInterface(other, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                           &monitor.gop.gop, &resized.gop.gop),
            EFI_SUCCESS);
  EXPECT_EQ(console.StopCount(), 2u);
  EXPECT_EQ(console.StartCount(), 3u);
  EXPECT_EQ(console.LastCard()->width, 1024u);
  EXPECT_EQ(resized.frame, fakefw::RenderTestCard(1024, 768, "").pixels);
}

TEST_F(ConsoleTest, AGraphicsOutputWithoutAModeIsReportedAndNotBound) {
  Screen broken{640, 480};
  broken.gop.gop.Mode = nullptr;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(fw.InstallProtocol(&handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &broken.gop.gop),
            EFI_SUCCESS);
  EXPECT_EQ(fw.Connect(handle), EFI_NOT_FOUND);
  EXPECT_FALSE(console.IsBound(handle));
  EXPECT_TRUE(fw.OpenRecords(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).empty());
  ASSERT_EQ(fw.Misuses().size(), 1u);
  EXPECT_NE(fw.Misuses()[0].message.find("offers no Mode"), std::string::npos);
  fw.ClearMisuses();
}

TEST_F(ConsoleTest, TinyModesAreDrawnWithoutLeavingTheScreen) {
  for (auto [width, height] : {std::pair{1u, 1u}, {2u, 3u}, {7u, 5u}, {100u, 9u}}) {
    Screen tiny{width, height};
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(fw.InstallProtocol(&handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &tiny.gop.gop),
              EFI_SUCCESS);
    ASSERT_EQ(fw.Connect(handle), EFI_SUCCESS);
    EXPECT_EQ(console.LastCard()->bltFailures, 0u) << width << " x " << height;
    EXPECT_EQ(tiny.frame, fakefw::RenderTestCard(width, height, "").pixels);
    EXPECT_EQ(tiny.frame[0], fakefw::kCardWhite) << "the border's corner";
    ASSERT_EQ(fw.UninstallProtocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &tiny.gop.gop),
              EFI_SUCCESS);
  }
}

TEST(TestCard, ShowsBarsGridBorderAndText) {
  const uint32_t w = 1920, h = 1080;
  fakefw::CardPicture card = fakefw::RenderTestCard(w, h, "HDMI2 + DP3");
  for (uint32_t i = 0; i < 8; i++) {
    EXPECT_EQ(card.At(w * (2 * i + 1) / 16, h / 3), fakefw::kCardBars[i]) << "bar " << i;
  }
  for (uint32_t x : {0u, w / 2, w - 1}) {
    EXPECT_EQ(card.At(x, 0), fakefw::kCardWhite);
    EXPECT_EQ(card.At(x, h - 1), fakefw::kCardWhite);
  }
  EXPECT_EQ(card.At(0, h / 2), fakefw::kCardWhite);
  EXPECT_EQ(card.At(w - 1, h / 2), fakefw::kCardWhite);
  EXPECT_EQ(card.At(fakefw::kCardGridStep, h - 3), fakefw::kCardGrid);
  EXPECT_EQ(card.At(fakefw::kCardGridStep + 1, h - 3), fakefw::kCardBlack);

  // Two lines of text, white on black, in the lower third: count the rows that carry ink.
  std::set<uint32_t> inkRows;
  for (uint32_t y = h * 2 / 3 + 1; y < h - 1; y++) {
    for (uint32_t x = 1; x < w - 1; x++) {
      if (card.At(x, y) == fakefw::kCardWhite) inkRows.insert(y);
    }
  }
  EXPECT_EQ(inkRows.size(), 2u * fakefw::kGlyphHeight * 2) << "seven dot rows, doubled, per line";
  EXPECT_NE(fakefw::RenderTestCard(w, h, "HDMI2 + DP4").pixels, card.pixels);
}

// The caption reads at every size: its first line (the mode, whose digits fill the font's seven
// dot rows) is a like part of the screen's height whether the card is 640 x 480 or 3840 x 2160,
// and no line runs off the screen's sides, a name too long for one line broken at its spaces.
TEST(TestCard, CaptionIsReadableAtEverySize) {
  struct Size {
    uint32_t width, height;
    const char* name;
    size_t lines;
  };
  const Size sizes[] = {
      {320, 200, "EDP1 + HDMI2", 2},
      {640, 480, "EDP1 + HDMI2", 2},
      {1920, 1080, "EDP1 + HDMI2", 2},
      {1920, 1440, "DP3", 2},
      {3840, 2160, "HDMI2", 2},
      {320, 240, "a name so long that even the smallest font needs two lines", 3}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const fakefw::CardPicture card = fakefw::RenderTestCard(s.width, s.height, s.name);
    std::vector<uint32_t> runs;  // heights of the runs of rows with ink, top to bottom
    uint32_t left = s.width, right = 0;
    bool inRun = false;
    for (uint32_t y = s.height * 2 / 3 + 1; y < s.height - 1; y++) {
      bool ink = false;
      for (uint32_t x = 1; x < s.width - 1; x++) {
        if (card.At(x, y) != fakefw::kCardWhite) continue;
        ink = true;
        left = std::min(left, x);
        right = std::max(right, x);
      }
      if (ink && !inRun) runs.push_back(0);
      if (ink) runs.back()++;
      inRun = ink;
    }
    ASSERT_EQ(runs.size(), s.lines);
    EXPECT_GE(runs[0] * 1000, s.height * 12u) << "the mode's line is " << runs[0] << " rows tall";
    EXPECT_GT(left, 1u);
    EXPECT_LT(right, s.width - 2);
  }
}

TEST(ConsoleFont, EveryGlyphIsItsOwn) {
  std::set<std::vector<bool>> seen;
  for (char c = fakefw::kFirstGlyph; c <= fakefw::kLastGlyph; c++) {
    std::vector<bool> dots;
    for (int y = 0; y < fakefw::kGlyphHeight; y++) {
      for (int x = 0; x < fakefw::kGlyphWidth; x++) dots.push_back(fakefw::GlyphDot(c, x, y));
    }
    EXPECT_TRUE(seen.insert(dots).second) << "glyph '" << c << "' repeats another";
    if (c != ' ') {
      EXPECT_NE(std::count(dots.begin(), dots.end(), true), 0) << c;
    }
  }
}

}  // namespace
