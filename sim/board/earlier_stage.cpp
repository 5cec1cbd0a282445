// The display code of an earlier boot stage, as the board runs it before the driver loads: it
// powers the engine, fills the graphics page table, lights one port at the display's preferred
// timing with a splash picture in the frame buffer and leaves everything running. Register
// offsets and values are this stage's own knowledge of the hardware, kept here.
#include "sim/board/earlier_stage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/board/board_world.h"

namespace board {
namespace {

// ---- Registers -------------------------------------------------------------------------------
constexpr uint32_t kDisplayControl = 0x46408;
constexpr uint32_t kDisplayControlInit = 1u << 4;
constexpr uint32_t kPowerWells = 0x45400;
constexpr uint32_t kFirstWellRequests = (1u << 29) | (1u << 1);
constexpr uint32_t kSecondWellRequest = 1u << 31;
// Indexed by port. The first and last ports share request bit 3, so powering one of them also
// powers the other's lanes.
constexpr uint32_t kPortWellRequest[kPortCount] = {1u << 3, 1u << 5, 1u << 7, 1u << 9, 1u << 3};
constexpr uint32_t kPowerRequest = 0x45008;
constexpr uint32_t kPowerRequestOn = 1u << 31;
constexpr uint32_t kCoreClock = 0x46000;
constexpr uint32_t kClockScratch = 0x4F018;
constexpr uint32_t kDisplayScratch = 0x4F060;
// Read as halves, the two values cover 0 to 0x1BD and 0x1BE to 0x37B, so the ranges adjoin without
// overlapping. Change them together.
constexpr uint32_t kPlaneSplit0 = 0x7027C, kPlaneSplit0Value = 0x01BD0000;
constexpr uint32_t kPlaneSplit1 = 0x7127C, kPlaneSplit1Value = 0x037B01BE;

constexpr uint32_t kPllEnable[4] = {0x46010, 0x46014, 0x46040, 0x46060};
constexpr uint32_t kPllOn = 1u << 31;
constexpr uint32_t kPllControl = 0x6C058;
// PLL 0 has no settings pair here, hence the 0. ProgramHdmiPll writes through this table and so
// must be given a PLL other than 0, which Pll() ensures for HDMI and DVI.
constexpr uint32_t kPllConfig[4] = {0, 0x6C040, 0x6C048, 0x6C050};
constexpr uint32_t kPortRouting = 0x6C05C;

constexpr uint32_t kBufferControl = 0x64000;  // + 0x100 * port
constexpr uint32_t kLinkControl = 0x64040;
constexpr uint32_t kPortStride = 0x100;
constexpr uint32_t kTranslation = 0x64E00;  // + 0x60 * port + 8 * entry
constexpr uint32_t kTranslationStride = 0x60;
constexpr uint32_t kBufferOn = 1u << 31;
constexpr uint32_t kBufferWideLanes = 1u << 4;
constexpr uint32_t kLinkOn = 1u << 31;
constexpr uint32_t kLinkEnhancedFraming = 1u << 18;
constexpr uint32_t kPatternTps1 = 0, kPatternTps2 = 1, kPatternPixels = 3;

constexpr uint32_t kTimingBase[4] = {0x60000, 0x61000, 0x62000, 0x6F000};
constexpr uint32_t kTranscoderConfig[4] = {0x70008, 0x71008, 0x72008, 0x7F008};
constexpr uint32_t kPanelTranscoder = 3;
constexpr uint32_t kClockSelect = 0x46140;  // + 4 * transcoder
constexpr uint32_t kPipeSource = 0x6001C;
constexpr uint32_t kPipeColour = 0x70030;
constexpr uint32_t kPlane = 0x70180;
constexpr uint32_t kPlaneWatermark = 0x70240;
constexpr uint32_t kScalerControl = 0x68180, kScalerPosition = 0x68170, kScalerSize = 0x68174;

constexpr uint32_t kPanelControl = 0xC7204;
constexpr uint32_t kPanelPowerOn = 1u << 0, kPanelResetOnFailure = 1u << 1;
constexpr uint32_t kPanelBacklightOn = 1u << 2;
constexpr uint32_t kPanelOffDelays = 0xC720C, kPanelDivisor = 0xC7210;
constexpr uint32_t kBacklightControl = 0x48250, kBacklightPwm = 0x48254;
constexpr uint32_t kSouthBacklightControl = 0xC8250, kSouthBacklightPwm = 0xC8254;
constexpr uint32_t kBacklightPwmOn = 1u << 31, kBacklightInverted = 1u << 29;
constexpr uint32_t kSouthControl0 = 0xC2000;
constexpr uint32_t kHotPlugControl = 0xC4030, kPanelHotPlugEnable = 1u << 28;

constexpr uint32_t kStolenBaseOffset = 0x5C;
constexpr uint32_t kStolenBaseMask = 0xFFF00000;
constexpr uint64_t kPageValid = 1;

// Buffer translation values this stage loads (first word, second word).
constexpr uint32_t kEdpEntries[10][2] = {{0x00000018, 0x000000A8}, {0x00004013, 0x000000A9},
                                         {0x00007011, 0x000000A2}, {0x00009010, 0x0000009C},
                                         {0x00000018, 0x000000A9}, {0x00006013, 0x000000A2},
                                         {0x00007011, 0x000000A6}, {0x00000018, 0x000000AB},
                                         {0x00007013, 0x0000009F}, {0x00000018, 0x000000DF}};
// Nine entries, numbered 0 to 8. Entry 9 of a port that is not a panel is the TMDS one below.
constexpr uint32_t kDpEntries[9][2] = {
    {0x00002016, 0x000000A0}, {0x00005012, 0x0000009B}, {0x00007011, 0x00000088},
    {0x00009010, 0x000000C7}, {0x00002016, 0x0000009B}, {0x00005012, 0x00000088},
    {0x00007011, 0x000000C7}, {0x00002016, 0x000000DF}, {0x00005012, 0x000000C7}};
constexpr uint32_t kTmdsEntry = 9;
constexpr uint32_t kTmdsEntryValue[2] = {0x00000018, 0x000000AC};

// Translation entry for a drive level (swing, pre-emphasis), 0xFF where none exists.
constexpr uint8_t kEntryForDrive[4][4] = {
    {0, 1, 2, 3}, {4, 5, 6, 0xFF}, {7, 8, 0xFF, 0xFF}, {9, 0xFF, 0xFF, 0xFF}};

// The output code of what is lit, as recorded in the display scratch register.
constexpr uint32_t kPanelCode = 0x08;

// DPCD registers used to train the link.
constexpr uint32_t kDpcdLinkRate = 0x100, kDpcdLaneCount = 0x101, kDpcdTrainingPattern = 0x102;
constexpr uint32_t kDpcdLaneSet = 0x103, kDpcdLaneStatus = 0x202, kDpcdPower = 0x600;
constexpr uint8_t kTrainingTps1 = 0x21, kTrainingTps2 = 0x22, kTrainingOff = 0x00;
constexpr uint8_t kLaneCrDone = 0x1, kLaneEqDone = 0x2, kLaneSymbolLocked = 0x4;
constexpr uint8_t kInterlaneAligned = 0x1;

// Vertical values are kept as the descriptor gives them, which for an interlaced mode means lines
// of one field; users double them. The two polarity flags count only when separateSync is set.
struct Timing {
  uint32_t pixelKhz, hActive, hBlank, hSyncOffset, hSyncWidth;
  uint32_t vActive, vBlank, vSyncOffset, vSyncWidth;
  bool interlaced, hPositive, vPositive, separateSync;
};

// Unpacks an 18-byte EDID detailed timing, whose clock is little-endian in units of 10 kHz. Bytes
// 02 3A give 0x3A02 = 14850, so 148500 kHz. For the width, 0x80 in byte 2 and 7 in the high half
// of byte 4 give 0x780 = 1920.
Timing DecodeDescriptor(const uint8_t* d) {
  Timing t{};
  t.pixelKhz = (d[0] | d[1] << 8) * 10u;
  t.hActive = d[2] | (d[4] >> 4) << 8;
  t.hBlank = d[3] | (d[4] & 0xF) << 8;
  t.vActive = d[5] | (d[7] >> 4) << 8;
  t.vBlank = d[6] | (d[7] & 0xF) << 8;
  // Byte 11 holds the top two bits of four sync values. The shifts place them just above the low
  // part: at bits 9:8 for the horizontal values, which have 8 low bits, and at bits 5:4 for the
  // vertical ones, which have 4.
  t.hSyncOffset = d[8] | (d[11] & 0xC0) << 2;
  t.hSyncWidth = d[9] | (d[11] & 0x30) << 4;
  t.vSyncOffset = (d[10] >> 4) | (d[11] & 0x0C) << 2;
  t.vSyncWidth = (d[10] & 0xF) | (d[11] & 0x03) << 4;
  t.interlaced = (d[17] & 0x80) != 0;
  t.separateSync = (d[17] & 0x18) == 0x18;
  t.hPositive = (d[17] & 0x02) != 0;
  t.vPositive = (d[17] & 0x04) != 0;
  return t;
}

// The low value is not masked, so it must fit in 16 bits or it would spill into the high half.
uint32_t Pair(uint32_t high, uint32_t low) { return high << 16 | low; }

// One attempt to light one port. It keeps references to the world and the stage description, so
// both must outlive it. ChooseTiming has to succeed first: Panel(), Tmds() and the steps built on
// them dereference desc_, which is null until then.
class Stage {
 public:
  Stage(BoardWorld& world, const EarlierStage& stage)
      : world_(world), engine_(world.Engine()), stage_(stage), port_(stage.port) {}

