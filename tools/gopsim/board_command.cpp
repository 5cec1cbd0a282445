/*
 * Prints a plain-text description of a board and, on request, writes its video table to a file.
 * RunBoardCommand loads the board through LoadBoard, has PrintBoard write it to the output stream,
 * and then hands the same board to the table encoder. The text helpers each turn one part of the
 * board into a phrase and return it, so only PrintBoard decides on lines and indentation. Error
 * messages go to the separate error stream, and the return value is the exit status.
 */
#include "tools/gopsim/board_command.h"

#include "sim/board/board_json.h"
#include "sim/board/default_board.h"
#include "sim/board/video_table_encoder.h"
#include "tools/gopsim/exit_status.h"
#include "tools/gopsim/text_format.h"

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

// Calls itself for the monitor behind a dual-mode adaptor, so an unnamed adaptor with an unnamed
// HDMI monitor reads "dual-mode adaptor, carrying HDMI monitor". Name and EDID source are left out
// when empty.
std::string DisplayText(const board::DisplayDesc& d) {
  std::string text = DisplayKindName(d.kind);
  if (!d.name.empty()) text += " \"" + d.name + "\"";
  if (!d.edidSource.empty()) text += " (EDID " + d.edidSource + ")";
  if (d.kind == board::DisplayKind::DualModeAdaptor && !d.monitor.empty()) {
    text += ", carrying " + DisplayText(d.monitor[0]);
  }
  return text;
}

// Adds only the expectations that are set, in a fixed order, each later part bringing its own
// separator.
std::string ExpectationText(const board::PortExpectation& e) {
  std::string text;
  if (e.lit) text = *e.lit ? "picture" : "dark";
  if (!e.darkReason.empty()) text += " (" + e.darkReason + ")";
  if (e.width) text += ", " + std::to_string(*e.width) + " x " + std::to_string(*e.height);
  if (!e.content.empty()) text += ", " + e.content;
  if (e.linkRate) {
    // The rate is held as its DPCD code, in units of 0.27 Gbit/s: 0x0A is 10 x 0.27 = 2.7. With
    // four lanes the text becomes ", 2.7 Gbit/s x 4 lanes".
    text += std::string(", ") +
            (*e.linkRate == 0x06   ? "1.62"
             : *e.linkRate == 0x0A ? "2.7"
                                   : "5.4") +
            " Gbit/s";
  }
  if (e.lanes) text += " x " + std::to_string(*e.lanes) + " lanes";
  return text;
}

// Bit n of the mask stands for unit n: 0x0A has bits 1 and 3 set and gives "unit 1, 3". A full
// mask is answered first, so that it does not list 32 numbers.
std::string Units(uint32_t mask) {
  if (mask == 0xFFFFFFFF) return "every unit";
  std::string text;
  for (uint32_t unit = 0; unit < 32; unit++) {
    if ((mask & (1u << unit)) == 0) continue;
    text += (text.empty() ? "unit " : ", ") + std::to_string(unit);
  }
  return text.empty() ? "no unit" : text;
}

std::string EventText(const board::TimelineEvent& e) {
  const std::string port = std::string(1, board::PortLetter(e.port));
  switch (e.kind) {
    case board::EventKind::Plug:
      return "plug " + (e.display.empty() ? std::string("a display") : DisplayText(e.display[0])) +
             " into port " + port;
    case board::EventKind::Unplug:
      return "unplug port " + port;
    case board::EventKind::PanelState:
      return "panel state " + std::to_string(e.value);
    case board::EventKind::SetMode:
      return "set mode " + std::to_string(e.value);
    case board::EventKind::Brightness:
      return "brightness " + std::to_string(e.value);
    case board::EventKind::Stop:
      return "stop (disconnect the controller)";
    case board::EventKind::Unload:
      return "unload the driver";
    case board::EventKind::HandOver:
      return "hand over to the operating system (ExitBootServices)";
  }
  // Reached only by a kind that no case above names.
  return "event";
}

void PrintBoard(const board::Board& b, std::ostream& out) {
  out << "Board " << b.name << ": " << b.description << "\n";
  for (uint32_t port = 0; port < board::kPortCount; port++) {
    const board::PortDesc& p = b.ports[port];
    // A port with an expectation but no display is still listed, as "nothing at start", since a
    // timeline event can plug a display in later.
    if (!p.display && !p.expect) continue;
    out << "  port " << board::PortLetter(port) << ": "
        << (p.display ? DisplayText(*p.display) : std::string("nothing at start"));
    if (p.expect) out << "; expected: " << ExpectationText(*p.expect);
    out << "\n";
  }
  if (!b.faults.empty()) {
    out << "  engine faults (" << b.faults.size() << "):\n";
    for (const board::EngineFault& f : b.faults) {
      out << "    " << f.kind << " on " << Units(f.unitMask) << "\n";
    }
  }
  if (!b.timeline.empty()) {
    out << "  timeline (" << b.timeline.size() << " events, after the controller is connected):\n";
    for (const board::TimelineEvent& e : b.timeline) {
      out << "    at " << ShortTime(e.atUs) << ": " << EventText(e) << "\n";
    }
  }
}

}  // namespace

// An empty file name selects the built-in default board. On a load failure the message is printed
// here and the result is empty, so the caller only has to choose its exit status.
std::optional<board::Board> LoadBoard(const std::string& file, std::ostream& err) {
  if (file.empty()) return board::DefaultBoard();
  board::LoadResult loaded = board::LoadBoardFile(file);
  if (!loaded.board) err << "gopsim: " << loaded.error << "\n";
  return loaded.board;
}

int RunBoardCommand(const std::string& file, const std::string& tableOut, std::ostream& out,
                    std::ostream& err) {
  std::optional<board::Board> b = LoadBoard(file, err);
  if (!b) return kExitInput;
  PrintBoard(*b, out);
  if (tableOut.empty()) return kExitClean;
  std::string error;
  // The description is already printed by now, so a failed write still leaves it in the output.
  if (!board::WriteBoardVideoTable(*b, tableOut, &error)) {
    err << "gopsim: " << error << "\n";
    return kExitInput;
  }
  // The board is encoded once more here, just to get the byte count for the message.
  out << "  video table: " << board::EncodeBoardVideoTable(*b).size() << " bytes written to "
      << tableOut << "\n";
  return kExitClean;
}

}  // namespace gopsim
