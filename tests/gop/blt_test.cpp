// Blt on the frame buffer: validation before anything is drawn, the four operations with
// sub-rectangles and Delta, overlapping screen-to-screen moves, the stride padding left alone and
// the task priority restored on every way out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/gop/gop_world.h"

namespace coretest {
namespace {

constexpr UINTN kMax = std::numeric_limits<UINTN>::max();

class BltTest : public GopWorld {
 protected:
  void SetUp() override {
    GopWorld::SetUp();
    MakeOwner({{1366, 768}, {800, 600}, {1920, 1080}, {640, 480}});
  }
};

TEST_F(BltTest, UnknownOperationsAreRefusedBeforeAnythingIsDrawn) {
  Pattern();
  std::vector<uint32_t> before = Snapshot();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PixelOf(0x00FF0000);
  for (uint32_t operation : {4u, 5u, 14u, 104u, 1004u, 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_EQ(Blt(&colour, operation, 0, 0, 0, 0, 8, 8), EFI_INVALID_PARAMETER) << operation;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(BltTest, ArgumentsThatNameNoWorkOrNoBufferAreRefused) {
  Pattern();
  std::vector<uint32_t> before = Snapshot();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PixelOf(0x00FF0000);
  EXPECT_EQ(gop->Blt(nullptr, &colour, EfiBltVideoFill, 0, 0, 0, 0, 8, 8, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, 0, 0, 0, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, 0, 0, 8, 0), EFI_INVALID_PARAMETER);
  for (uint32_t operation : {EfiBltVideoFill, EfiBltVideoToBltBuffer, EfiBltBufferToVideo}) {
    EXPECT_EQ(Blt(nullptr, operation, 0, 0, 0, 0, 8, 8), EFI_INVALID_PARAMETER) << operation;
  }
  EXPECT_EQ(Snapshot(), before);
  // Screen to screen reads no buffer.
  EXPECT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 8, 0, 8, 8), EFI_SUCCESS);
}

// Expected values: a rectangle may end exactly at the right or bottom edge; one pixel more, or a
// sum that wraps around the native integer, is refused.
TEST_F(BltTest, RectanglesAtEveryEdgeOfEveryModeAreAcceptedAndOnePixelMoreIsRefused) {
  for (uint32_t mode = 0; mode < gop->Mode->MaxMode; mode++) {
    SelectMode(mode);
    const UINTN w = Width();
    const UINTN h = Height();
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(16 * 16);
    struct Rect {
      UINTN X, Y, W, H;
      bool Fits;
    } rects[] = {
        {w - 16, h - 16, 16, 16, true},
        {0, 0, w, h, true},
        {w - 15, 0, 16, 1, false},
        {0, h - 15, 1, 16, false},
        {0, 0, w + 1, 1, false},
        {0, 0, 1, h + 1, false},
        {kMax - 1, 0, 2, 1, false},
        {0, kMax - 1, 1, 2, false},
        {1, 1, kMax, 1, false},
        {w, 0, 1, 1, false},
        {0, h, 1, 1, false},
    };
    // The refusals first, against one snapshot: none of them may draw.
    Pattern();
    std::vector<uint32_t> before = Snapshot();
    for (bool fits : {false, true}) {
      for (const Rect& r : rects) {
        if (r.Fits != fits) continue;
        bool small = r.W <= 16 && r.H <= 16;
        for (uint32_t op = EfiBltVideoFill; op <= EfiBltVideoToVideo; op++) {
          if (!small && op != EfiBltVideoFill && op != EfiBltVideoToVideo) continue;
          // The rectangle lies on the screen side: the destination for fill, buffer-to-video
          // and video-to-video, the source for video-to-buffer and video-to-video.
          bool toScreen = op != EfiBltVideoToBltBuffer;
          bool fromScreen = op == EfiBltVideoToBltBuffer || op == EfiBltVideoToVideo;
          EFI_STATUS status = Blt(buffer.data(), op, fromScreen ? r.X : 0, fromScreen ? r.Y : 0,
                                  toScreen ? r.X : 0, toScreen ? r.Y : 0, r.W, r.H);
          EXPECT_EQ(status, r.Fits ? EFI_SUCCESS : EFI_INVALID_PARAMETER)
              << "mode " << mode << " op " << op << " at " << r.X << "," << r.Y << " size " << r.W
              << "x" << r.H;
        }
      }
      if (!fits) {
        EXPECT_TRUE(Snapshot() == before) << "mode " << mode;
      }
    }
  }
}

TEST_F(BltTest, BufferRectanglesWhoseAddressesWrapAroundAreRefused) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(64);
  Pattern();
  std::vector<uint32_t> before = Snapshot();
  EXPECT_EQ(Blt(buffer.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 2, 4, 2, kMax / 2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Blt(buffer.data(), EfiBltBufferToVideo, 0, kMax / 4, 0, 0, 4, 2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Blt(buffer.data(), EfiBltBufferToVideo, kMax / 2, 0, 0, 0, 4, 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(BltTest, AFillUsesPixelZeroOfTheBufferWhateverTheSourceAndDelta) {
  Pattern();
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(64, PixelOf(0x11111111));
  buffer[0] = PixelOf(0x00123456);
  ASSERT_EQ(Blt(buffer.data(), EfiBltVideoFill, 5, 7, 100, 200, 30, 20, 44), EFI_SUCCESS);
  for (uint32_t y = 199; y <= 220; y++) {
    for (uint32_t x = 99; x <= 130; x++) {
      bool inside = x >= 100 && x < 130 && y >= 200 && y < 220;
      if (inside) {
        EXPECT_EQ(Pixel(x, y), 0x00123456u) << x << "," << y;
      } else {
        EXPECT_NE(Pixel(x, y), 0x00123456u) << x << "," << y;
      }
    }
  }
}

TEST_F(BltTest, AFillOfTheWholeScreenLeavesTheStridePaddingAlone) {
  SelectMode(0);
  ASSERT_EQ(Width(), 1366u);
  ASSERT_EQ(Stride(), 1376u);
  Pattern();
  std::vector<uint32_t> before = Snapshot();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = PixelOf(0x00FFFFFF);
  ASSERT_EQ(Blt(&white, EfiBltVideoFill, 0, 0, 0, 0, 1366, 768), EFI_SUCCESS);
  std::vector<uint32_t> after = Snapshot();
  for (size_t i = 0; i < after.size(); i++) {
    size_t x = i % 1376;
    bool drawn = i < size_t{1376} * 768 && x < 1366;
    EXPECT_EQ(after[i], drawn ? 0x00FFFFFFu : before[i]) << "word " << i;
    if (after[i] != (drawn ? 0x00FFFFFFu : before[i])) break;
  }
}

TEST_F(BltTest, AFillWhoseLineCannotBeAllocatedFailsWithThePriorityRestored) {
  Pattern();
  std::vector<uint32_t> before = Snapshot();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PixelOf(0x00ABCDEF);
  fw.FailNthAllocation(1);
  EXPECT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, 0, 0, 64, 64), EFI_OUT_OF_RESOURCES);
  fw.ClearAllocationFaults();
  EXPECT_EQ(Snapshot(), before);
}

// A buffer of 100 x 50 pixels with rows of 100 pixels (Delta 400), of which a sub-rectangle is
// used; the screen side uses the mode's stride.
TEST_F(BltTest, SubRectanglesOfALargerBufferUseDeltaForTheBufferAndTheStrideForTheScreen) {
  constexpr UINTN kBufferWidth = 100, kBufferHeight = 50, kDelta = kBufferWidth * 4;
  Pattern();
  std::vector<uint32_t> screen = Snapshot();
  std::vector<uint32_t> buffer(kBufferWidth * kBufferHeight, 0xDEADBEEF);
  auto* pixels = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data());

  // Screen (300, 400) 40 x 20 into the buffer at (7, 9).
  ASSERT_EQ(Blt(pixels, EfiBltVideoToBltBuffer, 300, 400, 7, 9, 40, 20, kDelta), EFI_SUCCESS);
  for (UINTN y = 0; y < kBufferHeight; y++) {
    for (UINTN x = 0; x < kBufferWidth; x++) {
      bool inside = x >= 7 && x < 47 && y >= 9 && y < 29;
      uint32_t expected = inside ? screen[(400 + y - 9) * Stride() + 300 + x - 7] : 0xDEADBEEF;
      ASSERT_EQ(buffer[y * kBufferWidth + x], expected) << x << "," << y;
    }
  }

  // The buffer's (7, 9) 40 x 20 back onto the screen at (10, 600).
  ASSERT_EQ(Blt(pixels, EfiBltBufferToVideo, 7, 9, 10, 600, 40, 20, kDelta), EFI_SUCCESS);
  std::vector<uint32_t> after = Snapshot();
  for (UINTN y = 598; y < 622; y++) {
    for (UINTN x = 8; x < 52; x++) {
      bool inside = x >= 10 && x < 50 && y >= 600 && y < 620;
      uint32_t expected =
          inside ? screen[(400 + y - 600) * Stride() + 300 + x - 10] : screen[y * Stride() + x];
      ASSERT_EQ(after[y * Stride() + x], expected) << x << "," << y;
    }
  }
}

TEST_F(BltTest, ADeltaOfZeroMeansRowsOfTheRectanglesWidth) {
  Pattern();
  std::vector<uint32_t> screen = Snapshot();
  std::vector<uint32_t> buffer(6 * 3, 0);
  ASSERT_EQ(Blt(reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data()),
                EfiBltVideoToBltBuffer, 20, 30, 0, 0, 6, 3, 0),
            EFI_SUCCESS);
  for (UINTN y = 0; y < 3; y++) {
    for (UINTN x = 0; x < 6; x++) {
      EXPECT_EQ(buffer[y * 6 + x], screen[(30 + y) * Stride() + 20 + x]);
    }
  }
}

struct MoveCase {
  const char* Name;
  UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height;
};

// Expected values: the destination holds the source rectangle as it was before the call, and
// nothing else changes; computed on a copy of the screen.
const MoveCase kMoves[] = {
    {"text area up by 16 rows", 0, 16, 0, 0, 1366, 752},
    {"text area down by 16 rows", 0, 0, 0, 16, 1366, 752},
    {"left by 3 pixels", 3, 100, 0, 100, 500, 40},
    {"right by 3 pixels", 0, 100, 3, 100, 500, 40},
    {"same row, right by 5 with overlap", 10, 300, 15, 300, 200, 1},
    {"same row, left by 5 with overlap", 15, 300, 10, 300, 200, 1},
    {"last line to the first", 0, 767, 0, 0, 1366, 1},
    {"first line to the last", 0, 0, 0, 767, 1366, 1},
    {"down and right by one", 100, 100, 101, 101, 64, 64},
    {"up and left by one", 101, 101, 100, 100, 64, 64},
    {"onto itself", 40, 40, 40, 40, 100, 100},
};

class Moves : public BltTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, LeaveAnExactCopyOfTheSourceAsItWas) {
  const MoveCase& m = GetParam();
  Pattern();
  std::vector<uint32_t> expected = Snapshot();
  std::vector<uint32_t> source = expected;
  const UINTN stride = Stride();
  for (UINTN y = 0; y < m.Height; y++) {
    for (UINTN x = 0; x < m.Width; x++) {
      expected[(m.DestinationY + y) * stride + m.DestinationX + x] =
          source[(m.SourceY + y) * stride + m.SourceX + x];
    }
  }
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, m.SourceX, m.SourceY, m.DestinationX, m.DestinationY,
                m.Width, m.Height),
            EFI_SUCCESS);
  EXPECT_TRUE(Snapshot() == expected) << m.Name;
}

