// Mode lists of a group: the display's own size when every output has an EDID timing, then the
// default modes that fit inside it; built-in timings for outputs without one; modes whose frame
// buffer would not fit the stolen memory are never offered.
#include "discovery/mode_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_services.h"
#include "gop/graphics_output_modes.h"
#include "tests/driver/driver_world.h"

namespace coretest {
namespace {

struct Size {
  uint32_t Width;
  uint32_t Height;
  bool operator==(const Size&) const = default;
};

// A base block with one detailed timing descriptor of the given size (reduced blanking) at a
// pixel clock every TMDS output accepts, or none.
std::vector<uint8_t> EdidWithTiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(header, header + 8, e.begin());
  e[18] = 1;
  e[19] = 3;
  e[20] = 0x80;  // digital input
  if (width != 0) {
    const uint32_t hBlank = 160, vBlank = 30;
    const uint32_t clock10k = (width + hBlank) * (height + vBlank) * 60 / 10000;
    uint8_t* d = &e[54];
    d[0] = static_cast<uint8_t>(clock10k);
    d[1] = static_cast<uint8_t>(clock10k >> 8);
    d[2] = static_cast<uint8_t>(width);
    d[3] = static_cast<uint8_t>(hBlank);
    d[4] = static_cast<uint8_t>(((width >> 8) << 4) | (hBlank >> 8));
    d[5] = static_cast<uint8_t>(height);
    d[6] = static_cast<uint8_t>(vBlank);
    d[7] = static_cast<uint8_t>(((height >> 8) << 4) | (vBlank >> 8));
    d[8] = 48;
    d[9] = 32;
    d[10] = 0x35;  // vertical offset 3, width 5
    d[17] = 0x1A;  // digital separate sync, h positive, v negative
  }
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + e[i]);
  e[127] = static_cast<uint8_t>(-sum);
  return e;
}

class ModeList : public DriverWorld {
 protected:
  void SetUp() override {
    DriverWorld::SetUp();
    NodeBytes end = EndOnly();
    ASSERT_EQ(StartWith(end.Path()), EFI_SUCCESS);
  }
  void TearDown() override {
    for (OutputGroup* group : groups_) {
      FreePool(group->Modes);
      FreePool(group);
    }
    for (DisplayOutput* output : outputs_) {
      FreePool(output->Edid);
      FreePool(output->Config);
      FreePool(output);
    }
    for (DisplayOutput*& output : gModeSet.ActiveOutput) output = nullptr;
    EXPECT_EQ(StopAll(), EFI_SUCCESS);
    DriverWorld::TearDown();
  }

  // An HDMI output; an empty EDID means none.
  DisplayOutput* Output(std::vector<uint8_t> edid, uint32_t slot = 1) {
    auto* output = static_cast<DisplayOutput*>(AllocateZeroPool(sizeof(DisplayOutput)));
    output->Signature = kDisplayOutputSignature;
    output->Kind = OutputKindPort;
    output->ConnectorType = kConnectorHdmi;
    output->Port = slot;
    output->HandleSlot = slot;
    output->ConfigSize = sizeof(PortConfig);
    output->Config = AllocateZeroPool(sizeof(PortConfig));
    if (!edid.empty()) {
      output->Edid = static_cast<UINT8*>(AllocateCopyPool(128, edid.data()));
      output->EdidSize = 128;
      output->EdidValid = 1;
    }
    outputs_.push_back(output);
    return output;
  }

  OutputGroup* Group(DisplayOutput* primary, DisplayOutput* secondary = nullptr) {
    auto* group = static_cast<OutputGroup*>(AllocateZeroPool(sizeof(OutputGroup)));
    group->Cloned = secondary != nullptr;
    group->Primary = primary;
    group->Secondary = secondary;
    groups_.push_back(group);
    return group;
  }

  static std::vector<Size> ModesOf(const OutputGroup* group) {
    std::vector<Size> sizes;
    for (uint32_t i = 0; i < group->ModeCount; i++) {
      EXPECT_EQ(group->Modes[i].BitsPerPixel, 32u);
      sizes.push_back({group->Modes[i].Width, group->Modes[i].Height});
    }
    return sizes;
  }

 private:
  std::vector<DisplayOutput*> outputs_;
  std::vector<OutputGroup*> groups_;
};

struct ListCase {
  const char* Name;
  Size Primary;    // 0 x 0: an EDID without a timing; {1, 1}: no EDID at all
  Size Secondary;  // {0, 0} with Cloned false: no second output
  bool Cloned;
  std::vector<Size> Modes;
};

constexpr Size kNoEdid = {1, 1};
constexpr Size kNoTiming = {0, 0};

