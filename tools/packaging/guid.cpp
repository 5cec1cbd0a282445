// GUID text and bytes.
#include "tools/packaging/guid.h"

#include <cstdio>

namespace packaging {
namespace {

// Lengths of the five groups in digits, and whether each is stored little-endian.
constexpr int kGroupDigits[5] = {8, 4, 4, 4, 12};
// The first three groups are integers stored low byte first, while the last two are plain byte
// runs kept in written order.
constexpr bool kGroupLittleEndian[5] = {true, true, true, false, false};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Text position and output byte advance together through the five groups. Each group is written as
// soon as it is read, so a failure in a later group leaves the earlier bytes of `guid` already
// changed.
bool ParseGuid(const std::string& text, Guid* guid) {
  // 32 digits and 4 dashes make 36 characters, which is exactly what the loop consumes, so no
  // index below can run past the text.
  if (text.size() != 36) return false;
  size_t position = 0;
  size_t byte = 0;
  for (int group = 0; group < 5; group++) {
    if (group > 0 && text[position++] != '-') return false;
    int bytes = kGroupDigits[group] / 2;
    uint8_t value[6] = {};
    for (int i = 0; i < bytes; i++) {
      int high = HexValue(text[position++]);
      int low = HexValue(text[position++]);
      if (high < 0 || low < 0) return false;
      value[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // For a first group of "12345678", `value` holds 12 34 56 78 and the GUID receives 78 56 34
    // 12.
    for (int i = 0; i < bytes; i++) {
      (*guid)[byte + i] = kGroupLittleEndian[group] ? value[bytes - 1 - i] : value[i];
    }
    byte += bytes;
  }
  return true;
}

std::string FormatGuid(const Guid& g) {
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

}  // namespace packaging
