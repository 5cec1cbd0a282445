// The console's test card: eight colour bars over the top two thirds, a grey grid below them,
// lines of text naming the mode ("1920 x 1080") and the display, and a one-pixel white border.
// It is drawn through a canvas, so that the console draws it with Blt and the host renders the
// very same card into memory to compare with what a display shows.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fakefw {

// Pixels as the Graphics Output Protocol lays them out: 0x00RRGGBB, blue in the lowest byte.
constexpr uint32_t kCardBlack = 0x000000;
constexpr uint32_t kCardWhite = 0xFFFFFF;
constexpr uint32_t kCardGrid = 0x808080;
// The bars from left to right: white, yellow, cyan, green, magenta, red, blue, black.
constexpr uint32_t kCardBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                   0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t kCardGridStep = 32;  // pixels between grid lines

// Where the card is drawn. The card clips every rectangle to the screen before it gets here.
class CardCanvas {
 public:
  virtual void Fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pixel) = 0;
  // Copies a width x height block of `pixels` whose rows lie `stride` pixels apart.
  virtual void Put(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* pixels,
                   uint32_t stride) = 0;

 protected:
  ~CardCanvas() = default;
};

// The text lines of the card for a mode and a display name (no second line when it is empty).
std::vector<std::string> TestCardLines(uint32_t width, uint32_t height,
                                       const std::string& displayName);

void DrawTestCard(CardCanvas& canvas, uint32_t width, uint32_t height,
                  const std::vector<std::string>& lines);

// A picture in host memory, row after row without padding.
struct CardPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The card the console draws for this mode and display name.
CardPicture RenderTestCard(uint32_t width, uint32_t height, const std::string& displayName);

}  // namespace fakefw
