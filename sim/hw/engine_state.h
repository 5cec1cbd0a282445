// The virtual display engine's unit state: plain records, one per unit, held inside the Engine.
// Only the engine's own files use them; hosts go through engine.h.
#pragma once

#include <stdint.h>

#include "sim/hw/display.h"

namespace vhw {

class Engine;

constexpr uint32_t kPortCount = 5;  // ports A..E = 0..4
constexpr uint8_t kNoPort = 0xFF;
constexpr uint64_t kNever = ~0ull;

// When an event due `delay` after `now` happens, held back by a fault for `hold` (kNever: for
// good).
inline uint64_t Later(uint64_t now, uint64_t delay, uint64_t hold) {
  return hold == kNever ? kNever : now + delay + hold;
}

// The PortSide through which the display on one port sees it.
class EnginePort final : public PortSide {
 public:
  void Bind(Engine* engine, uint32_t port) {
    engine_ = engine;
    port_ = port;
  }
  MainLinkState MainLink() const override;
  PanelPowerState PanelPower() const override;
  const VirtualClock& Clock() const override;
  void ReportViolation(const char* what) override;

 private:
  Engine* engine_ = nullptr;
  uint32_t port_ = 0;
};

struct PciUnit {
  uint32_t cf8;
  uint16_t command;
  uint8_t hide;         // sideband bridge byte 0xE1
  uint8_t message[16];  // sideband message registers 0xD0-0xDF
  bool messageBusy;
  uint64_t messageDoneNs;
};

// A power well: its state follows the request after a delay.
struct WellUnit {
  bool requested;
  uint64_t upNs;
};

struct PowerUnit {
  WellUnit wells[7];      // first, second, port 0/4, port 1, 2, 3, power request
  uint64_t fuseNs[3];     // when fuse bits 27, 26, 25 read ready (kNever: not yet)
  uint32_t wellRequests;  // request bits of 0x45400 as written
  uint32_t powerRequest;  // 0x45008 as written
  uint32_t displayControl;
  uint32_t coreClock;
  bool coreClockRan;  // display PLL 0 has run since reset: the core clock is live
  uint32_t clockScratch, displayScratch, bufferSetScratch;
  uint32_t planeSplit[2];
  uint32_t southControl0, southControl1;
  uint32_t portClock[kPortCount];  // 0x46100 + 4 * port
  uint32_t mailboxCommand;
  uint32_t mailboxData[2];
  bool mailboxBusy;
  uint64_t mailboxDoneNs;
  uint32_t clockChangeAsks;
  bool clockChangeGranted;
};

struct PllUnit {
  bool enabled;
  uint64_t lockNs;
};

struct PllBlock {
  PllUnit pll[4];
  uint32_t control;    // 0x6C058
  uint32_t config[6];  // 0x6C040-0x6C054
  uint32_t routing;    // 0x6C05C
  uint32_t boost;      // 0x6C00C
};

struct PortUnit {
  uint32_t buffer;  // 0x64000 + 0x100 * port
  uint32_t link;    // 0x64040 + 0x100 * port
  uint32_t entries[10][2];
  uint16_t loaded[2];  // per word: bit e = entry e written
};

enum class AuxOutcome : uint8_t { Reply, TimeOut, ReceiveError, Lost, Stuck };

struct AuxUnit {
  uint32_t control;  // fields as written; busy/done/errors are kept apart
  uint32_t data[5];
  bool busy;
  bool done;
  bool timeoutError;
  bool receiveError;
  bool stuck;  // busy for good
  AuxOutcome outcome;
  uint64_t doneNs;
  uint8_t reply[20];
  uint32_t replySize;
};

struct I2cUnit {
  uint32_t pin;
  uint32_t command;
  uint32_t data;
  bool inUse, noAck, active, dataReady, hung;
  I2cBus* bus;  // bus of the transaction in progress
  bool read;
  bool stopAtEnd;
  uint8_t address;
  uint32_t count;    // bytes of the transaction
  uint32_t moved;    // bytes delivered to (read) or taken from (write) the data register
  uint32_t chunk;    // bytes of the chunk now in flight
  uint64_t readyNs;  // when the chunk in flight is done (kNever: none)
  uint64_t endNs;    // when the bus goes idle after the stop (kNever: not ending)
  uint8_t buffer[512];
};

struct HotPlugUnit {
  uint32_t imr, iir, ier, control, control2;
  bool line[kPortCount];  // hot-plug line as last seen
};

enum class PanelPhase : uint8_t { Off, PoweringUp, On, PoweringDown, Cycle };

struct PanelUnit {
  uint32_t control, offDelays, divisor;
  PanelPhase phase;
  uint64_t phaseEndNs;
  bool vddOn;             // the panel's supply as last seen
  uint64_t vddOnSinceNs;  // when the supply last came on
  uint32_t northControl, northPwm, southControl, southPwm;
};

struct TranscoderUnit {
  uint32_t timing[18];  // block words 0x00-0x44
  uint32_t function;
  uint32_t stream;
  uint32_t config;
  uint32_t clockSelect;  // transcoders 0..2
  bool running;
  bool stopping;
  uint64_t startNs;
  uint64_t stopNs;
};

struct PipeUnit {
  uint32_t source, colour, lineTime, eventMask, eventStatus;
  uint32_t scalerControl, scalerPosition, scalerSize;
  uint32_t aviControl, avi[8];
  uint64_t deadUntilNs;  // a fault holds vertical blanks back until then
  uint64_t framesSeen;   // vertical blanks processed since the feeding transcoder started
  uint64_t vblanks;      // vertical blanks since the engine started
};

struct PlaneRegisters {
  uint32_t control, offset, stride, size, surface;
};

struct PlaneUnit {
  PlaneRegisters live;    // as written
  PlaneRegisters active;  // as scanned out
  bool armed;             // a surface write asks the live values in at the next vertical blank
  uint32_t watermark;
};

struct EngineState {
  PciUnit pci;
  PowerUnit power;
  PllBlock plls;
  PortUnit ports[kPortCount];
  AuxUnit aux[4];
  I2cUnit i2c;
  HotPlugUnit hotPlug;
  PanelUnit panel;
  TranscoderUnit transcoders[4];
  PipeUnit pipes[3];
  PlaneUnit planes[3];
};

}  // namespace vhw