  bool Run();

 private:
  void Write(uint32_t offset, uint32_t value) { engine_.BootWrite(offset, value); }
  // Read and rewrite, so bits set by an earlier step stay set. Use Write where old bits must go.
  void Or(uint32_t offset, uint32_t bits) { Write(offset, engine_.PeekRegister(offset) | bits); }
  // Prints and returns nothing; callers pair it with false through the comma operator to report
  // and leave in one statement.
  void Fail(const char* what) const {
    std::fprintf(stderr, "earlier boot stage: port %c not lit: %s\n", PortLetter(port_), what);
  }

  bool ChooseTiming();
  void PowerEngine();
  void FillPageTable();
  void DrawSplash();
  void PowerPanel();
  void ProgramPll();
  void ProgramHdmiPll(uint32_t pll);
  void LoadTranslationEntries();
  void EnablePort(uint8_t entry, uint32_t pattern);
  bool TrainLink();
  bool Aux(uint32_t address, bool write, uint8_t* data, uint32_t length);
  void ProgramTranscoder();
  void ProgramPlane();
  void Backlight();
  uint32_t OutputCode() const;

  bool Panel() const { return desc_->kind == DisplayKind::EdpPanel; }
  bool Tmds() const { return desc_->kind == DisplayKind::Hdmi || desc_->kind == DisplayKind::Dvi; }
  uint32_t Transcoder() const { return Panel() ? kPanelTranscoder : 0; }
  // A panel shares PLL 0 with the core clock, and PowerEngine already starts that one. Other
  // displays get PLL 1, so their settings cannot disturb the core clock.
  uint32_t Pll() const { return Panel() ? 0 : 1; }

