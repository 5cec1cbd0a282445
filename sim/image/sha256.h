// SHA-256 (FIPS 180-4), for naming the image a run used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace image {

// The digest of `size` bytes as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace image
