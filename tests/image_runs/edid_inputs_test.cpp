// Displays with other EDIDs than the boards' own, through the shipped image and the host build:
// a sample of the real EDIDs of tests/data/edid and every EDID of the fuzz corpus (its header and
// checksum mended, so that the parsers see what the fuzzer made of it), on a DisplayPort monitor,
// and a few with a CTA-861 extension on an HDMI monitor. The EDID decides what the driver reads,
// which modes it offers and what it programs, so each run must leave the same trace, modes and
// picture in both builds: input-dependent code is where the two compilers would part on
// undefined behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/firmware/console_driver.h"
#include "tests/image_runs/image_files.h"
#include "tests/support/harness.h"

namespace image_runs {
namespace {

namespace fs = std::filesystem;

constexpr size_t kEdidBlock = 128;
constexpr size_t kRealEdidStep = 40;  // every 40th real EDID: 50 of 2000
constexpr size_t kChunks = 8;         // test cases the inputs are spread over
constexpr uint32_t kPortB = 1;
constexpr uint32_t kPortC = 2;

struct EdidInput {
  std::string name;
  std::vector<uint8_t> bytes;
  bool hdmi = false;  // on the HDMI monitor of port B instead of the DisplayPort monitor of C
};

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> Files(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (extension.empty() || entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A fuzz input as the fuzzer's second pass makes it: a whole base block with a valid header and
// checksum (extensions kept as they come).
std::vector<uint8_t> Mended(std::vector<uint8_t> bytes) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (bytes.size() < kEdidBlock) bytes.resize(kEdidBlock, 0);
  std::copy(kHeader, kHeader + 8, bytes.begin());
  uint8_t sum = 0;
  for (size_t i = 0; i < kEdidBlock - 1; i++) sum = static_cast<uint8_t>(sum + bytes[i]);
  bytes[kEdidBlock - 1] = static_cast<uint8_t>(0x100 - sum);
  return bytes;
}

bool HasCtaExtension(const std::vector<uint8_t>& edid) {
  return edid.size() >= 2 * kEdidBlock && edid[126] != 0 && edid[kEdidBlock] == 0x02;
}

const std::vector<EdidInput>& Inputs() {
  static const std::vector<EdidInput> inputs = [] {
    std::vector<EdidInput> list;
    const std::vector<fs::path> real = Files(GOP_SOURCE_DIR "/tests/data/edid", ".bin");
    size_t hdmi = 0;
    for (size_t i = 0; i < real.size(); i += kRealEdidStep) {
      EdidInput in{real[i].stem().string(), ReadFile(real[i])};
      // Every fourth one with an extension also on the HDMI monitor (its EDID is read over I2C,
      // the slowest path of the trap).
      if (HasCtaExtension(in.bytes) && hdmi++ % 4 == 0) list.push_back({in.name, in.bytes, true});
      list.push_back(in);
    }
    for (const fs::path& f : Files(GOP_SOURCE_DIR "/tests/fuzz/corpus/edid", "")) {
      list.push_back({"fuzz " + f.filename().string().substr(0, 12), Mended(ReadFile(f))});
    }
    return list;
  }();
  return inputs;
}

// Every trace record as a line.
class TraceLines final : public vhw::TraceSink {
 public:
  void Record(const vhw::TraceRecord& r) override {
    char line[64];
    std::snprintf(line, sizeof line, "%llu %d %u %llx %llx ",
                  static_cast<unsigned long long>(r.timeNs), static_cast<int>(r.kind), r.width,
                  static_cast<unsigned long long>(r.address),
                  static_cast<unsigned long long>(r.value));
    lines.push_back(line + std::string(r.text != nullptr ? r.text : ""));
  }
  std::vector<std::string> lines;
};

struct Outcome {
  std::vector<std::string> trace;
  std::vector<std::string> modes;
  std::vector<uint32_t> picture;
};

// The board's laptop with the input's display alone beside the panel: connected, the console
// drawing, every mode queried, stopped and unloaded.
Outcome Drive(const EdidInput& input, std::shared_ptr<const image::DriverImageFile> image) {
  board::Board b = board::DefaultBoard();
  const uint32_t port = input.hdmi ? kPortB : kPortC;
  b.ports[input.hdmi ? kPortC : kPortB].display.reset();
  b.ports[port].display->edid = input.bytes;
  b.ports[port].display->edidSource = input.name;
  TraceLines trace;
  Outcome out;
  {
    gop_test::BoardHarness h(b, &trace, std::move(image));
    fakefw::ConsoleDriver console(h.Firmware());
    EXPECT_EQ(console.Load(), EFI_SUCCESS);
    EXPECT_EQ(h.LoadDriver(), EFI_SUCCESS);
    h.Connect();
    if (EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = h.Gop()) {
      for (UINT32 m = 0; m < gop->Mode->MaxMode; m++) {
        UINTN size = 0;
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
        if (gop->QueryMode(gop, m, &size, &info) != EFI_SUCCESS) continue;
        out.modes.push_back(std::to_string(info->HorizontalResolution) + "x" +
                            std::to_string(info->VerticalResolution));
        h.Firmware().BootServices()->FreePool(info);
      }
    }
    board::Picture picture;
    if (h.World().Picture(port, &picture)) out.picture = picture.pixels;
    EXPECT_EQ(console.Unload(), EFI_SUCCESS);
    EXPECT_TRUE(h.ShutDownCleanly()) << input.name;
  }
  out.trace = std::move(trace.lines);
  return out;
}

class ImageEdidInputs : public ::testing::TestWithParam<size_t> {};

TEST_P(ImageEdidInputs, DisplaysDriveTheImageAsTheyDriveTheHostBuild) {
  size_t compared = 0;
  for (size_t i = GetParam(); i < Inputs().size(); i += kChunks) {
    const EdidInput& input = Inputs()[i];
    const std::string what = input.name + (input.hdmi ? " on the HDMI monitor" : "");
    const Outcome host = Drive(input, nullptr);
    const Outcome image = Drive(input, ShippedImage());
    EXPECT_EQ(image.modes, host.modes) << what;
    EXPECT_TRUE(image.picture == host.picture) << what << ": the pictures differ";
    const auto diverge =
        std::mismatch(host.trace.begin(), host.trace.end(), image.trace.begin(), image.trace.end());
    if (diverge.first != host.trace.end() || diverge.second != image.trace.end()) {
      ADD_FAILURE() << what << ": the traces part at record "
                    << (diverge.first - host.trace.begin()) << "\n  host:  "
                    << (diverge.first != host.trace.end() ? *diverge.first : "(ends)")
                    << "\n  image: "
                    << (diverge.second != image.trace.end() ? *diverge.second : "(ends)");
    }
    compared++;
  }
  EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ImageEdidInputs, ::testing::Range<size_t>(0, kChunks),
                         [](const auto& info) { return "part" + std::to_string(info.param); });

}  // namespace
}  // namespace image_runs