// Expected values: the first mode is the smaller width and height of the group's EDID sizes
// when every output has one; then the defaults 640 x 480 to 1920 x 1440 (only the first three
// without any size) that fit and differ from it.
const ListCase kListCases[] = {
    {"one display of 1920 x 1080",
     {1920, 1080},
     {},
     false,
     {{1920, 1080}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}},
    {"one display of 1280 x 1024",
     {1280, 1024},
     {},
     false,
     {{1280, 1024}, {640, 480}, {800, 600}, {1024, 768}}},
    {"a 1366 x 768 panel",
     {1366, 768},
     {},
     false,
     {{1366, 768}, {640, 480}, {800, 600}, {1024, 768}}},
    {"one display of 1920 x 1440",
     {1920, 1440},
     {},
     false,
     {{1920, 1440}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}}},
    {"clones of 1920 x 1200 and 1680 x 1050",
     {1920, 1200},
     {1680, 1050},
     true,
     {{1680, 1050}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}},
    {"clones of 1280 x 1024 and 1366 x 768",
     {1280, 1024},
     {1366, 768},
     true,
     {{1280, 768}, {640, 480}, {800, 600}, {1024, 768}}},
    {"a clone where only one has EDID",
     {1920, 1080},
     kNoEdid,
     true,
     {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}},
    {"an output without EDID", kNoEdid, {}, false, {{640, 480}, {800, 600}, {1024, 768}}},
    {"an EDID that yields no timing", kNoTiming, {}, false, {{640, 480}, {800, 600}, {1024, 768}}},
    {"a clone whose second EDID yields no timing",
     {1920, 1080},
     kNoTiming,
     true,
     {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}},
};

class ModeLists : public ModeList, public testing::WithParamInterface<ListCase> {
 protected:
  DisplayOutput* OutputFor(Size size, uint32_t slot) {
    if (size == kNoEdid) return Output({}, slot);
    return Output(EdidWithTiming(size.Width, size.Height), slot);
  }
};

TEST_P(ModeLists, HoldTheDisplaySizeAndTheDefaultsThatFit) {
  const ListCase& c = GetParam();
  DisplayOutput* primary = OutputFor(c.Primary, 1);
  DisplayOutput* secondary = c.Cloned ? OutputFor(c.Secondary, 2) : nullptr;
  OutputGroup* group = Group(primary, secondary);
  BuildModeList(group);
  EXPECT_EQ(ModesOf(group), c.Modes);
  // Built once: a second call keeps the list.
  ModeEntry* modes = group->Modes;
  BuildModeList(group);
  EXPECT_EQ(group->Modes, modes);
  EXPECT_EQ(ModesOf(group), c.Modes);
}

INSTANTIATE_TEST_SUITE_P(Groups, ModeLists, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase>& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name) ch = std::isalnum(ch) ? ch : '_';
                           return name;
                         });

TEST_F(ModeList, ModesWhoseFrameBufferExceedsTheStolenMemoryAreNotOffered) {
  // 4 MiB hold 1024 x 768 (3 MiB) but not 1280 x 1024 (5 MiB) or 1920 x 1080 (7.9 MiB).
  gPlatformInfo.StolenMemoryMb = 4;
  OutputGroup* group = Group(Output(EdidWithTiming(1920, 1080)));
  BuildModeList(group);
  EXPECT_EQ(ModesOf(group), (std::vector<Size>{{640, 480}, {800, 600}, {1024, 768}}));
}

TEST_F(ModeList, SettingAModeGivesAnOutputWithoutEdidTheBuiltInTimingOfItsSize) {
  DisplayOutput* output = Output({});
  OutputGroup* group = Group(output);
  BuildModeList(group);
  ASSERT_EQ(group->ModeCount, 3u);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  SetModeByNumber(group, 2, &mode);  // no display here: only the choice of timing is looked at
  EXPECT_EQ(output->Timing.HActive, 1024u);
  EXPECT_EQ(output->Timing.VActive, 768u);
  // 1024 x 768 at 60 Hz: 65 MHz in the VESA timing.
  EXPECT_EQ(output->Timing.PixelClockKhz, 65000u);
  ASSERT_NE(gDisplay.GopMode, nullptr);
  EXPECT_EQ(gDisplay.GopMode->Mode, 2u);
  EXPECT_EQ(gDisplay.GopMode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(gDisplay.GopMode->Info->PixelsPerScanLine, 1024u);
}

TEST_F(ModeList, AnOutputWithAnEdidTimingKeepsItForSmallerModes) {
  DisplayOutput* output = Output(EdidWithTiming(1366, 768));
  OutputGroup* group = Group(output);
  BuildModeList(group);
  SetModeByNumber(group, 1, nullptr);
  EXPECT_EQ(output->Timing.HActive, 1366u);
  EXPECT_EQ(gDisplay.GopMode->Info->HorizontalResolution, 640u);
  EXPECT_EQ(gDisplay.GopMode->Info->PixelsPerScanLine, 640u);
}

TEST(ScanLines, WidthsAreRaisedToAMultipleOfSixteen) {
  EXPECT_EQ(PixelsPerScanLineFor(1366), 1376u);
  EXPECT_EQ(PixelsPerScanLineFor(1920), 1920u);
  EXPECT_EQ(PixelsPerScanLineFor(1), 16u);
  EXPECT_EQ(PixelsPerScanLineFor(1680), 1680u);
  EXPECT_EQ(PixelsPerScanLineFor(1281), 1296u);
}

}  // namespace
}  // namespace coretest
