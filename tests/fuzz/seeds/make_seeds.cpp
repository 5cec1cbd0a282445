// Makes the seed corpora of the fuzz targets from the repository: the video table of every board
// (and of the built-in board), the EDIDs of the boards' displays and of the EDID test data, and a
// few hand-laid inputs for the AUX reply and Blt targets.
//
//   fuzz_seed_maker SOURCE_DIR OUT_DIR
//
// writes OUT_DIR/<target>/<name>.bin; OUT_DIR/edid holds a spread of the EDID library (every
// eighth file, so that a bounded run starts quickly), OUT_DIR/edid-library all of it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/board_json.h"
#include "sim/board/default_board.h"
#include "sim/board/video_table_encoder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

bool Write(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Append(Bytes& to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }
void AppendU32(Bytes& to, uint32_t v) {
  for (int i = 0; i < 4; i++) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One transaction the AUX target's sink completes normally: outcome 0, reply header, size delta
// 0 (the reply carries what was asked for) and 19 data bytes.
void AuxReply(Bytes& to, uint8_t header, const uint8_t* data, size_t count) {
  Append(to, {0x00, header, 0x00});
  for (size_t i = 0; i < 19; i++) to.push_back(i < count ? data[i] : 0);
}

// The AUX target's prologue: GPU class and revision, fuses, straps, live hot-plug bits, no port
// lit, channel A, the number of operations.
Bytes AuxPrologue(uint32_t operations) {
  Bytes b;
  AppendU32(b, 0);                      // GPU class 2
  Append(b, {0x01, 0x00, 0x07});        // revision, fuses, straps
  AppendU32(b, 0x2E00000);              // live hot-plug state
  Append(b, {0x00, 0x00, 0x00, 0x00});  // no port lit
  AppendU32(b, 0);                      // channel A
  AppendU32(b, operations - 1);
  return b;
}

// A DisplayPort sink answering an EDID read over I2C: the offset write, then eight 16-byte
// pieces.
Bytes AuxEdidSeed(const Bytes& edid) {
  Bytes b = AuxPrologue(1);
  b.push_back(4);   // ReadEdid
  AppendU32(b, 1);  // port 2
  Append(b, {0x00, 0x00});
  AuxReply(b, 0x00, nullptr, 0);
  for (size_t piece = 0; piece < 8; piece++) AuxReply(b, 0x00, edid.data() + 16 * piece, 16);
  return b;
}

// DisplayPort detection of a sink of revision 1.2 at 5.4 Gbit/s on four lanes.
Bytes AuxDetectionSeed() {
  Bytes b = AuxPrologue(1);
  b.push_back(6);  // DetectDisplayPort
  AppendU32(b, 1);
  Append(b, {0x00, 0x00});
  const uint8_t caps[] = {0x12, 0x14, 0x84, 0x01, 0x00, 0x00};
  for (int i = 0; i < 12; i++) AuxReply(b, 0x00, caps, sizeof caps);
  return b;
}

Bytes BltSeed(uint8_t width, uint8_t height, std::initializer_list<std::vector<uint8_t>> calls) {
  Bytes b;
  AppendU32(b, width - 1u);
  AppendU32(b, height - 1u);
  for (const auto& call : calls) b.insert(b.end(), call.begin(), call.end());
  return b;
}

// One Blt call of the Blt target: operation, then source x, y, destination x, y, width and
// height (each a small value: selector byte below 0xC0, then the value as U32), Delta 0, flags.
std::vector<uint8_t> BltCall(uint8_t op, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy,
                             uint32_t w, uint32_t h) {
  Bytes b = {op};
  for (uint32_t v : {sx, sy, dx, dy, w, h}) {
    b.push_back(0x00);
    AppendU32(b, v);
  }
  Append(b, {0x00, 0x00});
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path out = argv[2];
  size_t written = 0;

  std::vector<std::pair<std::string, board::Board>> boards = {{"default", board::DefaultBoard()}};
  for (const auto& entry : fs::directory_iterator(source / "boards")) {
    if (entry.path().extension() != ".json") continue;
    const board::LoadResult r = board::LoadBoardFile(entry.path().string());
    if (!r.board) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      return 1;
    }
    boards.emplace_back(entry.path().stem().string(), *r.board);
  }
  Bytes someEdid;
  for (const auto& [name, b] : boards) {
    written += Write(out / "video_table" / (name + ".bin"), board::EncodeBoardVideoTable(b));
    for (uint32_t port = 0; port < board::kPortCount; port++) {
      const auto& display = b.ports[port].display;
      if (!display) continue;
      const Bytes& edid = display->monitor.empty() ? display->edid : display->monitor[0].edid;
      if (edid.size() < 128) continue;
      if (someEdid.empty()) someEdid = edid;
      written += Write(out / "edid" / (name + "-" + board::PortLetter(port) + ".bin"), edid);
    }
  }

  std::vector<fs::path> library;
  for (const auto& entry : fs::directory_iterator(source / "tests" / "data" / "edid")) {
    if (entry.path().extension() == ".bin") library.push_back(entry.path());
  }
  std::sort(library.begin(), library.end());
  for (size_t i = 0; i < library.size(); i++) {
    const Bytes edid = Read(library[i]);
    written += Write(out / "edid-library" / library[i].filename(), edid);
    if (i % 8 == 0) written += Write(out / "edid" / library[i].filename(), edid);
    if (someEdid.empty() && edid.size() >= 128) someEdid = edid;
  }

  written += Write(out / "aux_replies" / "quiet.bin", Bytes(64, 0));
  if (someEdid.size() >= 128)
    written += Write(out / "aux_replies" / "edid.bin", AuxEdidSeed(someEdid));
  written += Write(out / "aux_replies" / "detection.bin", AuxDetectionSeed());

  written += Write(out / "blt" / "fill.bin", BltSeed(64, 48, {BltCall(0, 0, 0, 0, 0, 64, 48)}));
  written +=
      Write(out / "blt" / "scroll.bin",
            BltSeed(40, 40, {BltCall(3, 0, 16, 0, 0, 40, 24), BltCall(3, 0, 0, 0, 16, 40, 24)}));
  written += Write(out / "blt" / "copies.bin",
                   BltSeed(33, 17,
                           {BltCall(2, 1, 1, 3, 3, 20, 10), BltCall(1, 2, 2, 0, 0, 31, 15),
                            BltCall(3, 5, 0, 0, 0, 28, 17)}));
  std::printf("fuzz seeds: %zu files in %s\n", written, out.string().c_str());
  return 0;
}
