// Fuzz target: EDID bytes from a display, through reading them over the DDC pins, their
// validation, the HDMI test on the CTA-861 extension, the timing choice, the colour depth and the
// mode list, for every connector type.
//
// Input: the bytes a display's EDID EEPROM holds (base block and extensions), so the repository's
// EDID files are seeds as they stand. The EEPROM answers on the DDC pins of an I2C controller
// model (a register-level stand-in of tests/hw); the parsers then see the block as read, and a
// second time with its header and checksum mended, so that content the checksum would otherwise
// keep out still reaches them.
#include <string.h>

#include "discovery/cta_extension.h"
#include "discovery/edid_acquisition.h"
#include "discovery/edid_timing.h"
#include "discovery/mode_list.h"
#include "discovery/output_detection.h"
#include "firmware_services.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/hw/i2c_scripted_bus.h"

namespace {

constexpr uint8_t kDdcPin = 5;
constexpr size_t kEepromBytes = 256;  // what a one-byte register index reaches
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct Display {
  DisplayOutput output;
  PortConfig port;
  PanelConfig panel;
};

bool BlockValid(const uint8_t* block) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 128; i++) sum = static_cast<uint8_t>(sum + block[i]);
  return memcmp(block, kHeader, sizeof kHeader) == 0 && sum == 0;
}

// The HDMI test as CTA-861 section 7.5 defines the data block collection, walked within the
// first extension (bytes 128 to 255): an audio data block (tag 1) makes the display an HDMI sink.
bool HasAudioBlock(const uint8_t* eeprom) {
  if (eeprom[126] == 0 || eeprom[128] != 0x02 || eeprom[129] != 0x03) return false;
  size_t end = 128 + static_cast<size_t>(eeprom[130]);
  if (end > 256) end = 256;
  for (size_t at = 132; at < end; at += (eeprom[at] & 0x1F) + 1u) {
    if ((eeprom[at] >> 5) == 1) return true;
  }
  return false;
}

void MakeOutput(Display* d, UINT32 connector) {
  memset(d, 0, sizeof(*d));
  d->output.Signature = kDisplayOutputSignature;
  d->output.ConnectorType = connector;
  if (connector == kConnectorEdp) {
    d->output.Kind = OutputKindPanel;
    d->panel.BitsPerPixel = 24;
    d->panel.AuxChannel = 0x40;
    d->output.Config = &d->panel;
    d->output.ConfigSize = sizeof(d->panel);
  } else {
    d->output.Kind = OutputKindPort;
    d->output.Port = 1;
    d->port.DdcPin = kDdcPin;
    d->port.BitsPerPixel = 24;
    d->port.SinkLinkRate = 0x14;
    d->port.SinkLaneCaps = 0x84;
    d->output.Config = &d->port;
    d->output.ConfigSize = sizeof(d->port);
  }
}

// Reads the EEPROM the way HDMI and DVI detection does and holds the result against what the
// bytes say: a block is kept exactly when its header and checksum are right, and the HDMI test
// agrees with the data block collection.
void CheckDdcRead(const uint8_t* eeprom) {
  fakehw::FakeHardware hw;
  gPlatformInfo.RegisterBase = fakehw::kRegisterBase;
  i2ctest::ScriptedI2c bus(hw);
  bus.slaves[{kDdcPin, 0xA0}] = std::vector<uint8_t>(eeprom, eeprom + kEepromBytes);
  Display d;
  MakeOutput(&d, kConnectorHdmi);
  const EFI_STATUS status = ReadEdid(&d.output, &d.output.Edid, &d.output.EdidSize);
  const bool valid = BlockValid(eeprom);
  fuzz::Check((status == EFI_SUCCESS) == valid, "an EDID block is kept exactly when it is valid");
  if (status == EFI_SUCCESS) {
    fuzz::Check(d.output.EdidSize == 128 && d.output.EdidValid == 1, "a kept block is marked");
    fuzz::Check(memcmp(d.output.Edid, eeprom, 128) == 0, "the kept block is what was read");
  } else {
    fuzz::Check(status == EFI_DEVICE_ERROR, "a refused block gives device error");
    fuzz::Check(d.output.Edid == nullptr && d.output.EdidSize == 0 && d.output.EdidValid == 0,
                "a refused block leaves no EDID");
  }
  fuzz::Check(IsHdmiSink(&d.output) == HasAudioBlock(eeprom), "the HDMI test over the DDC pins");
  EdidBytes bytes = {eeprom, kEepromBytes};
  fuzz::Check(EdidHasAudioBlock(ReadEdidBytes, &bytes) == HasAudioBlock(eeprom),
              "the HDMI test over bytes");
  FreePool(d.output.Edid);  // into the fake hardware's pool, which handed it out
}

