// gopsim's own reading of an EDID's structure, for the readable `gopsim edid`: the identity, every
// timing the EDID lists with its refresh rate and where it stands (detailed timing descriptors,
// established and standard timings, a CTA-861 extension's detailed timings and short video
// descriptors), the display descriptors, and every extension block with its checksum
// (EDID 1.4 sections 3.4-3.10, CTA-861-G sections 7.5 and 7.5.1). What the driver makes of the
// EDID comes from the driver's own functions (edid_facts.h); this says what the bytes hold, so a
// user can set the two side by side.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace gopsim {

using Json = nlohmann::ordered_json;

// {"version", "manufacturer", "product", "serial", "name", "digital"}.
Json EdidIdentity(const std::vector<uint8_t>& bytes);

// [{"source", "width", "height", "interlaced", "refresh_hz", "pixel_clock_khz"}, ...] in the order
// the EDID holds them. `source` says where: "detailed timing at byte 54", "established timing",
// "standard timing 3", "block 1 detailed timing at byte 18", "block 1 VIC 16". `pixel_clock_khz`
// is 0 where the EDID gives a timing by its name only.
Json EdidTimings(const std::vector<uint8_t>& bytes);

// [{"offset", "kind", "text"}, ...]: the base block's display descriptors (a name, range limits,
// a serial number, ...).
Json EdidDisplayDescriptors(const std::vector<uint8_t>& bytes);

// {"announced": byte 126, "present": blocks in the file after the base block, "blocks": [{"block",
// "tag", "kind", "revision", "checksum", "checksum_ok", "should_be", "contents"}, ...]}; a CTA-861
// block's contents name its data blocks ("audio", "video (12 VICs)", "HDMI vendor (max TMDS 300
// MHz)", ...), a block map's the blocks it lists.
Json EdidExtensions(const std::vector<uint8_t>& bytes);

// The refresh rate of a detailed timing descriptor in Hz (the field rate when interlaced).
double DescriptorRefreshHz(const uint8_t* descriptor);

// The name of an extension block's tag ("CTA-861", "block map", "DisplayID", ...).
const char* ExtensionKind(uint8_t tag);

}  // namespace gopsim
