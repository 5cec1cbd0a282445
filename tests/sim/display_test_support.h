// Shared pieces of the display tests: a port whose wires the test sets by hand, AUX requests
// encoded as a DisplayPort source sends them, and small EDIDs built field by field.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/hw/display.h"

namespace vhw::test {

class FakePort : public PortSide {
 public:
  MainLinkState link{};
  PanelPowerState panel{};
  VirtualClock clock;
  std::vector<std::string> violations;

  MainLinkState MainLink() const override { return link; }
  PanelPowerState PanelPower() const override { return panel; }
  const VirtualClock& Clock() const override { return clock; }
  void ReportViolation(const char* what) override { violations.push_back(what); }

  void AdvanceUs(uint64_t us) { clock.AdvanceUs(us); }
  // A DisplayPort main link as a port drives it.
  void SendDp(LinkPattern pattern, uint32_t lanes, uint32_t linkKhz, uint8_t swing = 0,
              uint8_t pre = 0, bool enhancedFraming = true) {
    link = {};
    link.buffer = true;
    link.lanes = lanes;
    link.linkKhz = linkKhz;
    link.pattern = pattern;
    link.swing = swing;
    link.preEmphasis = pre;
    link.enhancedFraming = enhancedFraming;
  }
  void SendTmds() {
    link = {};
    link.buffer = true;
    link.tmds = true;
    link.lanes = 4;
    link.swing = 0xFF;
    link.preEmphasis = 0xFF;
  }
};

struct AuxReply {
  bool answered = false;
  uint8_t header = 0;
  std::vector<uint8_t> data;
};

// One request in the DisplayPort AUX encoding (DP 1.2 section 2.7.7): command nibble, 20-bit
// address, length - 1 unless address-only, write data.
inline AuxReply SendAux(Display& display, uint8_t command, uint32_t address, uint32_t length,
                        const std::vector<uint8_t>& data = {}, bool addressOnly = false) {
  std::vector<uint8_t> request = {(uint8_t)(command << 4 | ((address >> 16) & 0xF)),
                                  (uint8_t)(address >> 8), (uint8_t)address};
  if (!addressOnly) request.push_back((uint8_t)(length - 1));
  request.insert(request.end(), data.begin(), data.end());
  uint8_t reply[kAuxMessageMax] = {};
  uint32_t size = 0;
  AuxReply out;
  out.answered = display.Aux(request.data(), (uint32_t)request.size(), reply, &size);
  if (out.answered && size > 0) {
    EXPECT_LE(size, kAuxMessageMax);
    out.header = reply[0];
    out.data.assign(reply + 1, reply + size);
  }
  return out;
}

inline AuxReply DpcdRead(Display& d, uint32_t address, uint32_t length) {
  return SendAux(d, 0x9, address, length);
}
inline AuxReply DpcdWrite(Display& d, uint32_t address, const std::vector<uint8_t>& data) {
  return SendAux(d, 0x8, address, (uint32_t)data.size(), data);
}
inline uint8_t DpcdByte(Display& d, uint32_t address) {
  AuxReply r = DpcdRead(d, address, 1);
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.header, 0x00);
  return r.data.empty() ? 0xFF : r.data[0];
}

// Reads `length` bytes from `offset` of the I2C device at `address7` over I2C over AUX, the way a
// source reads EDID (DP 1.2 section 2.7.7.1.6.3): an offset write and 16-byte reads, all with the
// middle-of-transaction bit but the last. Returns false on any reply other than ACK.
inline bool AuxI2cRead(Display& d, uint8_t address7, uint8_t offset, uint32_t length,
                       std::vector<uint8_t>* out) {
  AuxReply w = SendAux(d, 0x4, address7, 1, {offset});
  if (!w.answered || w.header != 0) {
    SendAux(d, 0x0, address7, 0, {}, true);
    return false;
  }
  out->clear();
  while (out->size() < length) {
    uint32_t chunk = std::min<uint32_t>(16, length - (uint32_t)out->size());
    bool last = out->size() + chunk == length;
    AuxReply r = SendAux(d, last ? 0x1 : 0x5, address7, chunk);
    if (!r.answered || r.header != 0 || r.data.size() != chunk) {
      SendAux(d, 0x0, address7, 0, {}, true);
      return false;
    }
    out->insert(out->end(), r.data.begin(), r.data.end());
  }
  return true;
}

