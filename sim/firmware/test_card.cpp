// Drawing the test card. Every rectangle is clipped to the screen here, so a canvas only ever
// sees rectangles that lie inside it, whatever the mode's size.
#include "sim/firmware/test_card.h"

#include <algorithm>

#include "sim/firmware/console_font.h"

namespace fakefw {

namespace {

// Text is drawn at twice the font's size once the screen is wide enough for it, and larger still
// on screens taller than 1080 lines (one step per 540 lines, to the nearest), so that the caption
// stays as large a part of the screen; never larger than the widest line fits across it.
constexpr uint32_t kLargeTextMinWidth = 320;
// Half a step is added before dividing, which rounds to the nearest: 1080 lines give 1350 / 540 =
// 2, 1440 give 1710 / 540 = 3 and 2160 give 2430 / 540 = 4.
constexpr uint32_t kScaleStepHeight = 540;
constexpr uint32_t kTextMargin = 8;  // black margin around the text, in pixels

// Picks the scale from the screen size first, then lowers it until the widest line and both
// margins fit. It stops at 1 even if a line is still too wide; FitLines breaks such a line
// afterwards.
uint32_t CaptionScale(uint32_t width, uint32_t height, const std::vector<std::string>& lines) {
  uint32_t scale = width >= kLargeTextMinWidth ? 2 : 1;
  scale = std::max(scale, (height + kScaleStepHeight / 2) / kScaleStepHeight);
  size_t widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, line.size());
  while (scale > 1 && widest * kGlyphCellWidth * scale + 2 * kTextMargin > width) scale--;
  return scale;
}

// The lines broken at spaces where one is wider than the screen at this scale.
std::vector<std::string> FitLines(const std::vector<std::string>& lines, uint32_t width,
                                  uint32_t scale) {
  // A screen no wider than the two margins uses its whole width, as the unsigned subtraction would
  // wrap. At least one column is kept, so even a tiny screen yields lines.
  const size_t columns = std::max<size_t>(
      1, (width > 2 * kTextMargin ? width - 2 * kTextMargin : width) / (kGlyphCellWidth * scale));
  std::vector<std::string> fitted;
  for (const std::string& line : lines) {
    if (line.size() <= columns) {
      fitted.push_back(line);
      continue;
    }
    std::string current;
    size_t start = 0;
    // `<=` lets a trailing space end in one last empty word; substr accepts a start equal to the
    // size. After the last word, start is size + 1 and the loop ends.
    while (start <= line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      const std::string word = line.substr(start, end - start);
      // The 1 counts the joining space. With 10 columns "1920 x 1080" gives "1920 x" and "1080",
      // since 6 + 1 + 4 is 11. A single word wider than the screen is not split; it gets a line of
      // its own and is cut off at the edges when drawn.
      if (!current.empty() && current.size() + 1 + word.size() > columns) {
        fitted.push_back(current);
        current.clear();
      }
      current += (current.empty() ? "" : " ") + word;
      start = end + 1;
    }
    if (!current.empty()) fitted.push_back(current);
  }
  return fitted;
}

// Stands between the card and its canvas. Coordinates are signed 64-bit so that a box may start
// left of or above the screen, and adding a 32-bit size to them cannot overflow.
struct Clipped {
  CardCanvas& canvas;
  uint32_t width;
  uint32_t height;

  void Fill(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t pixel) {
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, width), y1 = std::min<int64_t>(y + h, height);
    // An empty or wholly off-screen rectangle ends here, before the casts to unsigned.
    if (x1 <= x0 || y1 <= y0) return;
    canvas.Fill(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0), pixel);
  }

  void Put(int64_t x, int64_t y, uint32_t w, uint32_t h, const std::vector<uint32_t>& block) {
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, width), y1 = std::min<int64_t>(y + h, height);
    if (x1 <= x0 || y1 <= y0) return;
    // Skips the rows and columns cut off at the top and left, while the stride stays the full
    // block width. With x = -3 and w = 10, the copy starts at the fourth pixel and takes 7 per row
    // from rows 10 apart.
    const uint32_t* first = block.data() + (y0 - y) * w + (x0 - x);
    canvas.Put(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
               static_cast<uint32_t>(y1 - y0), first, w);
  }
};

// One line of text, white on black, `scale` screen pixels per font dot.
std::vector<uint32_t> RenderLine(const std::string& text, uint32_t scale, uint32_t* width,
                                 uint32_t* height) {
  *width = static_cast<uint32_t>(text.size()) * kGlyphCellWidth * scale;
  *height = kGlyphCellHeight * scale;
  std::vector<uint32_t> block(static_cast<size_t>(*width) * *height, kCardBlack);
  for (size_t i = 0; i < text.size(); i++) {
    for (uint32_t y = 0; y < *height; y++) {
      for (uint32_t x = 0; x < kGlyphCellWidth * scale; x++) {
        // Dividing by the scale repeats each font dot: at scale 2, pixels 4 and 5 both show dot 2.
        // Unset dots keep the black the block was filled with.
        if (!GlyphDot(text[i], static_cast<int>(x / scale), static_cast<int>(y / scale))) continue;
        block[y * *width + i * kGlyphCellWidth * scale + x] = kCardWhite;
      }
    }
  }
  return block;
}

