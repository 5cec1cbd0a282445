// A board: everything the host world needs to stand in for one machine. The graphics controller
// and chipset identities, the platform's video table (as content, turned into bytes by the
// encoder), the platform display policy, the displays on each port, the engine's faults and a
// timeline of events in virtual time.
//
// Boards come from JSON files (board_json.h, format in docs/boards.md) or are written in C++ by
// tests. Every record compares with ==, so that a board file can be checked against the built-in
// board it mirrors.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace board {

// ---- Identities ----------------------------------------------------------------------------

struct Identity {
  uint16_t vendorId = 0;  // graphics vendor, from the project's identity table
  uint16_t gpuDeviceId = 0;
  uint8_t gpuRevision = 0;
  uint16_t chipsetDeviceId = 0;  // LPC bridge 0:31.0
  uint8_t chipsetRevision = 0;
  uint32_t gpuClass = 0;     // 2, 3 or 4; 0 when the device ID is not a supported one
  uint32_t chipsetKind = 0;  // 1 to 6; 0 when unknown
  bool operator==(const Identity&) const = default;
};

// Chipset kinds 4 and 5 at revision 0 keep their south block behind the sideband bridge.
bool SouthBlockBehindBridge(const Identity& identity);

// ---- Video table content ---------------------------------------------------------------------

// Device type codes of a child device entry.
constexpr uint16_t kDeviceTypeHdmiDvi = 0x60D2;          // HDMI, DVI
constexpr uint16_t kDeviceTypeDualMode = 0x60D6;         // DisplayPort, HDMI (dual mode), DVI
constexpr uint16_t kDeviceTypeDisplayPort = 0x68C6;      // DisplayPort
constexpr uint16_t kDeviceTypeDvi = 0x68D2;              // DVI
constexpr uint16_t kDeviceTypeDisplayPortDvi = 0x68D6;   // DisplayPort, DVI
constexpr uint16_t kDeviceTypeIntegratedPanel = 0x78C6;  // entry 0; the type is not consulted

// Output slots (child entry handle) and the integrated panel's output code.
constexpr uint16_t kHandleSlot0 = 0x04;
constexpr uint16_t kHandleSlot1 = 0x40;
constexpr uint16_t kHandleSlot2 = 0x20;
constexpr uint16_t kHandleSlot3 = 0x10;
constexpr uint8_t kPanelOutputCode = 0x08;

// AUX channel codes of channels A to D.
constexpr uint8_t kAuxChannelA = 0x40;
constexpr uint8_t kAuxChannelB = 0x10;
constexpr uint8_t kAuxChannelC = 0x20;
constexpr uint8_t kAuxChannelD = 0x30;

// One 38-byte child device entry, field by field as the table holds it.
struct ChildDevice {
  uint16_t handle = 0;
  uint16_t deviceType = 0;        // 0 = empty entry
  uint8_t driveOverride = 0;      // byte 5: bit 6 present, bits 5:0 setting
  uint8_t altDriveOverride = 0;   // byte 6: same form
  uint8_t hdmiLevelShift = 0;     // byte 7
  uint8_t portCode = 0;           // byte 16
  uint8_t ddcPin = 0;             // byte 19
  uint8_t flags = 0;              // byte 23: bit 0 alternate route, 1 lane reversal, 3 boost
  uint8_t auxChannel = 0;         // byte 25
  uint8_t trainAtDetect = 0;      // byte 33
  uint8_t bufferBoostLevels = 0;  // byte 37: bits 3:0 DisplayPort/eDP, 7:4 HDMI/DVI
  bool operator==(const ChildDevice&) const = default;
};

constexpr uint8_t kChildFlagAltRoute = 0x01;
constexpr uint8_t kChildFlagLaneReversal = 0x02;
constexpr uint8_t kChildFlagBufferBoost = 0x08;

struct PresetLink {
  bool valid = false;
  uint8_t rateCode = 0;  // 0 = 1.62, 1 = 2.7, 2 = 5.4 Gbit/s
  uint8_t laneCode = 0;  // 0 = 1, 1 = 2, 2 = 4 lanes
  uint8_t preEmphasis = 0;
  uint8_t voltageSwing = 0;
  bool operator==(const PresetLink&) const = default;
};

