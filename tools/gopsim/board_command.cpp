#include "tools/gopsim/board_command.h"

#include "sim/board/board_json.h"
#include "sim/board/default_board.h"
#include "sim/board/video_table_encoder.h"

namespace gopsim {
namespace {

const char* DisplayKindName(board::DisplayKind kind) {
  switch (kind) {
    case board::DisplayKind::Hdmi:
      return "HDMI monitor";
    case board::DisplayKind::Dvi:
      return "DVI monitor";
    case board::DisplayKind::DisplayPort:
      return "DisplayPort monitor";
    case board::DisplayKind::DpBranchAnalog:
      return "DisplayPort branch with an analog port";
    case board::DisplayKind::DualModeAdaptor:
      return "dual-mode adaptor";
    case board::DisplayKind::EdpPanel:
      return "eDP panel";
    default:
      return "nothing";
  }
}

void PrintBoard(const board::Board& b, std::ostream& out) {
  out << "Board " << b.name << ": " << b.description << "\n";
  for (uint32_t port = 0; port < board::kPortCount; port++) {
    const board::PortDesc& p = b.ports[port];
    if (!p.display) continue;
    out << "  port " << board::PortLetter(port) << ": " << DisplayKindName(p.display->kind);
    if (!p.display->name.empty()) out << " \"" << p.display->name << "\"";
    if (!p.display->edidSource.empty()) out << ", EDID " << p.display->edidSource;
    out << "\n";
  }
  if (!b.timeline.empty()) out << "  timeline: " << b.timeline.size() << " events\n";
  if (!b.faults.empty()) out << "  engine faults: " << b.faults.size() << "\n";
}

}  // namespace

std::optional<board::Board> LoadBoard(const std::string& file, std::ostream& err) {
  if (file.empty()) return board::DefaultBoard();
  board::LoadResult loaded = board::LoadBoardFile(file);
  if (!loaded.board) err << "gopsim: " << loaded.error << "\n";
  return loaded.board;
}

bool RunBoardCommand(const std::string& file, const std::string& tableOut, std::ostream& out,
                     std::ostream& err) {
  std::optional<board::Board> b = LoadBoard(file, err);
  if (!b) return false;
  PrintBoard(*b, out);
  if (tableOut.empty()) return true;
  std::string error;
  if (!board::WriteBoardVideoTable(*b, tableOut, &error)) {
    err << "gopsim: " << error << "\n";
    return false;
  }
  out << "  video table: " << board::EncodeBoardVideoTable(*b).size() << " bytes written to "
      << tableOut << "\n";
  return true;
}

}  // namespace gopsim