// Full link training as a DisplayPort source performs it (DP 1.2 section 3.5.1.2): clock recovery
// with pattern 1, then equalisation with pattern 2, each following the sink's adjust requests
// for up to five rounds; then training off and the idle pattern. True when the link is up.
inline bool TrainLink(Display& d, FakePort& port, uint8_t rate, uint32_t lanes, uint32_t linkKhz) {
  auto drive = [&](uint8_t swing, uint8_t pre) {
    port.link.swing = swing;
    port.link.preEmphasis = pre;
    DpcdWrite(d, 0x103, std::vector<uint8_t>(lanes, (uint8_t)(pre << 3 | swing)));
    port.AdvanceUs(100);
  };
  auto status = [&]() {
    AuxReply r = DpcdRead(d, 0x202, 2);
    return r.data.size() == 2 ? (uint16_t)(r.data[0] | r.data[1] << 8) : (uint16_t)0;
  };
  uint16_t crMask = lanes == 4 ? 0x1111 : lanes == 2 ? 0x11 : 0x1;
  uint16_t eqMask = lanes == 4 ? 0x7777 : lanes == 2 ? 0x77 : 0x7;
  DpcdWrite(d, 0x100, {rate, (uint8_t)(lanes | 0x80)});
  port.SendDp(LinkPattern::Tps1, lanes, linkKhz);
  DpcdWrite(d, 0x102, {0x21});
  uint8_t swing = 0, pre = 0;
  bool done = false;
  for (int i = 0; i < 5 && !done; ++i) {
    drive(swing, pre);
    done = (status() & crMask) == crMask;
    uint8_t adjust = DpcdByte(d, 0x206);
    swing = adjust & 3;
    pre = (adjust >> 2) & 3;
  }
  if (!done) return false;
  port.link.pattern = LinkPattern::Tps2;
  DpcdWrite(d, 0x102, {0x22});
  done = false;
  for (int i = 0; i < 5 && !done; ++i) {
    drive(swing, pre);
    done = (status() & eqMask) == eqMask && (DpcdByte(d, 0x204) & 1) != 0;
    uint8_t adjust = DpcdByte(d, 0x206);
    swing = adjust & 3;
    pre = (adjust >> 2) & 3;
  }
  if (!done) return false;
  DpcdWrite(d, 0x102, {0x00});
  port.link.pattern = LinkPattern::Idle;
  return d.LinkUp();
}

// Reads over a plain I2C bus (DDC): index write, repeated start, `length` bytes, stop.
inline bool DdcRead(I2cBus& bus, uint8_t address7, uint8_t offset, uint32_t length,
                    std::vector<uint8_t>* out, int segment = -1) {
  if (segment >= 0) {
    if (!bus.Start(0x30, false) || !bus.WriteByte((uint8_t)segment)) {
      bus.Stop();
      return false;
    }
  }
  if (!bus.Start(address7, false) || !bus.WriteByte(offset) || !bus.Start(address7, true)) {
    bus.Stop();
    return false;
  }
  out->clear();
  for (uint32_t i = 0; i < length; ++i) out->push_back(bus.ReadByte());
  bus.Stop();
  return true;
}

// A detailed timing descriptor (EDID 1.4 section 3.10.2) from wire values.
struct Dtd {
  uint32_t clockKhz, hActive, hBlank, hOffset, hWidth, vActive, vBlank, vOffset, vWidth;
  bool interlaced = false;
};

