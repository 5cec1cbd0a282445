// The displays of a board: a display description turned into the virtual display it stands for
// (DisplayPort monitor, DisplayPort branch with an analog port, HDMI or DVI monitor, dual-mode
// adaptor with its monitor, eDP panel). A BoardDisplay owns the display and everything it points
// at (EDID bytes, the monitor behind an adaptor).
#pragma once

#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/hw/display.h"

namespace board {

// "hdmi monitor", or the description's own name.
std::string DisplayDescName(const DisplayDesc& desc);

class BoardDisplay {
 public:
  virtual ~BoardDisplay() = default;
  static std::unique_ptr<BoardDisplay> Make(const DisplayDesc& desc, uint32_t port);

  virtual vhw::Display* Display() = 0;
  const DisplayDesc& Desc() const { return desc_; }
  const std::string& Name() const { return name_; }

 protected:
  BoardDisplay(const DisplayDesc& desc, uint32_t port);
  DisplayDesc desc_;  // owns the EDID bytes the display reads
  std::string name_;  // the display keeps a pointer to it
};

}  // namespace board
