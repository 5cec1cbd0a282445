// The EDID library of tests/data/edid and its expected facts (facts.txt, extracted from an
// independent decoder's output; format in tests/data/edid/README.md), for tests that compare the
// driver's EDID handling with them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gop_test {

// Sync polarity as the driver reports it.
enum class Polarity : uint8_t {
  NotGiven,  // not digital separate sync
  Negative,
  Positive,
  Unknown,  // the decoder's output does not tell; compare nothing
};

struct ExpectedTiming {
  uint32_t offset;  // 54, 72, 90 or 108
  uint32_t pixelClockKhz;
  uint32_t hActive, hBlank, hSyncOffset, hSyncWidth;
  uint32_t vActive, vBlank, vSyncOffset, vSyncWidth;  // lines of one field when interlaced
  bool interlaced;
  Polarity hSync, vSync;
};

struct EdidFacts {
  std::string name;  // file name without .bin
  bool decoded;      // false: the decoder failed on this EDID, nothing else is known
  bool checksumValid;
  bool ctaRevision3WithAudio;  // block 1 is a CTA-861 rev. 3 extension with an audio data block
  std::vector<ExpectedTiming> timings;
};

std::string EdidLibraryFolder();
// The facts of every EDID of the library, in file name order; an unreadable or malformed facts
// file fails the calling test.
const std::vector<EdidFacts>& AllEdidFacts();
// The bytes of one EDID of the library (base block and extensions); empty when absent.
std::vector<uint8_t> ReadLibraryEdid(const std::string& name);

}  // namespace gop_test
