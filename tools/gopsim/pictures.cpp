/*
 * Classifies a display's picture by comparing its pixels with the test card, and draws the
 * labelled black picture for a display with nothing on it. DescribePicture compares whole pictures
 * at the card's own size and uses BarsMatch at other sizes. NothingShown breaks the reason into
 * lines with Wrap and paints them with DrawText, which clips at the edges.
 */
#include "tools/gopsim/pictures.h"

#include <algorithm>

#include "sim/firmware/console_font.h"
#include "sim/firmware/test_card.h"

namespace gopsim {
namespace {

constexpr uint32_t kLabelScale = 2;
constexpr uint32_t kLabelMargin = 16;
constexpr uint32_t kLabelColour = 0xC0C0C0;

// The card's bars cover the top two thirds; their middles survive any scaling of the picture.
bool BarsMatch(const board::Picture& picture) {
  // A third of the height is the middle of the bars' two thirds. At width 1024 the samples lie at
  // x = 64, 192 and so on to 960, the centre of each eighth.
  const uint32_t y = picture.height / 3;
  for (uint32_t i = 0; i < 8; i++) {
    const uint32_t x = static_cast<uint32_t>((2ull * i + 1) * picture.width / 16);
    if (picture.pixels[static_cast<size_t>(y) * picture.width + x] != fakefw::kCardBars[i]) {
      return false;
    }
  }
  return true;
}

void DrawText(board::Picture& picture, uint32_t left, uint32_t top, const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    for (int y = 0; y < fakefw::kGlyphCellHeight; y++) {
      for (int x = 0; x < fakefw::kGlyphCellWidth; x++) {
        if (!fakefw::GlyphDot(text[i], x, y)) continue;
        for (uint32_t dy = 0; dy < kLabelScale; dy++) {
          for (uint32_t dx = 0; dx < kLabelScale; dx++) {
            const uint32_t px =
                left + static_cast<uint32_t>((i * fakefw::kGlyphCellWidth + x) * kLabelScale + dx);
            const uint32_t py = top + y * kLabelScale + dy;
            // Text past the right or bottom edge is dropped here. Without the test, px beyond the
            // width would land in the next row and py beyond the height outside the buffer.
            if (px < picture.width && py < picture.height) {
              picture.pixels[static_cast<size_t>(py) * picture.width + px] = kLabelColour;
            }
          }
        }
      }
    }
  }
}

// Splits text into lines that fit the picture's width.
std::vector<std::string> Wrap(const std::string& text, size_t columns) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space between words. With 10 columns "no link up" fills a line exactly and
    // "here" starts the next. A word longer than a line gets one to itself, unbroken.
    if (!line.empty() && line.size() + 1 + word.size() > columns) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string DescribePicture(const board::Picture& picture, const fakefw::ConsoleCard* card,
                            bool selfTest) {
  if (selfTest) return "self-test picture";
  if (picture.pixels.empty()) return "nothing";
  if (card != nullptr) {
    // At the card's own size a single differing pixel rules the card out, and the looser bar test
    // isn't tried.
    if (picture.width == card->width && picture.height == card->height) {
      const fakefw::CardPicture expected =
          fakefw::RenderTestCard(card->width, card->height, card->displayName);
      if (expected.pixels == picture.pixels) return "test card";
    } else if (BarsMatch(picture)) {
      return "test card, scaled from " + std::to_string(card->width) + " x " +
             std::to_string(card->height);
    }
  }
  const bool black =
      std::all_of(picture.pixels.begin(), picture.pixels.end(), [](uint32_t p) { return p == 0; });
  return black ? "black" : "other picture";
}

board::Picture NothingShown(const std::string& port, const std::string& name,
                            const std::string& reason) {
  board::Picture picture;
  picture.width = kNothingWidth;
  picture.height = kNothingHeight;
  picture.pixels.assign(static_cast<size_t>(kNothingWidth) * kNothingHeight, 0);
  const size_t columns =
      (kNothingWidth - 2 * kLabelMargin) / (fakefw::kGlyphCellWidth * kLabelScale);
  // These two lines are not wrapped; a long name is cut at the picture's edge.
  std::vector<std::string> lines = {"Port " + port + ": " + name, "shows nothing:"};
  for (const std::string& line : Wrap(reason, columns)) lines.push_back(line);
  uint32_t top = kLabelMargin;
  for (const std::string& line : lines) {
    DrawText(picture, kLabelMargin, top, line);
    top += fakefw::kGlyphCellHeight * kLabelScale + 4;
  }
  return picture;
}

}  // namespace gopsim