bool KnownDepth(UINT32 bits) {
  return bits == 18 || bits == 24 || bits == 30 || bits == 36 || bits == 42 || bits == 48;
}

void CheckModes(const OutputGroup& group) {
  fuzz::Check(group.ModeCount <= 7, "at most the display's size and six defaults");
  for (UINT32 i = 0; i < group.ModeCount; i++) {
    const ModeEntry& m = group.Modes[i];
    fuzz::Check(m.Width > 0 && m.Height > 0 && m.BitsPerPixel == 32, "modes have a size");
    fuzz::Check(ModeFitsStolenMemory(m.Width, m.Height), "modes fit stolen memory");
    for (UINT32 j = 0; j < i; j++) {
      fuzz::Check(group.Modes[j].Width != m.Width || group.Modes[j].Height != m.Height,
                  "no mode is listed twice");
    }
  }
}

// The parsers on one block hung on an output of each connector type, alone and cloned.
void CheckDecoding(const uint8_t* block, UINT32 edidValid) {
  static const UINT32 kConnectors[] = {kConnectorEdp, kConnectorHdmi, kConnectorDisplayPort,
                                       kConnectorDvi};
  Display displays[4];
  for (size_t i = 0; i < 4; i++) {
    Display& d = displays[i];
    MakeOutput(&d, kConnectors[i]);
    d.output.Edid = static_cast<UINT8*>(AllocateCopyPool(128, block));
    d.output.EdidSize = 128;
    d.output.EdidValid = edidValid;
    const UINT32 depth = ColourDepth(&d.output);
    fuzz::Check(KnownDepth(depth), "the colour depth is one of the EDID depths");
    if (kConnectors[i] == kConnectorHdmi || kConnectors[i] == kConnectorDvi) {
      fuzz::Check(depth != 18 && depth != 30, "TMDS outputs never run 18 or 30 bits");
    }
    if (IsPanelOutput(&d.output)) {
      d.panel.BitsPerPixel = depth;
    } else {
      d.port.BitsPerPixel = depth;
    }
    UINT32 width = 0, height = 0;
    const UINT32 limit = PixelClockLimit(&d.output);
    if (ChooseOutputTiming(&d.output, &width, &height) && width != 0) {
      fuzz::Check(d.output.Timing.PixelClockKhz > 0, "a chosen timing has a pixel clock");
    }
    (void)limit;
    OutputGroup single = {0, &d.output, nullptr, nullptr, 0};
    BuildModeList(&single);
    CheckModes(single);
    FreePool(single.Modes);
  }
  OutputGroup cloned = {1, &displays[0].output, &displays[1].output, nullptr, 0};
  BuildModeList(&cloned);
  CheckModes(cloned);
  FreePool(cloned.Modes);
  for (Display& d : displays) FreePool(d.output.Edid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An EEPROM reads 0xFF where nothing is stored.
  uint8_t eeprom[kEepromBytes];
  memset(eeprom, 0xFF, sizeof eeprom);
  memcpy(eeprom, data, size < sizeof eeprom ? size : sizeof eeprom);

  fuzz::DriverHost& host = fuzz::HostForInput();
  CheckDdcRead(eeprom);
  gFirmware.BootServices = host.BootServices();
  gPlatformInfo.StolenMemoryMb = 64;
  gClocks.BootCoreClockMhz = 540;
  CheckDecoding(eeprom, BlockValid(eeprom) ? 1 : 0);
  uint8_t mended[128];
  memcpy(mended, eeprom, sizeof mended);
  memcpy(mended, kHeader, sizeof kHeader);
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + mended[i]);
  mended[127] = static_cast<uint8_t>(0x100 - sum);
  CheckDecoding(mended, 1);
  host.CheckClean("edid");
  return 0;
}
