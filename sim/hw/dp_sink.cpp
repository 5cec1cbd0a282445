/*
 * Models a DisplayPort sink as seen over its AUX channel and main link. An AUX request is parsed
 * and then served either as DPCD register access or, through an I2C bridge that keeps transactions
 * open between messages, as EDID reads; configured faults can defer, refuse, shorten or pad the
 * replies. Training has no events of its own: Evaluate compares the port's current output with the
 * registers the source wrote, and it runs on each answered request, register write and link query.
 * The const queries therefore update the training state too. Video is judged only once that state
 * says the link is up.
 */
#include "sim/hw/dp_sink.h"

namespace vhw {
namespace {

// DPCD registers (DP 1.2 section 2.9.3).
constexpr uint32_t kDpcdRevision = 0x000;
constexpr uint32_t kDpcdMaxLinkRate = 0x001;
constexpr uint32_t kDpcdMaxLaneCount = 0x002;
constexpr uint32_t kDpcdMaxDownspread = 0x003;
constexpr uint32_t kDpcdReceivePorts = 0x004;
constexpr uint32_t kDpcdDownstreamPresent = 0x005;
constexpr uint32_t kDpcdChannelCoding = 0x006;
constexpr uint32_t kDpcdDownstreamCount = 0x007;
constexpr uint32_t kDpcdReceivePort0Cap = 0x008;
constexpr uint32_t kDpcdTrainingInterval = 0x00E;
constexpr uint32_t kDpcdMstmCap = 0x021;
constexpr uint32_t kDpcdLinkRateSet = 0x100;
constexpr uint32_t kDpcdLaneCountSet = 0x101;
constexpr uint32_t kDpcdTrainingPatternSet = 0x102;
constexpr uint32_t kDpcdLane0Set = 0x103;
constexpr uint32_t kDpcdDownspreadCtrl = 0x107;
constexpr uint32_t kDpcdCodingSet = 0x108;
constexpr uint32_t kDpcdMstmCtrl = 0x111;
constexpr uint32_t kDpcdSinkCount = 0x200;
constexpr uint32_t kDpcdLane01Status = 0x202;
constexpr uint32_t kDpcdLane23Status = 0x203;
constexpr uint32_t kDpcdAlignStatus = 0x204;
constexpr uint32_t kDpcdSinkStatus = 0x205;
constexpr uint32_t kDpcdAdjust01 = 0x206;
constexpr uint32_t kDpcdAdjust23 = 0x207;
constexpr uint32_t kDpcdSetPower = 0x600;
// AUX addresses have 20 bits, so a burst that runs past the top wraps to address 0.
constexpr uint32_t kDpcdAddressMask = 0xFFFFF;

// The same bit is used in two registers: as the offer in 0x002 and as the source's choice in
// 0x101.
constexpr uint8_t kMaxLaneEnhancedFraming = 0x80;
constexpr uint8_t kMaxLaneTps3 = 0x40;
constexpr uint8_t kDownspreadSupported = 0x01;
constexpr uint8_t kNoAuxHandshake = 0x40;
constexpr uint8_t kCoding8b10b = 0x01;
constexpr uint8_t kLocalEdidPresent = 0x02;
constexpr uint8_t kLaneCountMask = 0x1F;
constexpr uint8_t kPatternMask = 0x03;
constexpr uint8_t kMstEnable = 0x01;
// The lane status bits fill one nibble; LaneStatus shifts them by 4 for the second lane of a
// register.
constexpr uint8_t kLaneCrDone = 0x1;
constexpr uint8_t kLaneEqDone = 0x2;
constexpr uint8_t kLaneSymbolLocked = 0x4;
constexpr uint8_t kInterlaneAlignDone = 0x01;
constexpr uint8_t kReceivePort0InSync = 0x01;
constexpr uint8_t kPowerD0 = 0x01;
constexpr uint8_t kPowerD3 = 0x02;
constexpr uint8_t kPowerD3AuxOn = 0x05;
constexpr uint8_t kUnknownDrive = 0xFF;
constexpr uint8_t kFillerByte = 0xEE;

// Spends one use of a fault. A count of 2 hits the next two calls and then stops, while kAlways is
// not counted down. Calling it has a side effect, so callers test their other conditions first.
bool UseFault(uint32_t* count) {
  if (*count == 0) return false;
  if (*count != AuxFaults::kAlways) --*count;
  return true;
}

bool LaneCountValid(uint32_t lanes) { return lanes == 1 || lanes == 2 || lanes == 4; }

// An unknown code maps to no bit, so the fault mask cannot match it; Carrier rejects such codes by
// their zero clock.
uint8_t FailRateBit(uint8_t code) {
  switch (code) {
    case kLinkRate162:
      return kFailAt162;
    case kLinkRate270:
      return kFailAt270;
    case kLinkRate540:
      return kFailAt540;
    default:
      return 0;
  }
}

}  // namespace

uint32_t LinkRateKhz(uint8_t code) {
  switch (code) {
    case kLinkRate162:
      return 162000;
    case kLinkRate270:
      return 270000;
    case kLinkRate540:
      return 540000;
    default:
      return 0;
  }
}

// ---- AUX encoding ------------------------------------------------------------------------------

bool ParseAuxRequest(const uint8_t* request, uint32_t size, AuxRequest* out) {
  if (request == nullptr || size < 3) return false;
  // Built in a local, so `out` stays untouched when the request is rejected.
  AuxRequest r{};
  r.command = request[0] >> 4;
  // The address is spread over 4 + 8 + 8 bits. The bytes 90 02 02 00 are command 9 at address
  // 0x00202, with a length of 1.
  r.address = (uint32_t)(request[0] & 0x0F) << 16 | (uint32_t)request[1] << 8 | request[2];
  if (r.Native() && (r.command & 0x2) != 0) return false;  // reserved native commands
  if (!r.Native() && (r.command & 0x3) == 0x3) return false;
  // Three bytes without a length are an address-only request, which exists for I2C alone: it
  // starts or ends a transaction without moving data.
  if (size == 3) {
    if (r.Native()) return false;
    r.addressOnly = true;
    *out = r;
    return true;
  }
  // The length byte holds one less than the count, so 0 means 1 byte and 15 means 16.
  r.length = request[3] + 1u;
  if (r.length > kAuxDataMax) return false;
  bool carriesData = !r.Read();
  if (carriesData && size != 4 + r.length) return false;
  if (!carriesData && size != 4) return false;
  // Points into the caller's buffer, so the parsed request is valid only as long as that buffer.
  r.data = carriesData ? request + 4 : nullptr;
  *out = r;
  return true;
}

// ---- I2C over AUX ------------------------------------------------------------------------------

void AuxI2cBridge::StopBus() {
  if (bus_ != nullptr) bus_->Stop();
  open_ = false;
}

void AuxI2cBridge::Reset() { StopBus(); }

// Carries out one I2C-over-AUX request and returns the reply size. `deliver` is how many bytes a
// read hands back, which may be fewer than requested; writes ignore it and use the request's own
// length.
uint32_t AuxI2cBridge::Serve(const AuxRequest& r, uint32_t deliver, uint8_t* reply) {
  uint8_t address = r.address & 0x7F;
  bool read = r.Read();
  bool mot = r.MiddleOfTransaction();
  reply[0] = kAuxReplyAck;
  if (r.StatusUpdate()) return 1;  // no write is ever left pending
  if (r.addressOnly && !mot) {
    if (open_) StopBus();
    return 1;
  }
  // A new start is sent only when something changes. For an EDID read, the offset write starts the
  // device, the first read starts it again for the other direction, and further reads carry on
  // without a start, so the device's position runs on from one 16-byte message to the next.
  if (!open_ || address != address_ || read != read_ || r.addressOnly) {
    // Without a bus the source sees the same NACK as from an address nobody answers.
    if (bus_ == nullptr || !bus_->Start(address, read)) {
      StopBus();
      reply[0] = kI2cReplyNack;
      return 1;
    }
    open_ = true;
    address_ = address;
    read_ = read;
  }
  if (r.addressOnly) return 1;
  if (read) {
    for (uint32_t i = 0; i < deliver; ++i) reply[1 + i] = bus_->ReadByte();
    // After a shortened reply the transaction stays open even on the last message, so that the
    // source can ask for the rest from where the device stopped.
    if (!mot && deliver == r.length) StopBus();
    return 1 + deliver;
  }
  for (uint32_t i = 0; i < r.length; ++i) {
    // A refused byte ends the transaction, so the next request has to start again. Bytes before it
    // have already reached the device.
    if (!bus_->WriteByte(r.data[i])) {
      StopBus();
      reply[0] = kI2cReplyNack;
      return 1;
    }
  }
  if (!mot) StopBus();
  return 1;
}

// ---- Sink --------------------------------------------------------------------------------------

DpSink::DpSink(const DpSinkConfig& config)
    : config_(config),
      edidInfo_(ReadEdidInfo(config.edid, config.edidSize)),
      eeprom_(config.edid, config.edidSize),
      segment_(&eeprom_),
      bridge_(&bus_) {
  // Swing is limited first because the room left for pre-emphasis depends on it: swing 2 with
  // pre-emphasis 3 becomes 2 and 1. AdjustRequest thus asks only for valid pairs.
  if (config_.requiredSwing > 3) config_.requiredSwing = 3;
  // Valid DisplayPort drive combinations keep swing + pre-emphasis at 3 or below.
  if (config_.requiredPreEmphasis > 3 - config_.requiredSwing) {
    config_.requiredPreEmphasis = 3 - config_.requiredSwing;
  }
  bus_.AddDevice(&eeprom_);
  // An 8-bit offset reaches 256 bytes, so only a longer EDID needs the segment pointer device.
  if (config.edidSize > 256) bus_.AddDevice(&segment_);
}

void DpSink::Attach(PortSide* port) {
  port_ = port;
  // Cleared here and not in ResetSink: the configured loss of alignment happens once per plug-in,
  // however often the link is trained again.
  alignmentLosses_ = 0;
  ResetSink();
  bridge_.Reset();
}

void DpSink::Detach() {
  ResetSink();
  bridge_.Reset();
  port_ = nullptr;
}

bool DpSink::HotPlugDetect() const { return port_ != nullptr && config_.hotPlug; }

uint64_t DpSink::NowNs() const { return port_ != nullptr ? port_->Clock().NowNs() : 0; }

void DpSink::Violation(const char* what) const {
  if (port_ != nullptr) port_->ReportViolation(what);
}

// Returns the registers the source writes to their power-on values. The remaining fault counts in
// config_ are not refilled, so they carry over a replug.
void DpSink::ResetSink() {
  linkRateSet_ = 0;
  laneCountSet_ = 0;
  trainingPatternSet_ = 0;
  for (uint8_t& lane : laneSet_) lane = 0;
  downspreadCtrl_ = 0;
  codingSet_ = 0;
  mstmCtrl_ = 0;
  powerState_ = kPowerD0;
  training_ = {};
  link_ = {};
}

// False means silence, which the source sees as a time-out; a refusal is still an answer and
// returns true with a NACK.
bool DpSink::Aux(const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                 uint32_t* replySize) {
  if (!AuxAnswers()) return false;
  // Comes before the request is served, so that status registers and lock times reflect the port's
  // output at this moment, under the registers as they stood before this request.
  Evaluate();
  AuxRequest r;
  if (!ParseAuxRequest(request, requestSize, &r)) {
    Violation("malformed AUX request");
    reply[0] = kAuxReplyNack;
    *replySize = 1;
    return true;
  }
  if (r.Native()) {
    if (!NativeAuxAnswers()) return false;
    return ServeNative(r, reply, replySize);
  }
  *replySize = ServeI2c(r, reply);
  return true;
}

// The number of bytes a read reply carries, with the short- and long-reply faults applied; the
// filler beyond the request goes to `extra`, kept within the AUX message size.
uint32_t DpSink::ReadLength(const AuxRequest& r, uint32_t* extra) {
  *extra = 0;
  uint32_t n = r.length;
  // The length test comes first so that a request too small to be shortened does not use up a
  // fault. A long reply is considered only when no short one applied.
  if (n > config_.faults.shortReadBytes && UseFault(&config_.faults.shortReads)) {
    n = config_.faults.shortReadBytes;
  } else if (UseFault(&config_.faults.longReads)) {
    *extra = config_.faults.longReadExtra;
    // A 16-byte read leaves room for 20 - 1 - 16 = 3 filler bytes.
    if (1 + n + *extra > kAuxMessageMax) *extra = kAuxMessageMax - 1 - n;
  }
  return n;
}

bool DpSink::ServeNative(const AuxRequest& r, uint8_t* reply, uint32_t* replySize) {
  *replySize = 1;
  // Faults are used up in order, before any register is touched: with two defers and one NACK set,
  // the first three requests fail and the fourth is served.
  if (UseFault(&config_.faults.nativeDefers)) {
    reply[0] = kAuxReplyDefer;
    return true;
  }
  if (UseFault(&config_.faults.nativeNacks)) {
    reply[0] = kAuxReplyNack;
    return true;
  }
  reply[0] = kAuxReplyAck;
  if (!r.Read()) {
    for (uint32_t i = 0; i < r.length; ++i) {
      // Each byte takes effect on its own, in address order, so a burst from 0x102 sets the
      // pattern and evaluates the link before the lane drive bytes arrive.
      WriteDpcd((r.address + i) & kDpcdAddressMask, r.data[i]);
    }
    return true;
  }
  uint32_t extra = 0;
  uint32_t n = ReadLength(r, &extra);
  for (uint32_t i = 0; i < n; ++i) reply[1 + i] = ReadDpcd((r.address + i) & kDpcdAddressMask);
  for (uint32_t i = 0; i < extra; ++i) reply[1 + n + i] = kFillerByte;
  *replySize = 1 + n + extra;
  return true;
}

uint32_t DpSink::ServeI2c(const AuxRequest& r, uint8_t* reply) {
  if (UseFault(&config_.faults.i2cDefers)) {
    // The AUX half of the reply acknowledges while the I2C half defers or refuses, which tells the
    // source that the message itself got through.
    reply[0] = kAuxReplyAck | kI2cReplyDefer;
    return 1;
  }
  if (UseFault(&config_.faults.i2cNacks)) {
    reply[0] = kAuxReplyAck | kI2cReplyNack;
    return 1;
  }
  // Only reads with data can be shortened or padded; other requests leave the read faults unspent.
  if (!r.Read() || r.addressOnly) return bridge_.Serve(r, 0, reply);
  uint32_t extra = 0;
  uint32_t n = ReadLength(r, &extra);
  uint32_t size = bridge_.Serve(r, n, reply);
  // A NACK stays one byte long; filler is added to a successful read only.
  if (reply[0] != kAuxReplyAck) return size;
  for (uint32_t i = 0; i < extra; ++i) reply[size + i] = kFillerByte;
  return size + extra;
}

// Reads a register without an AUX message, so it uses up no faults and works even when AUX does
// not answer.
uint8_t DpSink::PeekDpcd(uint32_t address) const {
  Evaluate();
  return ReadDpcd(address & kDpcdAddressMask);
}

// Most cases return state that Evaluate computed, so callers run Evaluate first.
uint8_t DpSink::ReadDpcd(uint32_t address) const {
  bool dp12 = config_.dpcdRevision >= 0x12;
  switch (address) {
    case kDpcdRevision:
      return config_.dpcdRevision;
    case kDpcdMaxLinkRate:
      return config_.maxLinkRate;
    case kDpcdMaxLaneCount:
      // Four lanes with enhanced framing and pattern 3 read as 0xC4. Pattern 3 is offered only
      // from revision 0x12 on, whatever the configuration says.
      return (config_.maxLanes & kLaneCountMask) |
             (config_.enhancedFraming ? kMaxLaneEnhancedFraming : 0) |
             (config_.tps3 && dp12 ? kMaxLaneTps3 : 0);
    case kDpcdMaxDownspread:
      return (config_.downspread ? kDownspreadSupported : 0) |
             (config_.noAuxHandshake ? kNoAuxHandshake : 0);
    case kDpcdReceivePorts:
      return 0;  // one receiver port
    case kDpcdDownstreamPresent:
      return DownstreamPortPresent();
    case kDpcdChannelCoding:
      return kCoding8b10b;
    case kDpcdDownstreamCount:
      return DownstreamPortCount();
    case kDpcdReceivePort0Cap:
      return HasEdid() ? kLocalEdidPresent : 0;
    case kDpcdTrainingInterval:
      return config_.trainingInterval;
    case kDpcdMstmCap:
      return 0;  // single-stream only
    case kDpcdLinkRateSet:
      return linkRateSet_;
    case kDpcdLaneCountSet:
      return laneCountSet_;
    case kDpcdTrainingPatternSet:
      return trainingPatternSet_;
    case kDpcdLane0Set:
    case kDpcdLane0Set + 1:
    case kDpcdLane0Set + 2:
    case kDpcdLane0Set + 3:
      return laneSet_[address - kDpcdLane0Set];
    case kDpcdDownspreadCtrl:
      return downspreadCtrl_;
    case kDpcdCodingSet:
      return codingSet_;
    case kDpcdMstmCtrl:
      return dp12 ? mstmCtrl_ : 0;
    case kDpcdSinkCount:
      return SinkCount() & 0x3F;
    case kDpcdLane01Status:
      return LaneStatus(0);
    case kDpcdLane23Status:
      return LaneStatus(2);
    case kDpcdAlignStatus:
      return training_.aligned ? kInterlaneAlignDone : 0;
    case kDpcdSinkStatus:
      // An idle pattern keeps the link up but does not count as being in sync; that takes pixels.
      return LinkUp() && link_.pattern == LinkPattern::Pixels ? kReceivePort0InSync : 0;
    case kDpcdAdjust01:
      return AdjustRequest(0);
    case kDpcdAdjust23:
      return AdjustRequest(2);
    case kDpcdSetPower:
      return powerState_;
    default: {
      uint8_t value = 0;
      return ReadExtraDpcd(address, &value) ? value : 0;  // reserved addresses read 0
    }
  }
}

// A breach is reported, but the value is stored and reads back as written. The consequence follows
// in Evaluate, where an unoffered rate, lane count or pattern keeps the link from training.
void DpSink::WriteDpcd(uint32_t address, uint8_t value) {
  bool dp12 = config_.dpcdRevision >= 0x12;
  switch (address) {
    case kDpcdLinkRateSet:
      if (LinkRateKhz(value) == 0 || value > config_.maxLinkRate) {
        Violation("DPCD 0x100: link rate the sink does not offer");
      }
      linkRateSet_ = value;
      break;
    case kDpcdLaneCountSet: {
      uint32_t lanes = value & kLaneCountMask;
      if (!LaneCountValid(lanes) || lanes > config_.maxLanes) {
        Violation("DPCD 0x101: lane count the sink does not offer");
      }
      if ((value & kMaxLaneEnhancedFraming) != 0 && !config_.enhancedFraming) {
        Violation("DPCD 0x101: enhanced framing the sink does not offer");
      }
      laneCountSet_ = value;
      break;
    }
    case kDpcdTrainingPatternSet:
      if ((value & kPatternMask) == 3 && !(config_.tps3 && dp12)) {
        Violation("DPCD 0x102: training pattern 3 the sink does not offer");
      }
      trainingPatternSet_ = value;
      break;
    case kDpcdLane0Set:
    case kDpcdLane0Set + 1:
    case kDpcdLane0Set + 2:
    case kDpcdLane0Set + 3:
      laneSet_[address - kDpcdLane0Set] = value;
      break;
    case kDpcdDownspreadCtrl:
      downspreadCtrl_ = value;
      break;
    case kDpcdCodingSet:
      codingSet_ = value;
      break;
    case kDpcdMstmCtrl:
      if (!dp12) break;
      if ((value & kMstEnable) != 0) Violation("DPCD 0x111: multi-stream on a single-stream sink");
      mstmCtrl_ = value;
      break;
    case kDpcdSetPower:
      powerState_ = value & 0x07;
      // Leaving D0 drops the training state, so the source must train again after waking the sink.
      if (powerState_ != kPowerD0) LoseLink();
      if (powerState_ != kPowerD0 && powerState_ != kPowerD3 &&
          !(dp12 && powerState_ == kPowerD3AuxOn)) {
        Violation("DPCD 0x600: reserved power state");
      }
      break;
    default:
      WriteExtraDpcd(address, value);  // writes elsewhere are acknowledged and dropped
      break;
  }
  Evaluate();
}

bool DpSink::ReadExtraDpcd(uint32_t, uint8_t*) const { return false; }
bool DpSink::WriteExtraDpcd(uint32_t, uint8_t) { return false; }

// ---- Link training -----------------------------------------------------------------------------

// Whether the main link carries symbols the sink can recover at all: the port sends at the rate
// and lane count written to DPCD 0x100/0x101, both of which the sink offers, in the right lane
// order, and the sink is powered.
bool DpSink::Carrier(const MainLinkState& link) const {
  uint32_t lanes = LaneCountSet();
  uint32_t khz = LinkRateKhz(linkRateSet_);
  if (powerState_ != kPowerD0 || !link.buffer || link.tmds) return false;
  if (link.pattern == LinkPattern::None) return false;
  if (!LaneCountValid(lanes) || lanes > config_.maxLanes || link.lanes != lanes) return false;
  // The register and the wires must agree exactly on the rate. Limits are compared as rate codes,
  // which rise with the rate.
  if (khz == 0 || linkRateSet_ > config_.maxLinkRate || link.linkKhz != khz) return false;
  if ((config_.failRates & FailRateBit(linkRateSet_)) != 0) return false;
  // The lane counts 1, 2 and 4 are single bits, so the count serves as its own mask: a value of 4
  // fails four-lane links only.
  if ((config_.failLaneCounts & lanes) != 0) return false;
  return link.laneReversal == config_.wiredReversed;
}

// Turns true once the condition has held for lockUs. Time runs from the first evaluation that saw
// it: with lockUs 100 and a first sighting at 5000 ns, it is true from 105000 ns. One evaluation
// that finds it false starts the wait over.
bool DpSink::Held(bool condition, bool* candidate, uint64_t* sinceNs) const {
  if (!condition) {
    *candidate = false;
    return false;
  }
  uint64_t now = NowNs();
  if (!*candidate) {
    *candidate = true;
    *sinceNs = now;
  }
  return now - *sinceNs >= (uint64_t)config_.lockUs * 1000;
}

void DpSink::LoseLink() const { training_ = {}; }

// Brings the training state up to date with what the port sends now and what DPCD 0x102 says.
void DpSink::Evaluate() const {
  // This snapshot is shared: LinkUp, Refusal and the sink status read link_ after evaluating.
  // Without a port it is all off, and Carrier fails.
  link_ = port_ != nullptr ? port_->MainLink() : MainLinkState{};
  Training& t = training_;
  if (!Carrier(link_)) {
    LoseLink();
    return;
  }
  // The unknown value 0xFF needs its own test, as it would otherwise pass as a level above any
  // requirement. Stronger drive than required is accepted.
  bool swingOk = link_.swing != kUnknownDrive && link_.swing >= config_.requiredSwing;
  bool preOk =
      link_.preEmphasis != kUnknownDrive && link_.preEmphasis >= config_.requiredPreEmphasis;
  uint8_t pattern = trainingPatternSet_ & kPatternMask;
  if (pattern == 1) {
    // Clock recovery (DP 1.2 section 3.5.1.2.2): a restart of training drops what came after.
    // The lock is gained on pattern 1 only; once gained, any symbols at the rate keep it (the
    // source switches its pattern before it tells the sink).
    t.eqDone = t.aligned = t.trained = false;
    // Makes the equalisation wait start from zero after a restart. Pre-emphasis plays no part in
    // clock recovery.
    t.eqCandidate = false;
    bool lockNow =
        Held(link_.pattern == LinkPattern::Tps1 && swingOk, &t.crCandidate, &t.crSinceNs);
    t.crLocked = lockNow || (t.crLocked && swingOk);
    return;
  }
  if (pattern == 2 || pattern == 3) {
    // Channel equalisation (section 3.5.1.2.3) keeps the clock only while the swing holds.
    t.trained = false;
    // The clock cannot be regained in this phase; the source has to return to pattern 1 and hold
    // it for the full lock time.
    if (!swingOk) t.crLocked = t.crCandidate = false;
    bool tps3Offered = config_.tps3 && config_.dpcdRevision >= 0x12;
    bool patternMatches = (pattern == 2 && link_.pattern == LinkPattern::Tps2) ||
                          (pattern == 3 && tps3Offered && link_.pattern == LinkPattern::Tps3);
    // Recomputed at each evaluation, so the port must keep sending the pattern until the source
    // has cleared DPCD 0x102. If the wires change first, the completed equalisation is lost.
    t.eqDone = Held(t.crLocked && patternMatches && preOk, &t.eqCandidate, &t.eqSinceNs);
    t.aligned = t.eqDone;
    return;
  }
  // Training off: the link is in use from the moment equalisation had completed.
  if (!swingOk || !preOk) {
    LoseLink();
    return;
  }
  // Sets the training time once, at the first evaluation after the pattern was cleared; the loss
  // of alignment below is timed from it.
  if (!t.trained && t.eqDone && t.aligned) {
    t.trained = true;
    t.trainedNs = NowNs();
  }
  if (t.trained && config_.loseAlignmentAfterUs != 0 && alignmentLosses_ == 0 &&
      NowNs() - t.trainedNs >= (uint64_t)config_.loseAlignmentAfterUs * 1000) {
    // With aligned cleared, the step above cannot mark the link trained again until a new
    // equalisation succeeds.
    t.aligned = t.trained = false;
    ++alignmentLosses_;
  }
}

uint8_t DpSink::LaneStatus(uint32_t firstLane) const {
  uint8_t lane = 0;
  if (training_.crLocked) lane |= kLaneCrDone;
  if (training_.eqDone) lane |= kLaneEqDone | kLaneSymbolLocked;
  uint32_t lanes = LaneCountSet();
  uint8_t status = 0;
  // Active lanes all report the same state and unused ones read 0. With two lanes fully trained,
  // 0x202 reads 0x77 and 0x203 reads 0; with one lane 0x202 reads 0x07.
  if (firstLane < lanes) status |= lane;
  if (firstLane + 1 < lanes) status |= lane << 4;
  return status;
}

// The sink asks for the drive levels it needs on every active lane.
uint8_t DpSink::AdjustRequest(uint32_t firstLane) const {
  // Swing takes bits 1:0 and pre-emphasis bits 3:2, so swing 2 with pre-emphasis 1 gives 6, or
  // 0x66 for two lanes. The request does not depend on what the port drives now.
  uint8_t lane = (config_.requiredSwing & 3) | (config_.requiredPreEmphasis & 3) << 2;
  uint32_t lanes = LaneCountSet();
  uint8_t request = 0;
  if (firstLane < lanes) request |= lane;
  if (firstLane + 1 < lanes) request |= lane << 4;
  return request;
}

bool DpSink::LinkUp() const {
  Evaluate();
  // A trained sink whose port still sends a training pattern is not up yet; the source must switch
  // to idle or pixels.
  bool sending = link_.pattern == LinkPattern::Idle || link_.pattern == LinkPattern::Pixels;
  return training_.trained && training_.aligned && sending;
}

// ---- Video -------------------------------------------------------------------------------------

bool DpSink::SupportsDepth(uint32_t bitsPerPixel) const {
  // 6 and 8 bits per colour are the DisplayPort baseline; more only as the EDID says.
  if (bitsPerPixel == 18 || bitsPerPixel == 24) return true;
  // An EDID with 10 bits per colour allows 30 bits per pixel but not 36.
  return edidInfo_.bitsPerColour * 3 >= bitsPerPixel && (bitsPerPixel == 30 || bitsPerPixel == 36);
}

// Returns the first reason against the video, or null when it is accepted. LinkUp has to come
// first, because it refreshes the link_ snapshot that the later tests read.
const char* DpSink::Refusal(const VideoSignal& video) const {
  if (!LinkUp()) return "DisplayPort link not trained";
  if (link_.pattern != LinkPattern::Pixels) return "link carries no pixel data";
  if ((mstmCtrl_ & kMstEnable) != 0) return "sink is in multi-stream mode";
  bool sinkFraming = (laneCountSet_ & kMaxLaneEnhancedFraming) != 0;
  if (link_.enhancedFraming != sinkFraming) return "enhanced framing differs from DPCD 0x101";
  // Each symbol carries 8 data bits. Four lanes at 270000 kHz take 8640000 kbit/s, enough for
  // 148500 kHz at 24 bits (3564000); one lane at 162000 kHz takes 1296000 and refuses it.
  uint64_t payloadKbps = (uint64_t)link_.lanes * link_.linkKhz * 8;
  if ((uint64_t)video.pixelClockKhz * video.bitsPerPixel > payloadKbps) {
    return "stream exceeds the link bandwidth";
  }
  if (!SupportsDepth(video.bitsPerPixel)) return "colour depth not supported";
  return CheckStream(video);
}

// The last check, left to subclasses to replace: a plain sink judges the timing by its EDID, a
// branch device by the monitor behind it.
const char* DpSink::CheckStream(const VideoSignal& video) const {
  return CheckReceivedTiming(edidInfo_, TimingOf(video));
}

bool DpSink::AcceptsVideo(const VideoSignal& video, const char** reason) const {
  const char* why = Refusal(video);
  // Written on success too, where it becomes null, so a caller does not keep an old reason.
  if (reason != nullptr) *reason = why;
  return why == nullptr;
}

}  // namespace vhw