inline void PutDtd(uint8_t* d, const Dtd& t) {
  uint32_t c = t.clockKhz / 10;
  d[0] = c & 0xFF;
  d[1] = c >> 8;
  d[2] = t.hActive & 0xFF;
  d[3] = t.hBlank & 0xFF;
  d[4] = (uint8_t)((t.hActive >> 8) << 4 | (t.hBlank >> 8));
  d[5] = t.vActive & 0xFF;
  d[6] = t.vBlank & 0xFF;
  d[7] = (uint8_t)((t.vActive >> 8) << 4 | (t.vBlank >> 8));
  d[8] = t.hOffset & 0xFF;
  d[9] = t.hWidth & 0xFF;
  d[10] = (uint8_t)((t.vOffset & 0xF) << 4 | (t.vWidth & 0xF));
  d[11] = (uint8_t)((t.hOffset >> 8) << 6 | (t.hWidth >> 8) << 4 | (t.vOffset >> 4) << 2 |
                    (t.vWidth >> 4));
  d[17] = 0x1E | (t.interlaced ? 0x80 : 0);
}

inline void FixChecksum(std::vector<uint8_t>& edid, size_t block) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum += edid[block * 128 + i];
  edid[block * 128 + 127] = (uint8_t)(0x100 - sum);
}

constexpr Dtd k1080p60 = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5};

// A base block: header, EDID 1.4 digital 8 bits per colour, the given first descriptor, a range
// limits descriptor (56-76 Hz, 30-83 kHz, 170 MHz) unless `range` is false, no established or
// standard timings unless set afterwards.
inline std::vector<uint8_t> MakeEdid(const Dtd& first = k1080p60, bool range = true) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(header, header + 8, e.begin());
  e[18] = 1;
  e[19] = 4;
  e[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
  for (int i = 38; i < 54; ++i) e[i] = 0x01;
  PutDtd(&e[54], first);
  uint8_t* r = &e[72];
  if (range) {
    r[3] = 0xFD;
    r[5] = 56;
    r[6] = 76;
    r[7] = 30;
    r[8] = 83;
    r[9] = 17;
    r[10] = 0x01;
  } else {
    r[3] = 0x10;
  }
  e[93] = 0x10;
  e[111] = 0x10;
  FixChecksum(e, 0);
  return e;
}

// Appends a CTA-861 revision 3 extension with the given data blocks and no descriptors.
inline void AddCtaExtension(std::vector<uint8_t>& e, const std::vector<uint8_t>& dataBlocks) {
  e.resize(e.size() + 128, 0);
  size_t b = e.size() - 128;
  e[b] = 0x02;
  e[b + 1] = 0x03;
  e[b + 2] = (uint8_t)(4 + dataBlocks.size());
  std::copy(dataBlocks.begin(), dataBlocks.end(), e.begin() + (long)b + 4);
  e[126] = (uint8_t)(e.size() / 128 - 1);
  FixChecksum(e, 0);
  FixChecksum(e, e.size() / 128 - 1);
}

// The signal a source sends for a timing given as a descriptor.
inline VideoSignal SignalOf(const Dtd& t, uint32_t bitsPerPixel = 24) {
  VideoSignal v{};
  v.pixelClockKhz = t.clockKhz;
  v.hActive = t.hActive;
  v.hTotal = t.hActive + t.hBlank;
  v.hSyncStart = t.hActive + t.hOffset;
  v.hSyncEnd = v.hSyncStart + t.hWidth;
  v.vActive = t.vActive;
  v.vTotal = t.vActive + t.vBlank;
  v.vSyncStart = t.vActive + t.vOffset;
  v.vSyncEnd = v.vSyncStart + t.vWidth;
  v.hSyncPositive = v.vSyncPositive = true;
  v.bitsPerPixel = bitsPerPixel;
  return v;
}

}  // namespace vhw::test
