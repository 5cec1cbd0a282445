// A small fixture for the virtual engine's tests: an engine on host memory, register and
// configuration helpers that go through the same seam entry points as the driver, and waits
// written the way the hardware's users poll (read, stall, count).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/hw/engine.h"

namespace vhw::test {

class EngineTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kStolenBytes = 8u << 20;

  EngineTest() {
    config.pciCommand = 0x0006;    // memory decoding and bus mastering on, as after Start
    config.stolenSizeCode = 0xF1;  // 8 MiB
  }

  // Tests adjust `config` first, then call Build() (or use the engine built on first use).
  void Build() {
    stolen.assign(kStolenBytes + 4096, 0);
    pageTable.assign(kStolenBytes >> 12, 0);
    uint8_t* aligned = stolen.data() + (4096 - reinterpret_cast<uintptr_t>(stolen.data()) % 4096);
    memory = EngineMemory{
        &clock, aligned, kStolenBytes, pageTable.data(), static_cast<uint32_t>(pageTable.size()),
        nullptr};
    engine = std::make_unique<Engine>(config, memory);
  }
  Engine& E() {
    if (!engine) Build();
    return *engine;
  }

  uint32_t Read(uint32_t offset) { return E().MmioRead32(config.registerBar + offset); }
  void Write(uint32_t offset, uint32_t value) {
    E().MmioWrite32(config.registerBar + offset, value);
  }
  void Or(uint32_t offset, uint32_t bits) { Write(offset, Read(offset) | bits); }
  void Clear(uint32_t offset, uint32_t bits) { Write(offset, Read(offset) & ~bits); }
  void StallUs(uint64_t us) { clock.AdvanceUs(us); }

  // Polls until (register & mask) == want: at most `reads` reads with `stallUs` after each
  // failing read. Returns the number of reads it took, or 0 when the budget ran out.
  uint32_t Poll(uint32_t offset, uint32_t mask, uint32_t want, uint32_t reads, uint64_t stallUs) {
    for (uint32_t n = 1; n <= reads; ++n) {
      if ((Read(offset) & mask) == want) return n;
      StallUs(stallUs);
    }
    return 0;
  }

  // Configuration access through 0xCF8/0xCFC as a processor makes it.
  uint32_t Cfg(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg, uint8_t width) {
    E().PortWrite(0xCF8, 4, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC));
    return E().PortRead(static_cast<uint16_t>(0xCFC + (reg & 3)), width);
  }
  void CfgWrite(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t reg, uint8_t width,
                uint32_t value) {
    E().PortWrite(0xCF8, 4, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC));
    E().PortWrite(static_cast<uint16_t>(0xCFC + (reg & 3)), width, value);
  }

  // Brings the engine from reset to wells up and display PLL 0 locked, the steps the
  // hardware needs in the order it needs them.
  void PowerUp() {
    if (!engine) Build();
    Or(0x46408, 0x10);
    ASSERT_NE(Poll(0x42000, 1u << 27, 1u << 27, 5, 1), 0u);
    Or(0x45400, (1u << 29) | (1u << 1));
    ASSERT_NE(Poll(0x45400, (1u << 28) | 1u, (1u << 28) | 1u, 5, 2), 0u);
    ASSERT_NE(Poll(0x42000, 1u << 26, 1u << 26, 5, 1), 0u);
    Or(0x45400, 1u << 31);
    ASSERT_NE(Poll(0x45400, 1u << 30, 1u << 30, 20, 1), 0u);
    ASSERT_NE(Poll(0x42000, 1u << 25, 1u << 25, 10, 1), 0u);
    Write(0x6C058, (Read(0x6C058) & ~0xFu) | 5);
    Or(0x46010, 1u << 31);
    StallUs(5000);
    ASSERT_NE(Poll(0x6C060, 1, 1, 50, 100), 0u);
  }

  // Plugs `display` into `port` for as long as the returned guard lives. Declared after the
  // display, the guard unplugs it before the display goes, so the engine (which outlives the
  // test's body) never holds a display that is gone.
  struct PlugGuard {
    Engine* engine;
    uint32_t port;
    ~PlugGuard() { engine->Unplug(port); }
  };
  [[nodiscard]] PlugGuard Plugged(uint32_t port, Display* display) {
    E().Plug(port, display);
    return PlugGuard{&E(), port};
  }

  std::string Violations() {
    std::string all;
    for (uint32_t i = 0; i < E().ViolationCount(); ++i) {
      all += E().ViolationAt(i).text;
      all += "\n";
    }
    return all;
  }

  VirtualClock clock;
  EngineConfig config;
  EngineMemory memory{};
  std::vector<uint8_t> stolen;
  std::vector<uint64_t> pageTable;
  std::unique_ptr<Engine> engine;
};

}  // namespace vhw::test
