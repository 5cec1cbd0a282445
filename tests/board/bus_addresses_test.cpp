// The controller's BARs lie at the same fixed addresses on every board and are mapped for real:
// the register BAR with no access, the aperture as the stolen memory the frame buffer lives in.
#include "sim/board/bus_addresses.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sim/board/board_world.h"
#include "sim/board/default_board.h"

namespace board {
namespace {

constexpr uint32_t kBar64 = 0x4;
constexpr uint32_t kBarPrefetchable = 0x8;

// The permissions /proc/self/maps gives the mapping that starts at `address` ("" when none does).
std::string MappingPermissions(uint64_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  char start[32];
  std::snprintf(start, sizeof start, "%llx-", static_cast<unsigned long long>(address));
  while (std::getline(maps, line)) {
    if (line.rfind(start, 0) == 0) return line.substr(line.find(' ') + 1, 4);
  }
  return "";
}

uint64_t Bar(vhw::Engine& engine, uint16_t low) {
  return (engine.PeekConfig(0, 2, 0, low, 4) & ~0xFull) |
         static_cast<uint64_t>(engine.PeekConfig(0, 2, 0, low + 4, 4)) << 32;
}

TEST(BusAddresses, EveryBoardHasItsBarsAtTheFixedAddresses) {
  BoardWorld world(DefaultBoard());
  vhw::Engine& engine = world.Engine();
  EXPECT_EQ(Bar(engine, 0x10), kRegisterBarAddress);
  EXPECT_EQ(Bar(engine, 0x18), kApertureBarAddress);
  EXPECT_EQ(engine.PeekConfig(0, 2, 0, 0x18, 4) & 0xF, kBar64 | kBarPrefetchable);
  EXPECT_EQ(reinterpret_cast<uint64_t>(world.StolenMemory()), kApertureBarAddress);
  EXPECT_EQ(MappingPermissions(kRegisterBarAddress), "---p") << "no access to the register BAR";
  EXPECT_EQ(MappingPermissions(kApertureBarAddress), "rw-p");
  EXPECT_LE(kApertureBarAddress + world.StolenBytes(), kApertureWindowEnd);
}

TEST(BusAddresses, WindowsAreReleasedWithTheWorld) {
  { BoardWorld world(DefaultBoard()); }
  EXPECT_EQ(MappingPermissions(kRegisterBarAddress), "");
  EXPECT_EQ(MappingPermissions(kApertureBarAddress), "");
  BoardWorld again(DefaultBoard());
  EXPECT_EQ(MappingPermissions(kRegisterBarAddress), "---p");
}

TEST(BusAddressesDeathTest, SecondWorldAliveAtOnceStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BoardWorld first(DefaultBoard());
  EXPECT_DEATH(BoardWorld second(DefaultBoard()),
               "cannot map the register BAR at 0x10000000.*only one board world may be alive");
}

TEST(BusAddressesDeathTest, StolenMemoryBeyondTheApertureWindowStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Board b = DefaultBoard();
  b.stolenSizeCode = 0x40;  // 2048 MiB
  EXPECT_DEATH(BoardWorld world(b), "graphics memory aperture.*does not fit below 0x7FFF8000");
}

}  // namespace
}  // namespace board
