// gopsim board --table-out and gopsim table: every board's table, written by the board encoder,
// reads back through the driver as the board describes it (the candidates of each child entry
// with their ports and slots, the panel, the combinations); damaged tables are refused or cut as
// the driver's scan cuts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "sim/board/board_json.h"
#include "sim/board/default_board.h"
#include "sim/board/video_table_encoder.h"
#include "tests/tools/gopsim_process.h"

namespace {

using Json = nlohmann::json;

// The outputs each device type of a child entry offers, in the order they are made.
const std::map<uint16_t, std::vector<std::string>> kCandidatesOfType = {
    {board::kDeviceTypeHdmiDvi, {"HDMI", "DVI"}},
    {board::kDeviceTypeDualMode, {"DisplayPort", "HDMI", "DVI"}},
    {board::kDeviceTypeDisplayPort, {"DisplayPort"}},
    {board::kDeviceTypeDvi, {"DVI"}},
    {board::kDeviceTypeDisplayPortDvi, {"DisplayPort", "DVI"}},
};
const std::map<uint16_t, int> kSlotOfHandle = {{0x04, 0}, {0x40, 1}, {0x20, 2}, {0x10, 3}};

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

// The decoded table; gopsim exits 0 when the driver accepts it and 1 when it refuses it.
Json DecodeTable(const std::string& tablePath) {
  const gopsim_test::Output output = gopsim_test::RunGopsim({"table", tablePath, "--json"});
  const Json decoded = Json::parse(output.out, nullptr, false);
  EXPECT_EQ(output.exitCode, decoded.value("accepted", false) ? 0 : 1) << output.err;
  return decoded;
}

// The port letters the board file gives its outputs: the encoder turns them into port codes,
// and the driver must turn those back into the same ports.
std::vector<std::string> OutputPorts(const std::string& boardFile) {
  std::ifstream in(boardFile);
  const Json file = Json::parse(in);
  std::vector<std::string> ports;
  for (const Json& o : file["videoTable"].value("outputs", Json::array())) {
    ports.push_back(o.value("port", ""));
  }
  return ports;
}

TEST(GopsimTable, EveryBoardsTableReadsBackAsTheBoardDescribesIt) {
  const std::string folder = gopsim_test::ScratchFolder("tables");
  for (const auto& entry : std::filesystem::directory_iterator(gopsim_test::SourcePath("boards"))) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const board::LoadResult loaded = board::LoadBoardFile(entry.path().string());
    ASSERT_TRUE(loaded.board) << loaded.error;
    const board::VideoTable& table = loaded.board->table;
    const std::string tablePath = folder + "/" + entry.path().stem().string() + ".bin";
    const gopsim_test::Output written =
        gopsim_test::RunGopsim({"board", entry.path().string(), "--table-out", tablePath});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(std::filesystem::file_size(tablePath),
              board::EncodeBoardVideoTable(*loaded.board).size());

    const Json decoded = DecodeTable(tablePath);
    ASSERT_FALSE(decoded.is_discarded());
    EXPECT_TRUE(decoded["accepted"].get<bool>());

    // Expected candidates: the panel first when present, then each entry's outputs.
    std::vector<std::string> expected;
    if (table.panel.present) expected.push_back("panel");
    const std::vector<std::string> ports = OutputPorts(entry.path().string());
    size_t output = 0;
    for (size_t i = 1; i < table.children.size(); i++) {
      const board::ChildDevice& child = table.children[i];
      if (child.deviceType == 0) continue;
      const std::string port = output < ports.size() ? ports[output] : "";
      output++;
      auto kinds = kCandidatesOfType.find(child.deviceType);
      if (kinds == kCandidatesOfType.end()) continue;
      for (const std::string& connector : kinds->second) {
        expected.push_back(connector + " " + port + " slot " +
                           std::to_string(kSlotOfHandle.at(child.handle)));
      }
    }
    std::vector<std::string> found;
    for (const Json& c : decoded["candidates"]) {
      found.push_back(c["kind"] == "panel"
                          ? std::string("panel")
                          : c["connector"].get<std::string>() + " " + c["port"].get<std::string>() +
                                " slot " + std::to_string(c["slot"].get<int>()));
    }
    EXPECT_EQ(found, expected);

    if (table.combinations) {
      std::vector<std::string> combinations;
      for (const board::Combination& c : *table.combinations) {
        combinations.push_back(Hex2(c.first) + " " + Hex2(c.second));
      }
      std::vector<std::string> read;
      for (const Json& e : decoded["combinations"]["entries"]) {
        read.push_back(e["first"].get<std::string>() + " " + e["second"].get<std::string>());
      }
      EXPECT_EQ(read, combinations);
    } else {
      EXPECT_TRUE(decoded["combinations"].is_null());
    }
  }
}

