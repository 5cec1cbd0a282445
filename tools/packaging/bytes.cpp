// Whole-file reads and writes for the packaging tools.
#include "tools/packaging/bytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace packaging {

bool ReadFile(const std::string& path, Bytes* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Replaces what the buffer held; an empty file gives an empty buffer and still succeeds.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error) {
  // Opening truncates the file, so after a later write error the old contents are gone.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so a late failure shows in the stream state tested next.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace packaging
