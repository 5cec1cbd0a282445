// The display side's own reading of an EDID: what a display that carries these bytes says it
// can show. Displays use it to decide whether they accept the video they receive; it is written
// from EDID 1.3/1.4 (VESA E-EDID) and CTA-861, independently of any source-side parser.
//
// A display does not validate its own EDID: a wrong checksum or header changes nothing about
// what the display's electronics accept, so the reader takes the bytes as they are and reads
// whatever fields lie inside the given size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/hw/display.h"

namespace vhw {

// A complete video timing as a display sees it on the wire. Vertical values are frame lines
// (both fields of an interlaced frame together), as in VideoSignal.
struct TimingInfo {
  uint32_t pixelClockKhz;
  uint32_t hActive, hTotal, hSyncStart, hSyncEnd;
  uint32_t vActive, vTotal, vSyncStart, vSyncEnd;
  bool interlaced;
};

// A timing known only by its size and refresh rate (standard timings, CTA video codes that the
// table below lacks).
struct SizeAndRate {
  uint32_t width, height, refreshHz;
};

// Range limits descriptor (tag 0xFD), with the EDID 1.4 offset flags applied.
struct RangeLimits {
  bool present;
  uint32_t minVerticalHz, maxVerticalHz;
  uint32_t minHorizontalKhz, maxHorizontalKhz;
  uint32_t maxPixelClockKhz;  // 0 when not given
};

struct EdidInfo {
  static constexpr uint32_t kMaxDetailed = 16;
  static constexpr uint32_t kMaxSized = 48;

  bool valid;  // at least a base block was given
  uint8_t version, revision;
  bool digital;
  uint32_t bitsPerColour;  // EDID 1.4 digital colour depth; 0 when undefined
  uint32_t extensionCount;

  TimingInfo detailed[kMaxDetailed];  // base block first, then CTA extension descriptors
  uint32_t detailedCount;

  // Established timings (bytes 35-37), standard timings (bytes 38-53 and 0xFA descriptors) and
  // CTA short video descriptors, each as the full timing where the display's tables know it.
  TimingInfo listed[kMaxSized];
  uint32_t listedCount;
  SizeAndRate sized[kMaxSized];  // known only by size and rate
  uint32_t sizedCount;

  RangeLimits range;

  bool cta;       // a CTA-861 extension block is present
  bool ctaAudio;  // it carries an audio data block
  bool hdmiVsdb;  // HDMI vendor-specific data block (IEEE OUI 00-0C-03)
  bool deepColour30, deepColour36, deepColour48;
  uint32_t maxTmdsKhz;  // from the HDMI VSDB; 0 when not given
};

// Reads `size` bytes of EDID (base block and any extension blocks). Returns info.valid false
// when fewer than 128 bytes are given.
EdidInfo ReadEdidInfo(const uint8_t* edid, size_t size);

// Decodes an 18-byte detailed timing descriptor (EDID 1.4 section 3.10.2). Returns false for a
// display descriptor (pixel clock 0).
bool DecodeDetailedDescriptor(const uint8_t* d, TimingInfo* out);

// The VESA DMT timing of this size and refresh rate, or null.
const TimingInfo* FindDmtTiming(uint32_t width, uint32_t height, uint32_t refreshHz);

// Every DMT timing the display side knows (used by displays without EDID that accept the common
// VESA timings).
const TimingInfo* DmtTimings(uint32_t* count);

// The timing the signal carries, in TimingInfo form.
TimingInfo TimingOf(const VideoSignal& video);

// Frame (or field, for interlaced video) refresh rate in millihertz.
uint64_t RefreshMilliHz(const TimingInfo& t);

// True when the two timings are the same one: equal active and total sizes, equal interlacing,
// and pixel clocks within the 0.5% tolerance of VESA DMT section 3.
bool SameTiming(const TimingInfo& a, const TimingInfo& b);

// Checks that the signal's timing is internally coherent (syncs inside the blanking, totals above
// the active sizes). Returns null when it is, else the reason.
const char* CheckTimingShape(const TimingInfo& t);

// Whether a display with this EDID shows this timing: one it lists (detailed, established,
// standard, CTA video codes) or one inside its range limits. Returns null when accepted, else
// the reason.
const char* CheckTimingAgainstEdid(const EdidInfo& edid, const TimingInfo& t);

// What a display decides about a timing it receives: a coherent shape, then its EDID's verdict,
// or, for a display without EDID, whether it is one of the VESA DMT timings.
const char* CheckReceivedTiming(const EdidInfo& edid, const TimingInfo& t);

}  // namespace vhw