// The integrated panel's entries in the panel blocks (12, 27, 40, 42, 43) at the panel index.
struct PanelTable {
  bool present = true;      // block 12 presence bits
  bool edidOverAux = true;  // block 40 byte 2 bit 6
  bool sscAllowed = false;  // block 40 u16 at 8, bit p
  // Power sequencing delays 0 to 6 in units of 100 us, except delay 4 (the power cycle value as
  // the table stores it: the driver keeps value / 1000 + 1).
  std::array<uint16_t, 7> powerDelays = {2000, 500, 500, 5000, 5000, 100, 100};
  uint32_t bitsPerPixel = 24;  // 18, 24, 30 or 36
  PresetLink presetLink;
  bool hpdPoll = false;        // block 27 u16 at 202, bit p
  uint8_t bufferTableRow = 0;  // block 27 u64 at 204, 4 bits at 4p
  // 18-byte detailed timing descriptor and 10-byte identity (EDID bytes 8 to 17). Empty: taken
  // from the panel display's EDID when it has one.
  std::vector<uint8_t> dtd;
  std::vector<uint8_t> pnpId;
  uint8_t backlightControl = 2;    // bits 1:0 of block 43 byte 1+6p
  bool backlightInverted = false;  // bit 2 of the same byte
  uint16_t backlightPwmHz = 200;
  uint8_t backlightLevel = 200;
  bool operator==(const PanelTable&) const = default;
};

struct Features {
  bool coreClockRaise = false;  // block 1 byte 1 bit 6
  bool hotPlug = true;          // block 1 byte 1 bit 7
  bool sscDirect = false;       // block 1 byte 4 bit 3
  bool sscDownstream = false;   // block 1 byte 4 bit 5
  bool operator==(const Features&) const = default;
};

struct Combination {
  uint8_t first = 0;  // output codes; 0 = none
  uint8_t second = 0;
  bool operator==(const Combination&) const = default;
};

struct BootMode {
  uint8_t valid = 1;  // block 51 data byte 0; 1 = the size is the mode on screen
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const BootMode&) const = default;
};

struct RawBlock {
  uint8_t id = 0;
  std::vector<uint8_t> data;
  bool operator==(const RawBlock&) const = default;
};

// Deliberate faults in the table's bytes, for tests of the driver's checks.
struct TableDamage {
  bool badSignature = false;          // signature bytes sum to 273
  std::optional<uint16_t> sizeField;  // header size field instead of the real size
  uint16_t truncateLastBlock = 0;     // last block announces this many bytes more than it has
  bool operator==(const TableDamage&) const = default;
};

constexpr uint32_t kPanelCount = 16;
constexpr uint32_t kMaxCombinations = 16;

struct VideoTable {
  // A table as a machine's platform hands it out, byte for byte (from a file); when set, it is
  // the table and the fields below are unused.
  std::vector<uint8_t> raw;
  std::string rawSource;  // the file it came from, for messages

  std::string signature = "VT06";  // four bytes summing to 272
  Features features;
  uint8_t panelIndex = 0;  // 0 to 15
  // Entry 0 describes how the integrated panel is wired, entries 1 to 7 the other outputs.
  std::array<ChildDevice, 8> children{};
  PanelTable panel;
  // Block 253; absent when not set (an empty list gives the block with a count of 0).
  std::optional<std::vector<Combination>> combinations;
  std::optional<BootMode> bootMode;   // block 51, absent when not set
  std::vector<uint8_t> omitBlocks;    // standard blocks left out (ids)
  std::vector<RawBlock> extraBlocks;  // appended after the standard blocks, in order
  TableDamage damage;
  bool operator==(const VideoTable&) const = default;
};

// ---- Platform display policy ------------------------------------------------------------------

enum class TableHandout : uint8_t {
  Table,  // GetVideoTable succeeds with the board's table
  Fails,  // GetVideoTable returns EFI_NOT_FOUND
  Null,   // GetVideoTable succeeds with a null table pointer
};

