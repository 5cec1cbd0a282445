// A driver image file to run in place of the driver linked into the host: its bytes (handed to
// the fake firmware's LoadImage unchanged), its name and SHA-256, and the symbols of the linker's
// map beside it (FILE.map for FILE.efi), through which host tools read the driver's global records
// in the loaded copy, as a debugger would.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

class DriverImageFile {
 public:
  // Reads `path`, and the map beside it when there is one. Null with `*error` when the file
  // cannot be read, or when a map is there but does not belong to the image (its entry point or
  // preferred base differ from the image's headers).
  static std::shared_ptr<const DriverImageFile> Read(const std::string& path, std::string* error);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::string& Path() const { return path_; }
  std::string FileName() const;
  const std::string& Sha256() const { return sha256_; }

  bool HasMap() const { return !symbols_.empty(); }
  const std::string& MapPath() const { return mapPath_; }
  // The RVA of the first symbol of the map whose decorated name starts with `prefix` (for
  // example "?gDisplay@@" for the driver global gDisplay).
  std::optional<uint64_t> SymbolRva(const std::string& prefix) const;

 private:
  std::vector<uint8_t> bytes_;
  std::string path_;
  std::string mapPath_;
  std::string sha256_;
  std::map<std::string, uint64_t> symbols_;  // decorated name -> RVA
};

}  // namespace image
