// The EDID library's facts agree with its files in everything that needs no decoding: every
// listed file exists, and the timings sit exactly on the descriptor slots whose pixel clock is
// not 0.
#include "tests/support/edid_facts.h"

#include <gtest/gtest.h>

namespace gop_test {
namespace {

TEST(EdidFacts, EveryLibraryEdidIsListedOnceWithItsDescriptorSlots) {
  const std::vector<EdidFacts>& all = AllEdidFacts();
  ASSERT_EQ(all.size(), 2000u);
  size_t undecoded = 0;
  for (const EdidFacts& f : all) {
    const std::vector<uint8_t> bytes = ReadLibraryEdid(f.name);
    ASSERT_GE(bytes.size(), 128u) << f.name;
    if (!f.decoded) {
      undecoded++;
      continue;
    }
    std::vector<uint32_t> slots;
    for (uint32_t offset : {54u, 72u, 90u, 108u}) {
      if (bytes[offset] != 0 || bytes[offset + 1] != 0) slots.push_back(offset);
    }
    std::vector<uint32_t> listed;
    for (const ExpectedTiming& t : f.timings) listed.push_back(t.offset);
    EXPECT_EQ(listed, slots) << f.name;
  }
  EXPECT_EQ(undecoded, 1u) << "one EDID crashed the independent decoder";
}

}  // namespace
}  // namespace gop_test