  BoardWorld& world_;
  vhw::Engine& engine_;
  const EarlierStage& stage_;
  uint32_t port_;
  BoardDisplay* display_ = nullptr;
  const DisplayDesc* desc_ = nullptr;
  Timing timing_{};
  uint8_t rateCode_ = 0;  // DPCD link-rate code
  uint32_t linkKhz_ = 0;
  uint32_t lanes_ = 0;
};

bool Stage::ChooseTiming() {
  display_ = world_.DisplayOn(port_);
  if (display_ == nullptr) return Fail("no display on the port"), false;
  desc_ = &display_->Desc();
  const std::vector<uint8_t>& edid =
      desc_->kind == DisplayKind::DualModeAdaptor ? desc_->monitor.at(0).edid : desc_->edid;
  // Later steps tell apart the panel, TMDS and the rest, and drive the rest as DisplayPort. These
  // two kinds fit none of those paths, so they must stop here.
  if (desc_->kind == DisplayKind::DualModeAdaptor || desc_->kind == DisplayKind::DpBranchAnalog) {
    return Fail("this stage lights panels, DisplayPort and HDMI/DVI monitors"), false;
  }
  // The first descriptor takes bytes 54 to 71, hence the 72. A zero pixel clock marks a descriptor
  // that is not a timing; the display's own 18-byte timing is then tried instead.
  if (edid.size() >= 72 && (edid[54] | edid[55]) != 0) {
    timing_ = DecodeDescriptor(&edid[54]);
  } else if (desc_->nativeDtd.size() == 18) {
    timing_ = DecodeDescriptor(desc_->nativeDtd.data());
  } else {
    return Fail("the display names no detailed timing"), false;
  }
  rateCode_ = desc_->maxLinkRate;
  // The DPCD code counts steps of 27000 kHz: 0x14 is 20 steps, 540000, and 0x0A is 10 steps,
  // 270000. Any other code is run as 162000.
  linkKhz_ = rateCode_ == 0x14 ? 540000 : rateCode_ == 0x0A ? 270000 : 162000;
  lanes_ = desc_->maxLanes;
  return true;
}

// Power comes before clocks: the wells are requested first, then PLL 0 is configured and only then
// enabled. The remaining steps of Run build on this state.
void Stage::PowerEngine() {
  Or(kDisplayControl, kDisplayControlInit);
  Or(kPowerWells, kFirstWellRequests | kSecondWellRequest | kPortWellRequest[port_]);
  Or(kPowerRequest, kPowerRequestOn);
  // Display PLL 0 runs the core clock; its control field (bits 3:0) is "use settings" with the
  // panel's link-rate code, or code 2 when no panel uses it.
  const uint32_t code = Panel() ? (linkKhz_ == 270000 ? 1 : linkKhz_ == 162000 ? 2 : 0) : 2;
  // Clears PLL 0's four low bits and leaves the other PLLs' fields alone. A 270000 kHz panel has
  // code 1, so the field becomes 1 << 1 | 1 = 3.
  Write(kPllControl, (engine_.PeekRegister(kPllControl) & ~0xFu) | code << 1 | 1);
  Or(kPllEnable[0], kPllOn);
  Write(kClockScratch, engine_.PeekRegister(kCoreClock));
  Write(kPlaneSplit0, kPlaneSplit0Value);
  Write(kPlaneSplit1, kPlaneSplit1Value);
  engine_.BootSettle();
}

// Maps graphics page k to page k of stolen memory, so graphics address 0 is the first byte
// DrawSplash writes and the address ProgramPlane scans from. A megabyte is 256 pages of 4 KB; 32
// MB fills 8192 entries. The sum is done in 64 bits so that it cannot wrap.
void Stage::FillPageTable() {
  const uint32_t base = engine_.PeekConfig(0, 2, 0, kStolenBaseOffset, 4) & kStolenBaseMask;
  const uint32_t pages = StolenMegabytes(world_.Description().stolenSizeCode) * 256;
  for (uint32_t k = 0; k < pages; k++) {
    engine_.BootWritePageTable(k, (static_cast<uint64_t>(base) + 4096ull * k) | kPageValid);
  }
}

// A splash of the stage's own: a dark field with a light frame and a band of colour in the middle.
void Stage::DrawSplash() {
  const uint32_t w = stage_.width, h = stage_.height;
  // Lines are padded to 64 bytes, and ProgramPlane must arrive at the same stride. For width 1366,
  // 5464 bytes round up to 86 blocks, which is 1376 pixels here and the value 86 in the plane's
  // stride register.
  const uint32_t stride = (w * 4 + 63) / 64 * 16;  // pixels per line
  auto* fb = reinterpret_cast<uint32_t*>(world_.StolenMemory());
  // A picture larger than stolen memory is not drawn at all; the port is still lit, showing
  // whatever the memory holds.
  if (static_cast<uint64_t>(stride) * h * 4 > world_.StolenBytes()) return;
  static const uint32_t kBand[] = {0xE04040, 0x40C040, 0x4060E0, 0xE0E040};
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint32_t c = 0x101828;
      if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) c = 0xC0C0C0;
      if (y >= h * 2 / 5 && y < h * 3 / 5) c = kBand[x * 4 / w];
      fb[static_cast<size_t>(y) * stride + x] = c;
    }
  }
}

