/*
 * Shows a video table as the driver understands it, by running the driver's own code on it.
 * DecodeVideoTable pads the file's bytes, points the global gDisplay at them, runs the scan and
 * the candidate maker, and collects the outcome as JSON. The helpers that read gDisplay.Blocks
 * depend on that order and on the padded copy still being alive. PrintVideoTable works from the
 * JSON alone, so both output forms carry the same findings. RunTableCommand reads the file, picks
 * the form and turns acceptance into the exit status.
 */
#include "tools/gopsim/table_dump.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "discovery/candidates.h"
#include "discovery/outputs.h"
#include "discovery/video_table.h"
#include "driver_globals.h"
#include "tools/gopsim/driver_host.h"
#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/names.h"
#include "tools/gopsim/output_json.h"
#include "tools/gopsim/text_format.h"

namespace gopsim {
namespace {

constexpr size_t kSignatureSize = 4;
// Byte offsets from the start of the table: the 16-bit size field is at 24 and the first block at
// 70. Each block starts with a three-byte header, the id and then a 16-bit size that does not
// count the header.
constexpr size_t kSizeField = 24;
constexpr size_t kFirstBlock = 70;
constexpr size_t kBlockHeader = 3;
constexpr uint32_t kCombinationEntrySize = 3;
// The offset of the count field within the block's data, not a number of entries: 48 bytes hold 16
// entries of three bytes, and the count comes after them.
constexpr uint32_t kCombinationCount = 48;
constexpr uint32_t kBootModeValid = 1;

// Little-endian, so the bytes 34 12 give 0x1234. It does not check the range: the caller must know
// that both bytes exist.
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// The bytes as the platform would hand them out: at least the header, and as far as the size
// field reaches, so that a size field claiming more than the file holds reads zeros instead of
// memory that is not the table's.
std::vector<uint8_t> PlatformCopy(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> table = bytes;
  // Has to come first, so that the size field read on the next line lies inside the vector even
  // for an empty file.
  if (table.size() < kFirstBlock) table.resize(kFirstBlock, 0);
  // Taking the larger size means the copy only grows: 100 bytes with a size field of 200 become
  // 200, while 300 bytes with that field stay 300.
  table.resize(std::max<size_t>(table.size(), Le16(table, kSizeField)), 0);
  return table;
}

// Compares addresses, not ids, so the block must lie in the same buffer the driver scanned. This
// is what tells two blocks with one id apart.
bool Recorded(const VideoTableBlocks& blocks, const UINT8* block) {
  const UINT8* slots[] = {blocks.FeatureFlags, blocks.ChildDevices,   blocks.PanelPresence,
                          blocks.EdpPanel,     blocks.PanelSelection, blocks.PanelTimings,
                          blocks.Backlight,    blocks.BootMode,       blocks.Combinations};
  return std::find(std::begin(slots), std::end(slots), block) != std::end(slots);
}

// Every block the scan passes over, in table order, with whether the driver recorded it (the
// last block of a recognised id is the one it keeps).
Json BlockList(const std::vector<uint8_t>& table) {
  Json blocks = Json::array();
  const size_t end = Le16(table, kSizeField);
  size_t cursor = kFirstBlock;
  // The first test protects the subtraction: these are unsigned values, and end - cursor would
  // wrap if the cursor had passed the end.
  while (cursor < end && end - cursor >= kBlockHeader) {
    const uint32_t size = Le16(table, cursor + 1);
    // A block that claims more than is left ends the list. With the end at 100 and the cursor at
    // 90, 7 bytes remain after the header, so a size of 8 stops here.
    if (end - cursor - kBlockHeader < size) break;
    const uint8_t id = table[cursor];
    blocks.push_back(Json{{"offset", cursor},
                          {"id", id},
                          {"size", size},
                          {"role", BlockRole(id)},
                          {"recorded", Recorded(gDisplay.Blocks, table.data() + cursor)}});
    // Moves on by at least the header, so a block of size 0 cannot hold up the loop.
    cursor += kBlockHeader + size;
  }
  return blocks;
}

Json Combinations() {
  const UINT8* block = gDisplay.Blocks.Combinations;
  if (block == nullptr) return nullptr;
  const UINT32 count = BlockU16(block, kCombinationCount);
  Json entries = Json::array();
  // Stops at the count or at the end of the block, whichever comes first, so "count" may be larger
  // than the list of entries. Entry 2 starts at byte 6 and its two codes are bytes 7 and 8.
  for (UINT32 i = 0; i < count && BlockHasField(block, kCombinationEntrySize * i, 3); i++) {
    entries.push_back(Json{{"first", Hex(BlockU8(block, kCombinationEntrySize * i + 1))},
                           {"second", Hex(BlockU8(block, kCombinationEntrySize * i + 2))}});
  }
  return Json{{"count", count}, {"entries", entries}};
}

Json BootMode() {
  const UINT8* block = gDisplay.Blocks.BootMode;
  if (block == nullptr) return nullptr;
  // The flag is one byte, with the two 32-bit sizes directly after it at 1 and 5. The sizes are
  // reported even when the flag is not set, and the printed form then says so.
  return Json{{"valid", BlockU8(block, 0) == kBootModeValid},
              {"width", BlockU32(block, 1)},
              {"height", BlockU32(block, 5)}};
}

// The configuration as the readable form prints it: the power delays with their units in place
// of the table's raw values.
Json WithUnits(Json config) {
  if (!config.is_object() || !config.contains("power_delays_us")) return config;
  std::string text;
  for (const Json& us : config["power_delays_us"]) {
    const uint64_t v = us.get<uint64_t>();
    char item[32];
    // Whole milliseconds are printed without a fraction: 50000 gives "50 ms" and 2500 gives "2.5
    // ms".
    if (v % 1000 == 0) {
      std::snprintf(item, sizeof item, "%llu ms", static_cast<unsigned long long>(v / 1000));
    } else {
      std::snprintf(item, sizeof item, "%.1f ms", v / 1000.0);
    }
    text += (text.empty() ? "" : ", ") + std::string(item);
  }
  config["power_delays"] = "[" + text + "]";
  config.erase("power_delays_us");
  return config;
}

std::string SignatureText(const std::vector<uint8_t>& table) {
  std::string text;
  for (size_t i = 0; i < kSignatureSize; i++) {
    const char c = static_cast<char>(table[i]);
    // Bytes outside printable ASCII are shown as \x and two digits, taken from Hex without its
    // "0x". Those from 0x80 up fail the test whether char is signed or not.
    text += (c >= 0x20 && c < 0x7F) ? std::string(1, c) : "\\x" + Hex(table[i]).substr(2);
  }
  return text;
}

}  // namespace

Json DecodeVideoTable(const std::string& file, const std::vector<uint8_t>& bytes) {
  // The block pointers in gDisplay point into this copy, so it must stay in place, unresized,
  // until the last helper below has read them.
  std::vector<uint8_t> table = PlatformCopy(bytes);
  uint32_t sum = 0;
  for (size_t i = 0; i < kSignatureSize; i++) sum += table[i];
  Json result = {{"file", file},
                 {"file_size", bytes.size()},
                 {"size_field", Le16(table, kSizeField)},
                 {"signature", SignatureText(table)},
                 {"signature_sum", sum}};
  // Compared with the file's own length, because the padded copy always reaches as far as the size
  // field.
  if (Le16(table, kSizeField) > bytes.size()) {
    result["note"] = "the size field reaches past the end of the file; the rest reads as zeros";
  }

  DriverHost host(0);
  // The scan takes no argument and finds the table through this pointer, so it must be set first.
  gDisplay.Blocks.TablePointer = table.data();
  ParseVideoTable();
  const bool accepted = VideoTableAccepted();
  result["accepted"] = accepted;
  result["blocks"] = accepted ? BlockList(table) : Json::array();
  MakeCandidates();
  // The candidates must be turned into JSON before the next line frees them. The combinations and
  // the boot mode are read from the table itself and can follow.
  result["candidates"] = CandidateListJson(&gDisplay.CandidateList);
  FreeCandidateOutputs();
  result["combinations"] = Combinations();
  result["boot_mode"] = BootMode();
  return result;
}

void PrintVideoTable(const Json& t, std::ostream& out) {
  out << "Video table " << Plain(t["file"]) << " (" << Plain(t["file_size"])
      << " bytes): " << (t["accepted"].get<bool>() ? "accepted" : "not accepted") << "\n";
  out << "  signature \"" << Plain(t["signature"]) << "\" (bytes sum to "
      << Plain(t["signature_sum"]) << "), size field " << Plain(t["size_field"]) << "\n";
  if (t.contains("note")) out << "  note: " << Plain(t["note"]) << "\n";

  out << "Blocks (" << t["blocks"].size() << "):\n";
  for (const Json& b : t["blocks"]) {
    char line[128];
    std::snprintf(line, sizeof line, "  at %5u  id %3u  %5u bytes  ", b["offset"].get<unsigned>(),
                  b["id"].get<unsigned>(), b["size"].get<unsigned>());
    std::string role = Plain(b["role"]);
    if (role.empty()) role = "(not read)";
    // A known role on a block the driver did not record means that a later block with the same id
    // took its place. Ids without a role are shown as not read instead.
    if (!b["role"].get<std::string>().empty() && !b["recorded"].get<bool>()) {
      role += " (superseded by a later block)";
    }
    out << line << role << "\n";
  }

  out << "Candidates (" << t["candidates"].size() << "):\n";
  int n = 0;
  for (const Json& c : t["candidates"]) {
    out << "  " << ++n << ". " << (c["kind"] == "panel" ? "panel " : "") << Plain(c["connector"])
        << " on port " << Plain(c["port"]) << ", slot " << Plain(c["slot"]) << ", output code "
        << Plain(c["output_code"]) << "\n";
    // Only the printed form converts the delays; the JSON output keeps them in microseconds.
    out << Fields(WithUnits(c["config"]), "       ") << "\n";
  }

  const Json& combinations = t["combinations"];
  if (combinations.is_null()) {
    out << "Combinations: no block\n";
  } else {
    out << "Combinations (count " << Plain(combinations["count"]) << "):\n";
    for (const Json& e : combinations["entries"]) {
      out << "  " << Plain(e["first"]);
      // A second code of zero means the entry names one output only. The test is on the text that
      // Hex produced, so it depends on that format.
      if (e["second"] != "0x00") out << " + " << Plain(e["second"]);
      out << "\n";
    }
  }
  const Json& boot = t["boot_mode"];
  if (!boot.is_null()) {
    out << "Boot mode: " << Plain(boot["width"]) << " x " << Plain(boot["height"])
        << (boot["valid"].get<bool>() ? "" : " (not marked valid: ignored)") << "\n";
  }
}

int RunTableCommand(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in.good()) {
    err << "gopsim table: " << file << ": cannot be read\n";
    return kExitInput;
  }
  // The empty braces are the end-of-stream iterator. An empty file gives an empty vector, which is
  // still decoded after padding.
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  const Json table = DecodeVideoTable(file, bytes);
  if (json) {
    out << table.dump(2) << "\n";
  } else {
    PrintVideoTable(table, out);
  }
  return table["accepted"].get<bool>() ? kExitClean : kExitFinding;
}

}  // namespace gopsim