// Writes into a picture it does not own, without bounds checks: the picture must outlive it, have
// its width and pixels set before the first call, and be reached only with clipped rectangles.
class MemoryCanvas : public CardCanvas {
 public:
  explicit MemoryCanvas(CardPicture& picture) : picture_(picture) {}
  void Fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pixel) override {
    for (uint32_t row = y; row < y + height; row++) {
      std::fill_n(&picture_.pixels[static_cast<size_t>(row) * picture_.width + x], width, pixel);
    }
  }
  void Put(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* pixels,
           uint32_t stride) override {
    for (uint32_t row = 0; row < height; row++) {
      std::copy_n(pixels + static_cast<size_t>(row) * stride, width,
                  &picture_.pixels[static_cast<size_t>(y + row) * picture_.width + x]);
    }
  }

 private:
  CardPicture& picture_;
};

}  // namespace

std::vector<std::string> TestCardLines(uint32_t width, uint32_t height,
                                       const std::string& displayName) {
  std::vector<std::string> lines = {std::to_string(width) + " x " + std::to_string(height)};
  if (!displayName.empty()) lines.push_back(displayName);
  return lines;
}

// Paints back to front, each step covering what lies below: black ground, bars, grid, text box,
// text, border.
void DrawTestCard(CardCanvas& canvas, uint32_t width, uint32_t height,
                  const std::vector<std::string>& captionLines) {
  Clipped card{canvas, width, height};
  card.Fill(0, 0, width, height, kCardBlack);

  const uint32_t barsBottom = height * 2 / 3;
  for (uint32_t i = 0; i < 8; i++) {
    // Each bar ends where the next begins, so rounding leaves no gap. At width 1366 the edges are
    // 0, 170, 341, 512 and so on up to 1366, and bars are 170 or 171 pixels wide.
    uint32_t left = width * i / 8;
    uint32_t right = width * (i + 1) / 8;
    card.Fill(left, 0, right - left, barsBottom, kCardBars[i]);
  }

  for (uint32_t x = 0; x < width; x += kCardGridStep) {
    card.Fill(x, barsBottom, 1, height - barsBottom, kCardGrid);
  }
  for (uint32_t y = barsBottom; y < height; y += kCardGridStep) {
    card.Fill(0, y, width, 1, kCardGrid);
  }

  // The text block sits centred in the lower third, on black.
  const uint32_t scale = CaptionScale(width, height, captionLines);
  // Wrapping must use the same scale as the measuring and rendering below, or the box would not
  // match the text.
  const std::vector<std::string> lines = FitLines(captionLines, width, scale);
  uint32_t blockWidth = 0;
  const uint32_t lineHeight = kGlyphCellHeight * scale;
  for (const std::string& line : lines) {
    blockWidth = std::max(blockWidth, static_cast<uint32_t>(line.size()) * kGlyphCellWidth * scale);
  }
  const uint32_t blockHeight = static_cast<uint32_t>(lines.size()) * lineHeight;
  // Signed arithmetic, as a block wider than the screen gives a negative left edge, which Clipped
  // cuts off. For width 640 and a 176-pixel block the box starts at 232 - 8 = 224.
  const int64_t boxLeft = (static_cast<int64_t>(width) - blockWidth) / 2 - kTextMargin;
  const int64_t boxTop =
      barsBottom + (static_cast<int64_t>(height - barsBottom) - blockHeight) / 2 - kTextMargin;
  card.Fill(boxLeft, boxTop, blockWidth + 2 * kTextMargin, blockHeight + 2 * kTextMargin,
            kCardBlack);
  for (size_t i = 0; i < lines.size(); i++) {
    uint32_t lineWidth = 0, h = 0;
    std::vector<uint32_t> block = RenderLine(lines[i], scale, &lineWidth, &h);
    // Each line is centred by its own width, not aligned to the left edge of the block.
    int64_t left = (static_cast<int64_t>(width) - lineWidth) / 2;
    card.Put(left, boxTop + kTextMargin + static_cast<int64_t>(i) * lineHeight, lineWidth, h,
             block);
  }

  // The border comes last so that bars, grid lines and an oversized text box cannot cover it.
  card.Fill(0, 0, width, 1, kCardWhite);
  card.Fill(0, static_cast<int64_t>(height) - 1, width, 1, kCardWhite);
  card.Fill(0, 0, 1, height, kCardWhite);
  card.Fill(static_cast<int64_t>(width) - 1, 0, 1, height, kCardWhite);
}

CardPicture RenderTestCard(uint32_t width, uint32_t height, const std::string& displayName) {
  CardPicture picture;
  picture.width = width;
  picture.height = height;
  // The size and pixels are set before drawing, because MemoryCanvas finds each row by the
  // picture's width and writes straight into this vector.
  picture.pixels.assign(static_cast<size_t>(width) * height, kCardBlack);
  MemoryCanvas canvas(picture);
  DrawTestCard(canvas, width, height, TestCardLines(width, height, displayName));
  return picture;
}

}  // namespace fakefw