// Has to come before TrainLink, whose AUX requests a panel without power would not answer. The
// delays and divisor are written ahead of the power bit so that they are in place when the power
// sequence starts.
void Stage::PowerPanel() {
  const PanelTable& panel = world_.Description().table.panel;
  Or(kHotPlugControl, kPanelHotPlugEnable);
  Write(kPanelOffDelays, static_cast<uint32_t>(panel.powerDelays[3] & 0x1FFF) << 16);
  // The low byte is the delay divided by 1000, plus one: 5000 gives 6, and a delay of 0 still
  // gives 1.
  Write(kPanelDivisor, ((24u * 100 / 2 - 1) << 8) | ((panel.powerDelays[4] / 1000 + 1) & 0xFF));
  Write(kPanelControl, kPanelPowerOn | kPanelResetOnFailure);
  engine_.BootSettle();
  // The panel answers once its own power-on delay has passed.
  world_.Clock().AdvanceUs(desc_->powerOnDelayUs + 1000);
}

// For a panel only the routing is left to do, since PowerEngine has started PLL 0. For other
// displays the settings are written before the PLL is enabled.
void Stage::ProgramPll() {
  const uint32_t pll = Pll();
  if (pll != 0) {
    // Each PLL owns six bits of the control register, so PLL 1 uses bits 11:6. Bit 5 of the field
    // selects HDMI mode; otherwise bits 3:1 carry the same link-rate codes that PowerEngine uses.
    const uint32_t shift = 6 * pll;
    uint32_t field = 1;  // use these settings
    if (Tmds()) {
      field |= 1u << 5;
      ProgramHdmiPll(pll);
    } else {
      field |= (linkKhz_ == 270000 ? 1u : linkKhz_ == 162000 ? 2u : 0u) << 1;
    }
    Write(kPllControl, (engine_.PeekRegister(kPllControl) & ~(0x3Fu << shift)) | field << shift);
    Or(kPllEnable[pll], kPllOn);
  }
  // Route the PLL to the port and let its clock run.
  uint32_t routing = engine_.PeekRegister(kPortRouting);
  // Clears the port's three routing bits and its clock-off bit at 15 + port. The new field is a
  // "use this" bit with the PLL number above it: port 1 on PLL 1 gives 3 << 3 = 0x18.
  routing &= ~(7u << (3 * port_)) & ~(1u << (15 + port_));
  routing |= (1u | pll << 1) << (3 * port_);
  Write(kPortRouting, routing);
  engine_.BootSettle();
}

