// Pictures written as PNG read back pixel for pixel.
#include "sim/board/png_writer.h"

#include <gtest/gtest.h>

namespace board {
namespace {

TEST(PngWriter, PictureRoundTripsThroughTheFile) {
  Picture p;
  p.width = 3;
  p.height = 2;
  // Pixels run row by row as 0xRRGGBB. Red, green and blue each stand alone once, and 0x123456 has
  // three different bytes, so channels swapped on one side only would show.
  p.pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000};
  const std::string path = std::string(GOP_BINARY_DIR) + "/png_writer_test.png";
  std::string error;
  ASSERT_TRUE(WritePng(path, p, &error)) << error;
  Picture back;
  ASSERT_TRUE(ReadPng(path, &back, &error)) << error;
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.height, 2u);
  EXPECT_EQ(back.pixels, p.pixels);
}

TEST(PngWriter, ShortPictureOrUnwritablePathIsRefused) {
  Picture p;
  p.width = 4;
  p.height = 4;
  // 4 x 4 needs 16 pixels and only 3 are present.
  p.pixels.resize(3);
  std::string error;
  EXPECT_FALSE(WritePng(std::string(GOP_BINARY_DIR) + "/short.png", p, &error));
  EXPECT_NE(error.find("short"), std::string::npos);
  // Now the pixel count fits, so only the path can cause the refusal.
  p.pixels.resize(16);
  EXPECT_FALSE(WritePng("/nonexistent/dir/x.png", p, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace board