struct Policy {
  bool installed = true;
  uint32_t revision = 2;         // 1: no QueryDriveSetting
  uint32_t panelState = 1;       // 1 = the panel may be used
  bool panelStateFails = false;  // GetPanelState returns EFI_DEVICE_ERROR
  TableHandout tableHandout = TableHandout::Table;
  uint32_t driveSetting = 0;     // the flag QueryDriveSetting writes
  bool driveQueryFails = false;  // QueryDriveSetting returns EFI_UNSUPPORTED
  bool operator==(const Policy&) const = default;
};

// ---- Displays ----------------------------------------------------------------------------------

enum class DisplayKind : uint8_t {
  None,
  Hdmi,             // HDMI monitor on the DDC pins and TMDS
  Dvi,              // DVI monitor
  DisplayPort,      // DisplayPort monitor
  DpBranchAnalog,   // DisplayPort branch with an analog downstream port, no EDID
  DualModeAdaptor,  // dual-mode adaptor with an HDMI or DVI monitor behind it
  EdpPanel,         // integrated panel
};

// Sink-side AUX faults, each count used up one request at a time (kAlways never runs out).
struct AuxFaults {
  static constexpr uint32_t kAlways = 0xFFFFFFFF;
  uint32_t nativeDefers = 0;  // native requests answered DEFER
  uint32_t nativeNacks = 0;   // native requests answered NACK
  uint32_t i2cDefers = 0;     // I2C-over-AUX requests answered DEFER
  uint32_t i2cNacks = 0;      // I2C-over-AUX requests answered NACK
  uint32_t shortReads = 0;    // reads that carry fewer bytes than asked
  uint32_t longReads = 0;     // reads that carry more bytes than asked
  bool operator==(const AuxFaults&) const = default;
};

struct DisplayDesc {
  DisplayKind kind = DisplayKind::None;
  std::string name;           // shown in gopsim and messages; defaults to the kind
  std::string edidSource;     // where the EDID came from (library name or file), for messages
  std::vector<uint8_t> edid;  // base block and extensions; empty = no EDID
  bool hotPlug = true;        // hot-plug line driven while plugged

  // DisplayPort sinks (monitor, branch, adaptor in converter mode, panel).
  uint8_t dpcdRevision = 0x12;
  uint8_t maxLinkRate = 0x14;  // DPCD 0x001 code: 0x06, 0x0A, 0x14
  uint8_t maxLanes = 4;
  bool enhancedFraming = true;
  bool tps3 = true;
  bool downSpread = true;
  std::vector<uint8_t> failRates;     // link-rate codes at which clock recovery never locks
  std::vector<uint8_t> failLanes;     // lane counts at which clock recovery never locks
  uint8_t requiredSwing = 0;          // lowest voltage swing level that locks
  uint8_t requiredPreEmphasis = 0;    // lowest pre-emphasis level that equalises
  uint32_t loseAlignmentAfterUs = 0;  // 0 = keeps alignment once trained
  bool wiredReversed = false;         // lanes wired in reverse order on the board
  uint8_t sinkCount = 1;              // branch devices: DPCD 0x200
  AuxFaults auxFaults;

  // HDMI and DVI monitors: highest TMDS clock in kHz (0: from the EDID, else single link).
  uint32_t maxTmdsKhz = 0;

  // Dual-mode adaptor.
  uint8_t adaptorId = 0xA8;
  bool converterMode = true;         // offers converter mode (mode registers 0x40/0x41)
  uint32_t switchDelayUs = 30000;    // mode request to the mode in effect
  bool neverSwitches = false;        // fault: the mode never follows a request
  std::vector<DisplayDesc> monitor;  // the HDMI or DVI monitor behind the adaptor (one)

  // Integrated panel.
  uint8_t edpRevision = 0x03;
  bool fastLinkTraining = false;    // DPCD 0x003 bit 6: trains without the AUX handshake
  bool selfTest = true;             // DPCD 0x701 bit 4
  bool answersAux = true;           // false: the panel never answers
  uint32_t powerOnDelayUs = 90000;  // VDD on to AUX answers and sink present
  std::vector<uint8_t> nativeDtd;   // 18 bytes when the panel has no EDID

  bool operator==(const DisplayDesc&) const = default;
};

constexpr uint32_t kPortCount = 5;  // ports A to E