// HDMI mode: DCO at a divider d of the TMDS clock x 5, within a centre band, split into P Q K.
void Stage::ProgramHdmiPll(uint32_t pll) {
  static const uint32_t kEven[] = {4,  6,  8,  10, 12, 14, 16, 18, 20, 24, 28, 30,
                                   32, 36, 40, 42, 44, 48, 52, 54, 56, 60, 64, 66,
                                   68, 70, 72, 76, 78, 80, 84, 88, 90, 92, 96, 98};
  static const uint64_t kCentres[] = {8400000000ull, 9000000000ull, 9600000000ull};
  static const uint32_t kCentreCode[] = {3, 1, 0};
  // Five times the TMDS clock, in Hz: 148500 kHz gives 742.5 MHz. Divider 12 then puts the DCO at
  // 8.91 GHz, 1 % under the 9.0 GHz centre, and no other pair of divider and centre passes the
  // limits.
  const uint64_t afe = static_cast<uint64_t>(timing_.pixelKhz) * 5000;
  uint32_t best = 0, bestCentre = 0;
  uint64_t bestDeviation = 600;
  for (uint32_t c = 0; c < 3; c++) {
    for (uint32_t d : kEven) {
      const uint64_t dco = d * afe;
      const uint64_t f = kCentres[c];
      const bool above = dco > f;
      // Deviation is in hundredths of a percent. The DCO may lie less than 1 % above a centre but
      // up to nearly 6 % below it; on a tie the later candidate wins.
      const uint64_t deviation = (above ? dco - f : f - dco) * 10000 / f;
      if ((above ? deviation < 100 : deviation < 600) && deviation <= bestDeviation) {
        bestDeviation = deviation;
        best = d;
        bestCentre = c;
      }
    }
  }
  if (best == 0) return;
  // Splits the divider so that P * Q * K equals it. Multiples of 4 from 8 up use 2, best / 4, 2,
  // so 12 becomes 2 * 3 * 2. Halves of 2, 3 or 5 go to K, so 10 becomes 2 * 1 * 5. Otherwise P
  // takes a factor 3 or 7: 42 is 3 * 7 * 2 and 70 is 7 * 5 * 2.
  uint32_t p = 2, q = best / 4, k = 2;
  if (best / 2 == 2 || best / 2 == 3 || best / 2 == 5) {
    q = 1;
    k = best / 2;
  } else if (best % 4 != 0) {
    p = (best / 2) % 3 == 0 ? 3 : 7;
    q = best / (2 * p);
  }
  // Both tables are indexed by the divider itself. Zeros fill the values the split above never
  // yields, but for K = 5 the 0 is a real code.
  static const uint32_t kPCode[8] = {0, 0, 1, 2, 0, 0, 0, 4};
  static const uint32_t kKCode[6] = {0, 3, 1, 2, 0, 0};
  const uint64_t dco = best * afe;
  // The DCO is expressed as a multiple of 24 MHz with a 15-bit fraction. 8.91 GHz is 371.25 times,
  // so the integer is 371 and the fraction 0.25 * 32768 = 8192.
  const uint32_t integer = static_cast<uint32_t>(dco / 24000000);
  const uint32_t fraction = static_cast<uint32_t>(((dco % 24000000) << 15) / 24000000);
  Write(kPllConfig[pll], 1u << 31 | fraction << 9 | integer);
  // Bit 7 turns the Q divider on and stays clear when Q is 1. For 148500 kHz, with P Q K = 2 3 2
  // and the middle centre, the word is 0x3A5.
  Write(kPllConfig[pll] + 4,
        q << 8 | (q > 1 ? 1u << 7 : 0) | kKCode[k] << 5 | kPCode[p] << 2 | kCentreCode[bestCentre]);
}

