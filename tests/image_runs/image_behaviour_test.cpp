// The shipped image in the board world, watched from the host side: the console draws through
// the image's Blt and every mode the image offers shows the same pictures as the host build's;
// the interrupt flag, clear or set on entry, is as the driver found it after every configuration
// access and clear during it; and a whole run uses exactly the instruction forms the trap layer
// lists (sim/image/instruction_forms.h), found by disassembling the loaded copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/firmware/console_driver.h"
#include "tests/image_runs/image_files.h"
#include "tests/support/harness.h"

namespace image_runs {
namespace {

using gop_test::BoardHarness;

// What one mode shows: the mode, the card the console drew, and each display's picture.
struct ModeView {
  uint32_t mode = 0;
  uint32_t width = 0, height = 0, stride = 0;
  EFI_STATUS setMode = EFI_SUCCESS;
  uint64_t bltCalls = 0, bltFailures = 0;
  std::vector<std::vector<uint32_t>> pictures;  // per port; empty when it shows nothing
  bool operator==(const ModeView&) const = default;
};

std::string Describe(const ModeView& v) {
  char text[160];
  std::snprintf(
      text, sizeof text, "mode %u: SetMode %#llx, %u x %u stride %u, %llu Blt calls (%llu failed)",
      v.mode, static_cast<unsigned long long>(v.setMode), v.width, v.height, v.stride,
      static_cast<unsigned long long>(v.bltCalls), static_cast<unsigned long long>(v.bltFailures));
  std::string out = text;
  for (size_t port = 0; port < v.pictures.size(); port++) {
    out += ", port " + std::string(1, board::PortLetter(static_cast<uint32_t>(port))) + ": " +
           std::to_string(v.pictures[port].size()) + " pixels";
  }
  return out;
}

// Sets every mode the console's Graphics Output Protocol offers, in turn, has the console draw
// its card in it (as a console that changed the mode would) and takes the pictures.
std::vector<ModeView> EveryMode(const board::Board& b,
                                std::shared_ptr<const image::DriverImageFile> driverImage) {
  std::vector<ModeView> views;
  BoardHarness h(b, nullptr, std::move(driverImage));
  fakefw::ConsoleDriver console(h.Firmware());
  EXPECT_EQ(console.Load(), EFI_SUCCESS);
  EXPECT_EQ(h.LoadDriver(), EFI_SUCCESS);
  EXPECT_EQ(h.Connect(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = h.Gop();
  const uint32_t modes = gop != nullptr ? gop->Mode->MaxMode : 0;
  for (uint32_t m = 0; m < modes; m++) {
    ModeView view;
    view.mode = m;
    view.setMode = gop->SetMode(gop, m);
    for (EFI_HANDLE handle : console.BoundHandles()) {
      h.Firmware().Disconnect(handle, console.Image());
      h.Firmware().Connect(handle);
    }
    view.width = gop->Mode->Info->HorizontalResolution;
    view.height = gop->Mode->Info->VerticalResolution;
    view.stride = gop->Mode->Info->PixelsPerScanLine;
    if (const fakefw::ConsoleCard* card = console.LastCard()) {
      view.bltCalls = card->bltCalls;
      view.bltFailures = card->bltFailures;
    }
    for (uint32_t port = 0; port < board::kPortCount; port++) {
      board::Picture picture;
      view.pictures.push_back(h.World().Picture(port, &picture) ? picture.pixels
                                                                : std::vector<uint32_t>{});
    }
    views.push_back(view);
  }
  EXPECT_EQ(console.Unload(), EFI_SUCCESS);
  EXPECT_TRUE(h.ShutDownCleanly());
  return views;
}

class ImageModes : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageModes, EveryOfferedModeShowsWhatTheHostBuildShows) {
  const board::Board b = gop_test::BoardFile(GetParam());
  const std::vector<ModeView> host = EveryMode(b, nullptr);
  const std::vector<ModeView> image = EveryMode(b, ShippedImage());
  ASSERT_EQ(image.size(), host.size());
  for (size_t m = 0; m < host.size(); m++) {
    EXPECT_GT(image[m].bltCalls, 0u) << "the console drew through the image's Blt";
    EXPECT_EQ(image[m], host[m]) << "host:  " << Describe(host[m])
                                 << "\nimage: " << Describe(image[m]);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ImageModes, ::testing::ValuesIn(gop_test::BoardFileNames()),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.size() - 5);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Every record of the trace as a line, and the interrupt flag at each access of the
// configuration port pair.
class FlagWatch final : public vhw::TraceSink {
 public:
  void Watch(vhw::Engine* engine) { engine_ = engine; }
  void Record(const vhw::TraceRecord& r) override {
    char line[96];
    std::snprintf(line, sizeof line, "%llu %d %u %llx %llx",
                  static_cast<unsigned long long>(r.timeNs), static_cast<int>(r.kind), r.width,
                  static_cast<unsigned long long>(r.address),
                  static_cast<unsigned long long>(r.value));
    lines.push_back(line);
    const bool port = r.kind == vhw::TraceKind::PortRead || r.kind == vhw::TraceKind::PortWrite;
    if (engine_ != nullptr && port && r.address >= 0xCF8 && r.address <= 0xCFF) {
      portAccesses++;
      if (engine_->InterruptsEnabled()) enabledDuringAccess++;
    }
  }
  std::vector<std::string> lines;
  uint64_t portAccesses = 0;
  uint64_t enabledDuringAccess = 0;

 private:
  vhw::Engine* engine_ = nullptr;
};

struct FlagRun {
  std::vector<std::string> trace;
  uint64_t portAccesses = 0, enabledDuringAccess = 0;
  bool afterStartWithFlagClear = true, afterStartWithFlagSet = false;
};

// Start with the interrupt flag clear on entry, Stop, then Start with it set.
FlagRun StartWithTheFlagClearThenSet(std::shared_ptr<const image::DriverImageFile> driverImage) {
  FlagWatch watch;
  FlagRun run;
  {
    BoardHarness h(board::DefaultBoard(), &watch, std::move(driverImage));
    watch.Watch(&h.Engine());
    h.Engine().SetInterruptsEnabled(false);
    EXPECT_EQ(h.LoadDriver(), EFI_SUCCESS);
    EXPECT_EQ(h.Connect(), EFI_SUCCESS);
    run.afterStartWithFlagClear = h.Engine().InterruptsEnabled();
    EXPECT_EQ(h.Disconnect(), EFI_SUCCESS);
    h.Engine().SetInterruptsEnabled(true);
    EXPECT_EQ(h.Connect(), EFI_SUCCESS);
    run.afterStartWithFlagSet = h.Engine().InterruptsEnabled();
    EXPECT_TRUE(h.ShutDownCleanly());
    watch.Watch(nullptr);
  }
  run.trace = watch.lines;
  run.portAccesses = watch.portAccesses;
  run.enabledDuringAccess = watch.enabledDuringAccess;
  return run;
}

TEST(ImageInterruptFlag, FlagIsAsTheDriverFoundItAfterEveryConfigurationAccess) {
  const FlagRun image = StartWithTheFlagClearThenSet(ShippedImage());
  EXPECT_FALSE(image.afterStartWithFlagClear) << "a flag clear on entry is left clear";
  EXPECT_TRUE(image.afterStartWithFlagSet);
  EXPECT_GT(image.portAccesses, 0u);
  EXPECT_EQ(image.enabledDuringAccess, 0u) << "the port pair is used with interrupts disabled";
  const FlagRun host = StartWithTheFlagClearThenSet(nullptr);
  EXPECT_EQ(host.afterStartWithFlagClear, image.afterStartWithFlagClear);
  ASSERT_EQ(image.trace.size(), host.trace.size());
  for (size_t i = 0; i < host.trace.size(); i++) {
    ASSERT_EQ(image.trace[i], host.trace[i]) << "first difference at record " << i;
  }
}

TEST(ImageInstructionForms, WholeRunUsesExactlyTheFormsTheTrapLists) {
  BoardHarness h(gop_test::BoardFile("hotplug.json"), nullptr, ShippedImage());
  fakefw::ConsoleDriver console(h.Firmware());
  ASSERT_EQ(console.Load(), EFI_SUCCESS);
  ASSERT_EQ(h.LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(h.Connect(), EFI_SUCCESS);
  h.RunTimeline(2'500'000);
  const image::HardwareTrap& trap = *h.World().Trap();
  // The privileged instructions of the code, as the scan of the loaded copy found them: the
  // port accesses of the configuration mechanism, one flag read, cli and sti.
  EXPECT_THAT(
      trap.PrivilegedInstructions(),
      ::testing::UnorderedElementsAre("in %dx, %al", "in %dx, %ax", "in %dx, %eax", "out %al, %dx",
                                      "out %ax, %dx", "out %eax, %dx", "pushfq", "cli", "sti"));
  EXPECT_EQ(trap.FlagReadSites().size(), 1u);
  ASSERT_EQ(console.Unload(), EFI_SUCCESS);
  EXPECT_TRUE(h.ShutDownCleanly());
  std::vector<std::string> used;
  for (size_t f = 1; f < image::kFormCount; f++) {
    if (trap.Count(static_cast<image::Form>(f)) != 0) {
      used.push_back(image::FormName(static_cast<image::Form>(f)));
    }
  }
  EXPECT_THAT(used, ::testing::ElementsAre("mov r32, dword [mem]", "mov dword [mem], r32",
                                           "mov qword [mem], r64", "in al|ax|eax, dx|imm8",
                                           "out dx|imm8, al|ax|eax", "cli", "sti", "pushfq"));
}

}  // namespace
}  // namespace image_runs
