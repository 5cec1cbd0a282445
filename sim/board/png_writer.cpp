/*
 * Converts between packed 0x00RRGGBB pixels and PNG files through libpng's simplified API. Both
 * directions pass through a buffer of three bytes per pixel without row padding, and report
 * failure by returning false with the path and a reason in the optional error string.
 */
#include "sim/board/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace board {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = path + ": " + what;
    return false;
  };
  // A longer pixel vector is accepted and its tail ignored. The product is widened to size_t first
  // so that large dimensions do not wrap in 32 bits.
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height) {
    return fail("empty or short picture");
  }
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail("cannot create the file");

  // libpng needs the structure zeroed apart from the version, with its opaque pointer null.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(static_cast<size_t>(picture.width) * picture.height * 3);
  for (size_t i = 0; i < static_cast<size_t>(picture.width) * picture.height; i++) {
    const uint32_t p = picture.pixels[i];
    // Pixel 0x00112233 becomes the bytes 0x11, 0x22, 0x33.
    rgb[3 * i + 0] = static_cast<uint8_t>(p >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(p);
  }
  if (!png_image_write_to_stdio(&image, file.get(), 0, rgb.data(), 0, nullptr)) {
    return fail(std::string("cannot write PNG: ") + image.message);
  }
  return true;
}

bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    if (error != nullptr) *error = path + ": " + image.message;
    return false;
  }
  // The format must be set before PNG_IMAGE_SIZE, which depends on it, and makes libpng convert to
  // 8-bit RGB.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    if (error != nullptr) *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  // The picture is touched only after decoding succeeded, so a failed read leaves it unchanged.
  picture->width = image.width;
  picture->height = image.height;
  picture->pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < picture->pixels.size(); i++) {
    picture->pixels[i] = rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
  }
  return true;
}

}  // namespace board