// Must run before EnablePort, which selects one of these entries by number. An entry is two words,
// 8 bytes. TMDS loads just the one it uses; DisplayPort and panels load their whole set because
// training may move between entries.
void Stage::LoadTranslationEntries() {
  const uint32_t base = kTranslation + kTranslationStride * port_;
  if (Tmds()) {
    Write(base + 8 * kTmdsEntry, kTmdsEntryValue[0]);
    Write(base + 8 * kTmdsEntry + 4, kTmdsEntryValue[1]);
    return;
  }
  const uint32_t count = Panel() ? 10 : 9;
  for (uint32_t e = 0; e < count; e++) {
    Write(base + 8 * e, Panel() ? kEdpEntries[e][0] : kDpEntries[e][0]);
    Write(base + 8 * e + 4, Panel() ? kEdpEntries[e][1] : kDpEntries[e][1]);
  }
}

// TrainLink calls this again on each attempt to change the drive entry or the pattern, so it
// writes complete values instead of adding bits. The link control, which TMDS does not use, is set
// before the buffer is turned on.
void Stage::EnablePort(uint8_t entry, uint32_t pattern) {
  uint32_t buffer = kBufferOn | static_cast<uint32_t>(entry) << 24;
  if (!Tmds()) buffer |= (lanes_ - 1) << 1;
  if (port_ == 0 && lanes_ == 4) buffer |= kBufferWideLanes;
  if (!Tmds()) {
    Write(kLinkControl + kPortStride * port_,
          kLinkOn | (desc_->enhancedFraming ? kLinkEnhancedFraming : 0) | pattern << 8);
  }
  Write(kBufferControl + kPortStride * port_, buffer);
}

// Sends one native AUX transfer: command and top address bits, two address bytes, then length
// minus one. Reading 6 bytes at 0x202 sends 90 02 02 05. The request buffer leaves room for 16
// data bytes, so length must be 1 to 16. Returns false if the transfer itself fails or eight
// replies in a row are not an acknowledgement.
bool Stage::Aux(uint32_t address, bool write, uint8_t* data, uint32_t length) {
  uint8_t request[20] = {static_cast<uint8_t>((write ? 0x80 : 0x90) | (address >> 16)),
                         static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                         static_cast<uint8_t>(length - 1)};
  if (write) std::memcpy(request + 4, data, length);
  uint8_t reply[20] = {};
  uint32_t replySize = 0;
  for (int attempt = 0; attempt < 8; attempt++) {
    if (!display_->Display()->Aux(request, write ? 4 + length : 4, reply, &replySize)) return false;
    if ((reply[0] & 0x30) == 0) {
      // A short reply fills just part of data. TrainLink clears its status buffer first, so
      // missing bytes read as "not done".
      if (!write) std::memcpy(data, reply + 1, std::min(length, replySize - 1));
      return true;
    }
    world_.Clock().AdvanceUs(500);  // deferred: ask again a little later
  }
  return false;
}

