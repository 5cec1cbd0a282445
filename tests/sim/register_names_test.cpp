// The engine's names for its registers: every register a unit of the engine owns has a name, and
// no offset that nobody owns has one, so the readable trace names exactly what the engine models.
#include "sim/hw/register_names.h"

#include <string>

#include "tests/sim/engine_fixture.h"

namespace vhw::test {
namespace {

// Compares the register naming functions with the simulated engine's own view of its address
// space. The sweep reads each 32-bit offset of a powered-up engine and infers ownership from the
// violation the engine records, then asks for a name. The second test checks exact wording on
// samples, including PCI configuration registers.
class RegisterNamesTest : public EngineTest {};

TEST_F(RegisterNamesTest, EveryOwnedRegisterHasANameAndNoOtherOffsetHasOne) {
  PowerUp();
  std::string named, unnamed;
  size_t owned = 0;
  for (uint32_t offset = 0; offset < 0x140000; offset += 4) {
    // Without this, a violation from an earlier offset would make the current one look unowned.
    E().ClearViolations();
    Read(offset);
    const bool owner = !E().HasViolation("which no unit owns");
    char name[96];
    const bool hasName = RegisterName(offset, name, sizeof name);
    owned += owner;
    char hex[16];
    std::snprintf(hex, sizeof hex, " 0x%06X", offset);
    // Mismatches are collected as text so that one run reports them all.
    if (owner && !hasName) unnamed += hex;
    if (!owner && hasName) named += std::string(hex) + " (" + name + ")";
  }
  // Guards against an empty pass: if no offset looked owned and none had a name, both lists would
  // be empty too.
  EXPECT_GT(owned, 300u);
  EXPECT_TRUE(unnamed.empty()) << "owned but unnamed:" << unnamed;
  EXPECT_TRUE(named.empty()) << "named but owned by nobody:" << named;
}

TEST(RegisterNames, NamesReadAsTheUnitAndItsRegister) {
  const struct {
    uint32_t offset;
    const char* name;
  } kCases[] = {
      {0x6C060, "PLL status"},
      {0x46014, "PLL 1 enable"},
      {0x6C048, "PLL 2 configuration 0"},
      {0x64100, "port B buffer control"},
      {0x64E04, "port A buffer translation 0 high"},
      {0x64218, "AUX C data 2"},
      {0x61000, "transcoder 1 H total"},
      {0x6F400, "transcoder 3 port function"},
      {0x7F008, "transcoder 3 configuration"},
      {0x6101C, "pipe 1 source size"},
      {0x7119C, "plane 1 surface"},
      {0x68980, "pipe 1 scaler control"},
      {0xC7200, "panel power status"},
      {0x800010, "page table entry 2"},
  };
  for (const auto& c : kCases) {
    char name[96];
    EXPECT_TRUE(RegisterName(c.offset, name, sizeof name)) << c.name;
    EXPECT_STREQ(name, c.name);
  }
  char name[96];
  // Arguments are device, function and offset. BAR 2 sits at 0x10 + 2 * 4 = 0x18.
  EXPECT_TRUE(ConfigRegisterName(2, 0, 0x18, name, sizeof name));
  EXPECT_STREQ(name, "BAR 2 (graphics memory)");
  EXPECT_TRUE(ConfigRegisterName(31, 1, 0xD4, name, sizeof name));
  EXPECT_STREQ(name, "sideband message 1");
  EXPECT_FALSE(ConfigRegisterName(31, 0, 0x50, name, sizeof name)) << "the LPC bridge has no 0x50";
}

}  // namespace
}  // namespace vhw::test
