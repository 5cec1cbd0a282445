// The console's bitmap font: 5 x 7 dot glyphs for the printable ASCII characters 0x20 to 0x7E,
// drawn for this console. Each glyph sits in a 6 x 8 cell, leaving a column and a row of space.
#pragma once

#include <stdint.h>

namespace fakefw {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphCellWidth = 6;
constexpr int kGlyphCellHeight = 8;
constexpr char kFirstGlyph = 0x20;
constexpr char kLastGlyph = 0x7E;

// True when dot (x, y) of the glyph for `c` is lit; characters outside 0x20 to 0x7E are drawn
// as '?'.
bool GlyphDot(char c, int x, int y);

}  // namespace fakefw