TEST(GopsimTable, PanelCandidateCarriesTheTablesPanelFields) {
  const std::string folder = gopsim_test::ScratchFolder("table-panel");
  board::Board b = board::DefaultBoard();
  b.table.panelIndex = 5;
  b.table.panel.bitsPerPixel = 30;
  b.table.panel.backlightPwmHz = 1000;
  b.table.panel.backlightLevel = 77;
  b.table.panel.presetLink = {true, 1, 2, 1, 2};  // 2.7 Gbit/s, 4 lanes, pre-emphasis 1, swing 2
  std::string error;
  ASSERT_TRUE(board::WriteBoardVideoTable(b, folder + "/t.bin", &error)) << error;
  const Json decoded = DecodeTable(folder + "/t.bin");
  ASSERT_FALSE(decoded["candidates"].empty());
  const Json& panel = decoded["candidates"][0];
  EXPECT_EQ(panel["kind"], "panel");
  EXPECT_EQ(panel["connector"], "eDP");
  EXPECT_EQ(panel["output_code"], "0x08");
  const Json& config = panel["config"];
  EXPECT_EQ(config["bits_per_pixel"], 30);
  EXPECT_EQ(config["backlight_pwm_hz"], 1000);
  EXPECT_EQ(config["backlight_level"], 77);
  EXPECT_EQ(config["preset_link_valid"], 1);
  EXPECT_EQ(config["preset_link_rate"], 10);  // the DPCD code of 2.7 Gbit/s
  EXPECT_EQ(config["preset_lane_count"], 4);
  EXPECT_EQ(config["preset_pre_emphasis"], 1);
  EXPECT_EQ(config["preset_voltage_swing"], 2);
  EXPECT_FALSE(config.contains("resources"));  // mode setting fills those, not the table
}

struct Damage {
  const char* name;
  board::TableDamage damage;
  bool accepted;
  bool lastBlockListed;
  bool note;
};

TEST(GopsimTable, DamagedTablesAreRefusedOrCutWhereTheScanStops) {
  const std::string folder = gopsim_test::ScratchFolder("table-damage");
  const Damage kDamages[] = {
      {"bad signature", {true, std::nullopt, 0}, false, false, false},
      // The size field claims more bytes than there are: they read as zeros.
      {"size past the end", {false, uint16_t(2000), 0}, true, true, true},
      // The last block announces more data than the table holds: the scan stops before it.
      {"truncated last block", {false, std::nullopt, 40}, true, false, false},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    board::Board b = board::DefaultBoard();
    b.table.damage = d.damage;
    const std::vector<uint8_t> bytes = board::EncodeBoardVideoTable(b);
    if (d.damage.sizeField) {
      ASSERT_GT(*d.damage.sizeField, bytes.size());
    }
    const std::string path = folder + "/t.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const Json decoded = DecodeTable(path);
    EXPECT_EQ(decoded["accepted"], d.accepted);
    EXPECT_EQ(decoded.contains("note"), d.note);
    if (!d.accepted) {
      EXPECT_TRUE(decoded["blocks"].empty());
      EXPECT_TRUE(decoded["candidates"].empty());
      continue;
    }
    // Zeros past the end of the file scan as empty blocks of id 0.
    Json lastBlock;
    for (const Json& block : decoded["blocks"]) {
      if (block["id"] != 0) lastBlock = block;
    }
    ASSERT_FALSE(lastBlock.is_null());
    EXPECT_EQ(lastBlock["id"] == 253, d.lastBlockListed) << lastBlock;
  }
}

TEST(GopsimTable, UnreadableFileFailsWithAMessage) {
  const gopsim_test::Output output = gopsim_test::RunGopsim({"table", "/nonexistent/table.bin"});
  EXPECT_EQ(output.exitCode, 2);
  EXPECT_NE(output.err.find("/nonexistent/table.bin"), std::string::npos);
}

}  // namespace