// Clock recovery with pattern 1, then equalisation with pattern 2, raising the drive levels the
// sink asks for, as the DisplayPort standard's training sequence does.
bool Stage::TrainLink() {
  // The sink is woken before its link is configured. Bit 7 of the lane count announces enhanced
  // framing and has to agree with the framing bit EnablePort sets on the source side.
  uint8_t power = 1;
  uint8_t rate = rateCode_;
  uint8_t lanes = static_cast<uint8_t>(lanes_ | (desc_->enhancedFraming ? 0x80 : 0));
  if (!Aux(kDpcdPower, true, &power, 1) || !Aux(kDpcdLinkRate, true, &rate, 1) ||
      !Aux(kDpcdLaneCount, true, &lanes, 1)) {
    return Fail("the sink does not answer"), false;
  }
  // Both levels start at the lowest and carry over from clock recovery into equalisation, so the
  // second phase begins at what the first one needed.
  uint8_t swing = 0, preEmphasis = 0;
  const uint8_t patterns[2] = {kTrainingTps1, kTrainingTps2};
  const uint32_t portPatterns[2] = {kPatternTps1, kPatternTps2};
  for (int phase = 0; phase < 2; phase++) {
    bool done = false;
    for (int attempt = 0; attempt < 10 && !done; attempt++) {
      // Swing and pre-emphasis rise separately, so they can reach a pair with no entry, such as
      // swing 2 with pre-emphasis 2. That ends the phase as a failure.
      const uint8_t entry = kEntryForDrive[swing][preEmphasis];
      if (entry == 0xFF) break;
      EnablePort(entry, portPatterns[phase]);
      uint8_t pattern = patterns[phase];
      uint8_t set[4];
      // One byte per lane, with the same levels for the whole link: swing in bits 1:0 and
      // pre-emphasis in bits 4:3.
      std::fill(set, set + 4, static_cast<uint8_t>(swing | preEmphasis << 3));
      if (!Aux(kDpcdTrainingPattern, true, &pattern, 1) || !Aux(kDpcdLaneSet, true, set, lanes_)) {
        return Fail("the sink stopped answering"), false;
      }
      world_.Clock().AdvanceUs(phase == 0 ? 100 : 400);
      uint8_t status[6] = {};
      if (!Aux(kDpcdLaneStatus, false, status, 6)) return Fail("no lane status"), false;
      // Twice, so that the sink sees the pattern held between two looks.
      world_.Clock().AdvanceUs(100);
      if (!Aux(kDpcdLaneStatus, false, status, 6)) return Fail("no lane status"), false;
      const uint8_t want = phase == 0 ? kLaneCrDone : kLaneCrDone | kLaneEqDone | kLaneSymbolLocked;
      done = true;
      for (uint32_t lane = 0; lane < lanes_; lane++) {
        // A status byte covers two lanes, four bits each: lane 3 is the high half of status[1].
        // Equalisation also needs status[2], DPCD 0x204, to report the lanes aligned with each
        // other.
        done = done && ((status[lane / 2] >> (4 * (lane % 2))) & want) == want;
      }
      if (phase == 1) done = done && (status[2] & kInterlaneAligned);
      if (!done) {
        const uint8_t adjust = status[4];
        // The levels requested for lane 0 are applied to the whole link. Taking the maximum means
        // a level never falls during training.
        swing = std::max<uint8_t>(swing, adjust & 3);
        preEmphasis = std::max<uint8_t>(preEmphasis, (adjust >> 2) & 3);
      }
    }
    if (!done) return Fail("link training failed"), false;
  }
  uint8_t off = kTrainingOff;
  Aux(kDpcdTrainingPattern, true, &off, 1);
  // The port leaves the training pattern for pixels with the levels that passed, after the sink
  // has been told that training is over.
  EnablePort(kEntryForDrive[swing][preEmphasis], kPatternPixels);
  return true;
}

void Stage::ProgramTranscoder() {
  const Timing& t = timing_;
  const uint32_t tr = Transcoder();
  const uint32_t b = kTimingBase[tr];
  const uint32_t scale = t.interlaced ? 2 : 1;
  // The timing registers hold counts minus one. For 1920 active and 280 blank, h is 1919 and the
  // total 2199, so the first word is 0x0897077F. Interlaced field lines are doubled to frame
  // lines: 540 becomes 1079.
  const uint32_t h = t.hActive - 1, v = t.vActive * scale - 1;
  Write(b + 0x00, Pair(h + t.hBlank, h));
  Write(b + 0x04, Pair(h + t.hBlank, h));
  Write(b + 0x08, Pair(h + t.hSyncOffset + t.hSyncWidth, h + t.hSyncOffset));
  Write(b + 0x0C, Pair(v + t.vBlank * scale, v));
  Write(b + 0x10, Pair(v + t.vBlank * scale, v));
  Write(b + 0x14, Pair(v + (t.vSyncOffset + t.vSyncWidth) * scale, v + t.vSyncOffset * scale));
  // The second field's vertical sync is shifted by half a line, counted from the horizontal sync
  // start: 2007 - 1099 = 908 for 1920 active, 280 blank and a sync offset of 88.
  if (t.interlaced) Write(b + 0x28, (h + t.hSyncOffset) - ((h + t.hBlank) >> 1));
  if (!Tmds()) {
    // Ratios of pixel data to link capacity, and of pixel clock to link clock, as M over a fixed
    // N. At 148500 kHz on four lanes of 270000, 24 bits a pixel give 0.4125 * 0x800000 = 3460300,
    // and the clocks give 0.55 * 0x80000 = 288358.
    const uint64_t p = t.pixelKhz * 10ull, r = linkKhz_ * 10ull;
    Write(b + 0x30, 0x7E000000 | static_cast<uint32_t>(((24 * p) << 23) / (lanes_ * r) >> 3));
    Write(b + 0x34, 0x800000);
    Write(b + 0x40, static_cast<uint32_t>((p << 19) / r));
    Write(b + 0x44, 0x80000);
    Write(b + 0x410, 1u << 5 | 1);  // 8 bits per colour
  }
  const uint32_t mode = Tmds() ? (desc_->kind == DisplayKind::Hdmi ? 0 : 1) : 2;
  const uint32_t laneField = lanes_ == 4 ? 3 : lanes_ - 1;
  uint32_t function = 1u << 31 | mode << 24;
  if (port_ != 0) function |= port_ << 28;
  if (!Tmds()) function |= laneField << 1;
  if (t.separateSync) function |= (t.vPositive ? 1u << 17 : 0) | (t.hPositive ? 1u << 16 : 0);
  // The selector holds the port plus one, since 0 selects no port. The panel's transcoder has no
  // such selector.
  if (tr < kPanelTranscoder) Write(kClockSelect + 4 * tr, (port_ + 1) << 29);
  Write(b + 0x400, function);
  // The enable bit goes last, once timings, ratios and port selection are in place.
  Write(kTranscoderConfig[tr], 1u << 31 | (t.interlaced ? 1u << 21 : 0));
}

