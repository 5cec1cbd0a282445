// Pictures of what a display shows, as PNG files (gopsim's screenshots, test failure reports).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace board {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom
};

// Writes an 8-bit RGB PNG; false with a message when the file cannot be written.
bool WritePng(const std::string& path, const Picture& picture, std::string* error);

// Reads a PNG written by WritePng (or any 8-bit RGB or RGBA PNG) back; false with a message.
bool ReadPng(const std::string& path, Picture* picture, std::string* error);

}  // namespace board