INSTANTIATE_TEST_SUITE_P(ScreenToScreen, Moves, testing::ValuesIn(kMoves),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name) ch = std::isalnum(ch) ? ch : '_';
                           return name;
                         });

// A mode of 3840 x 1700 (26 MB): its whole-screen transfers touch more memory than a cache
// holds, so Blt stores them non-temporally, rows with unaligned ends included. Expected values:
// the rectangle computed pixel by pixel on copies, everything else as it was.
class LargeModeBltTest : public GopWorld {
 protected:
  void SetUp() override {
    GopWorld::SetUp();
    MakeOwner({{3840, 1700}}, 32);
    SelectMode(0);
  }

  // The screen after copying the source rectangle (read from `from`, `fromStride` pixels per
  // row) onto (dx, dy) of `screen`.
  static void Paint(std::vector<uint32_t>& screen, UINTN stride, const std::vector<uint32_t>& from,
                    UINTN fromStride, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w, UINTN h) {
    for (UINTN y = 0; y < h; y++) {
      for (UINTN x = 0; x < w; x++) {
        screen[(dy + y) * stride + dx + x] = from[(sy + y) * fromStride + sx + x];
      }
    }
  }
};

TEST_F(LargeModeBltTest, WholeScreenTransfersDrawExactlyTheirRectangles) {
  const UINTN w = Width();
  const UINTN h = Height();
  const UINTN stride = Stride();
  ASSERT_EQ(w, 3840u);

  // A fill from the second pixel on: every row starts 4 bytes past a 16-byte boundary.
  Pattern();
  std::vector<uint32_t> expected = Snapshot();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PixelOf(0x00A1B2C3);
  ASSERT_EQ(Blt(&colour, EfiBltVideoFill, 0, 0, 1, 0, w - 1, h), EFI_SUCCESS);
  Paint(expected, stride, std::vector<uint32_t>(w, 0x00A1B2C3), 0, 0, 0, 1, 0, w - 1, h);
  EXPECT_TRUE(Snapshot() == expected) << "fill";

  // The screen into a buffer whose rows are 3 bytes longer than a screen row (so that they start
  // at every alignment), and back onto the screen three pixels to the right.
  Pattern();
  expected = Snapshot();
  const UINTN delta = w * 4 + 3;
  std::vector<uint8_t> bytes(delta * h, 0xEE);
  auto* buffer = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(bytes.data());
  ASSERT_EQ(Blt(buffer, EfiBltVideoToBltBuffer, 0, 0, 0, 0, w, h, delta), EFI_SUCCESS);
  for (UINTN y = 0; y < h; y++) {
    ASSERT_EQ(std::memcmp(bytes.data() + y * delta, &expected[y * stride], w * 4), 0) << y;
    ASSERT_EQ(bytes[y * delta + w * 4 + 2], 0xEE) << y;
  }
  ASSERT_EQ(Blt(buffer, EfiBltBufferToVideo, 0, 0, 3, 0, w - 3, h, delta), EFI_SUCCESS);
  std::vector<uint32_t> before = expected;
  Paint(expected, stride, before, stride, 0, 0, 3, 0, w - 3, h);
  EXPECT_TRUE(Snapshot() == expected) << "buffer to video";

  // Moves of the whole screen: up and down by 16 rows, right by 3 pixels on its own rows.
  const MoveCase moves[] = {
      {"up by 16 rows", 0, 16, 0, 0, w, h - 16},
      {"down by 16 rows", 0, 0, 0, 16, w, h - 16},
      {"right by 3 pixels", 0, 0, 3, 0, w - 3, h},
  };
  for (const MoveCase& m : moves) {
    Pattern();
    expected = Snapshot();
    before = expected;
    Paint(expected, stride, before, stride, m.SourceX, m.SourceY, m.DestinationX, m.DestinationY,
          m.Width, m.Height);
    ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, m.SourceX, m.SourceY, m.DestinationX, m.DestinationY,
                  m.Width, m.Height),
              EFI_SUCCESS);
    EXPECT_TRUE(Snapshot() == expected) << m.Name;
  }
}

TEST_F(BltTest, ACallerAtCallbackPriorityGetsItBack) {
  EFI_TPL previous = fw.BootServices()->RaiseTPL(TPL_CALLBACK);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = PixelOf(1);
  EXPECT_EQ(gop->Blt(gop, &colour, EfiBltVideoFill, 0, 0, 0, 0, 4, 4, 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Blt(gop, &colour, EfiBltVideoFill, 0, 0, 0, 0, 4, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.CurrentTpl(), TPL_CALLBACK);
  fw.BootServices()->RestoreTPL(previous);
}

}  // namespace
}  // namespace coretest