void Stage::ProgramPlane() {
  const uint32_t w = stage_.width, hgt = stage_.height;
  Write(kPipeSource, Pair(w - 1, hgt - 1));
  Write(kPipeColour, 0);
  const uint32_t activeV = timing_.vActive * (timing_.interlaced ? 2 : 1);
  // The scaler is used just when the splash size differs from the timing; it then stretches the
  // picture to the full active area.
  if (w != timing_.hActive || hgt != activeV) {
    Write(kScalerPosition, 0);
    Write(kScalerControl, 0x80800000 | 1u << 28);
    Write(kScalerSize, Pair(timing_.hActive, activeV));
  }
  Write(kPlaneWatermark, 1u << 31 | 2u << 14 | 32);
  Write(kPlane + 0x04, 0);
  Write(kPlane + 0x08, (w * 4 + 63) >> 6);
  // The plane takes height in the high half and width in the low half, the reverse of the pipe
  // source size above.
  Write(kPlane + 0x10, Pair(hgt - 1, w - 1));
  Write(kPlane + 0x00, 1u << 31 | 4u << 24);
  // The surface address goes last because on this hardware that write makes the plane's other
  // settings take effect.
  Write(kPlane + 0x1C, 0);
}

void Stage::Backlight() {
  const PanelTable& panel = world_.Description().table.panel;
  // A table frequency of 0 falls back to 200 Hz, which also avoids dividing by zero. The period
  // counts 24 MHz ticks in units of 128: 200 Hz gives 937, and level 128 of 255 then gives a duty
  // of 470.
  const uint32_t hz = panel.backlightPwmHz == 0 ? 200 : panel.backlightPwmHz;
  const uint32_t period = (24u * 1000000 / hz) >> 7;
  const uint32_t duty = (panel.backlightLevel * period / 255) & 0xFFFF;
  Write(kBacklightPwm, duty | period << 16);
  Write(kSouthBacklightPwm, duty | period << 16);
  Write(kBacklightControl, kBacklightPwmOn);
  Write(kSouthBacklightControl,
        kBacklightPwmOn | (panel.backlightInverted ? kBacklightInverted : 0));
  Or(kPanelControl, kPanelBacklightOn);
  Or(kSouthControl0, 1);
}

// The code of the table's output on this port: the panel's, or the handle of its child entry.
uint32_t Stage::OutputCode() const {
  if (Panel()) return kPanelCode;
  // Indexed by the table's port code. Several codes can name one port, as 1 and 7 both give port
  // 1, so the first matching child decides.
  static const uint8_t kPortOfCode[] = {0, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 4, 4};
  const VideoTable& table = world_.Description().table;
  // The search skips child 0 and unused children with device type 0. The size check has to precede
  // the lookup, as a port code may lie beyond the array. With no match the recorded code is 0.
  for (uint32_t i = 1; i < table.children.size(); i++) {
    const ChildDevice& c = table.children[i];
    if (c.deviceType != 0 && c.portCode < sizeof(kPortOfCode) && kPortOfCode[c.portCode] == port_) {
      return c.handle & 0xFF;
    }
  }
  return 0;
}

// The order matters: power, then memory, PLL and drive entries, then the link, and scan-out last.
// A failed training returns before the transcoder starts and before the scratch register names an
// output.
bool Stage::Run() {
  if (port_ >= kPortCount || !ChooseTiming()) return false;
  PowerEngine();
  FillPageTable();
  DrawSplash();
  if (Panel()) PowerPanel();
  ProgramPll();
  LoadTranslationEntries();
  if (Tmds()) {
    EnablePort(kTmdsEntry, 0);
  } else if (!TrainLink()) {
    return false;
  }
  ProgramTranscoder();
  ProgramPlane();
  if (Panel()) Backlight();
  Write(kDisplayScratch, OutputCode());
  engine_.BootSettle();
  return true;
}

}  // namespace

// The result of Run is dropped: after a failure the board carries on with whatever was programmed
// so far, and a message on stderr tells why.
void LightAsEarlierStage(BoardWorld& world, const EarlierStage& stage) {
  Stage(world, stage).Run();
}

}  // namespace board