// What the display on a port should show once the timeline has played: gopsim checks each field
// that is set against what the hardware shows and fails the run when one is not met.
struct PortExpectation {
  std::optional<bool> lit;  // "picture" (true) or "dark" (false)
  std::string darkReason;   // when dark: the verdict's reason (one of kDarkReasons); empty: any
  std::optional<uint32_t> width, height;  // the size it shows
  std::string content;                    // what the picture is, as gopsim names it ("test card")
  std::optional<uint8_t> linkRate;        // DPCD rate code the port's link runs at
  std::optional<uint32_t> lanes;          // lanes the port's link runs on
  bool operator==(const PortExpectation&) const = default;
};

// The reasons a verdict gives for a dark display (gopsim's `verdict.reason`).
inline constexpr const char* kDarkReasons[] = {
    "not-driven",     "dropped-at-detection", "no-clock",         "pll-not-locked",
    "power-well-off", "panel-power-off",      "link-not-trained", "transcoder-not-running",
    "plane-off",      "signal-refused"};

struct PortDesc {
  uint8_t ddcPin = 0;  // the DDC pin pair wired to this port's connector; 0 = none
  std::optional<DisplayDesc> display;
  std::optional<PortExpectation> expect;
  bool operator==(const PortDesc&) const = default;
};

// ---- Earlier boot stage, engine faults, timeline ---------------------------------------------

// A display that an earlier boot stage left lit: the board programs the engine as that stage
// would have before the driver loads.
struct EarlierStage {
  uint32_t port = 0;
  uint32_t width = 1920;
  uint32_t height = 1080;
  bool operator==(const EarlierStage&) const = default;
};

// A persistent engine fault: every timed event of `kind` on the units of `unitMask` fails.
// Kinds: powerWell, fuseReady, pllLock, mailbox, sideband, auxBusy, auxCompletion, auxError, i2c,
// verticalBlank, transcoderStop, panelSequencer (docs/boards.md names their units).
struct EngineFault {
  std::string kind;
  uint32_t unitMask = 0xFFFFFFFF;
  bool operator==(const EngineFault&) const = default;
};

// Straps and scratch registers as the board's firmware leaves them at hand-over.
struct Straps {
  uint32_t fuses = 0;             // 0x45050: bit 0 valid, port and PLL fuse marks
  uint32_t portPresence = 0x7;    // 0xC2014: bit 2 port B, bit 1 port C, bit 0 port D
  uint32_t bufferSetScratch = 0;  // 0x4F074
  bool operator==(const Straps&) const = default;
};

enum class EventKind : uint8_t {
  Plug,        // `display` plugged into `port`
  Unplug,      // the display on `port` unplugged
  PanelState,  // the policy's panel state becomes `value`
  SetMode,     // gopsim: SetMode(`value`) on the console output
  Brightness,  // gopsim: SetLevel(`value`) on the panel's brightness protocol
  Stop,        // disconnect the graphics controller
  Unload,      // unload the driver image
  HandOver,    // an operating system's loader calls ExitBootServices (the last event)
};

struct TimelineEvent {
  uint64_t atUs = 0;  // virtual time after the controller was connected
  EventKind kind = EventKind::Plug;
  uint32_t port = 0;
  uint32_t value = 0;
  std::vector<DisplayDesc> display;  // for Plug: the display (one)
  bool operator==(const TimelineEvent&) const = default;
};

// ---- The board ---------------------------------------------------------------------------------

struct Board {
  std::string name;
  std::string description;  // one line
  Identity identity;
  uint8_t stolenSizeCode = 0x02;             // bits 15:8 of configuration word 0x50 (0x02 = 64 MiB)
  bool southBehindBridge = false;            // derived from the identity when loaded
  std::optional<uint32_t> coreClockControl;  // 0x46000 at hand-over; the engine's default if unset
  Straps straps;
  std::optional<EarlierStage> litByEarlierStage;
  VideoTable table;
  Policy policy;
  std::array<PortDesc, kPortCount> ports{};
  std::vector<EngineFault> faults;
  std::vector<TimelineEvent> timeline;
  // What a tool that wrote the board had to guess, one line each naming the field (the
  // simulation does not read them).
  std::vector<std::string> guesses;
  bool operator==(const Board&) const = default;
};

// Port letters and indices (A = 0 ... E = 4).
inline char PortLetter(uint32_t port) { return static_cast<char>('A' + port); }

}  // namespace board
