/*
 * Loads a driver image, hashes it and, when a linker map lies beside it, collects symbol addresses
 * relative to the image base. The map is accepted only if its base and entry point agree with the
 * image's headers, so SymbolRva does not answer from a map that fails this test.
 */
#include "sim/image/driver_image_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/image/sha256.h"

namespace image {
namespace {

// AddressOfEntryPoint and ImageBase of a PE32+ file; false when the headers are not there.
bool EntryAndBase(const std::vector<uint8_t>& f, uint64_t* entry, uint64_t* base) {
  auto u = [&](size_t at, int bytes) {
    uint64_t v = 0;
    // Little-endian, highest byte first: 78 56 34 12 gives 0x12345678. Bounds are the caller's
    // job.
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | f[at + i];
    return v;
  };
  if (f.size() < 0x40) return false;
  // The dword at 0x3C locates the PE signature; 4 signature bytes and the 20-byte file header
  // precede the optional header.
  const uint64_t opt = u(0x3C, 4) + 24;
  if (opt + 32 > f.size()) return false;
  *entry = u(opt + 16, 4);
  *base = u(opt + 24, 8);
  return true;
}

// A hexadecimal number of exactly `digits` digits (a map's addresses are written so).
std::optional<uint64_t> Hex(const std::string& text, size_t digits) {
  // The fixed length and digit check keep stoull from throwing: 16 digits fit in 64 bits.
  if (text.size() != digits ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text, nullptr, 16);
}

}  // namespace

std::string DriverImageFile::FileName() const {
  return std::filesystem::path(path_).filename().string();
}

// Returns the first symbol in sorted order that starts with the prefix, so an exact name wins over
// longer ones.
std::optional<uint64_t> DriverImageFile::SymbolRva(const std::string& prefix) const {
  auto it = symbols_.lower_bound(prefix);
  if (it == symbols_.end() || it->first.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return it->second;
}

std::shared_ptr<const DriverImageFile> DriverImageFile::Read(const std::string& path,
                                                             std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return nullptr;
  }
  auto file = std::make_shared<DriverImageFile>();
  file->bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  file->path_ = path;
  file->sha256_ = Sha256Hex(file->bytes_.data(), file->bytes_.size());

  // The map of lld-link (and link.exe): "Preferred load address is <base>", then one line per
  // public symbol: "<section>:<offset> <name> <address> <object>".
  file->mapPath_ = std::filesystem::path(path).replace_extension(".map").string();
  std::ifstream map(file->mapPath_);
  // A missing map is not an error; the image is returned without symbols.
  if (!map) return file;
  uint64_t preferred = 0;
  std::string line;
  while (std::getline(map, line)) {
    std::istringstream words(line);
    std::string first, name, address;
    words >> first;
    if (first == "Preferred") {
      std::string load, addressWord, is;  // "Preferred load address is <base>"
      words >> load >> addressWord >> is >> address;
      preferred = Hex(address, 16).value_or(0);
      continue;
    }
    if (first.find(':') == std::string::npos || !(words >> name >> address)) continue;
    const std::optional<uint64_t> value = Hex(address, 16);
    // Addresses below the base are skipped, since subtracting would wrap. With base 0x180000000,
    // 0x180001240 is stored as 0x1240.
    if (value && *value >= preferred) file->symbols_[name] = *value - preferred;
  }
  uint64_t entry = 0, base = 0;
  const auto mapEntry = file->SymbolRva("_ModuleEntryPoint");
  // EntryAndBase must run first because it fills the values compared after it, and mapEntry is
  // tested before it is dereferenced.
  if (!EntryAndBase(file->bytes_, &entry, &base) || base != preferred || !mapEntry ||
      *mapEntry != entry) {
    *error = file->mapPath_ + " does not belong to " + path +
             " (its entry point or preferred base differ from the image's)";
    return nullptr;
  }
  return file;
}

}  // namespace image
