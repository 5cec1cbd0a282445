/*
 * Runs the driver against a simulated board and turns what the simulation recorded into gtest
 * results. BoardHarness owns the world and passes load, connect, disconnect and unload on to it;
 * its look-ups ask the firmware afresh, so they follow the present state. The checks read the
 * engine's violations and the firmware's misuse records and live pool, or compare a displayed
 * picture with the frame buffer, and explain a failure in text. LoadDriver notes the pool in use
 * beforehand and NoPoolLeft leaves that out of its count, so loading has to come first.
 */
#include "tests/support/harness.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "sim/board/board_json.h"
#include "sim/board/png_writer.h"

namespace gop_test {
namespace {

// Applied to both sides of a pixel comparison, so the top byte never counts: 0xFF102030 and
// 0x00102030 are equal.
constexpr uint32_t kRgbMask = 0x00FFFFFF;
// How many differing pixels a failure message lists.
constexpr int kReportedPixels = 5;

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// The source pixel a scaler stretching `from` pixels over `to` takes for position `at`, and its
// neighbour on each side: the sampling phase of a scaler is its own, so either neighbour is
// accepted where the picture is stretched.
void SourceCandidates(uint32_t at, uint32_t to, uint32_t from, uint32_t* first, uint32_t* last) {
  // Maps the middle of the target pixel back to the source. With from = 1280 and to = 1920, at = 3
  // gives 7 * 1280 / 3840 = 2, so the candidates are 1 to 3; the last pixel, 1919, gives 1279 and
  // is clamped to 1278 to 1279. `from` and `to` must not be zero.
  const uint64_t centre = (static_cast<uint64_t>(2 * at + 1) * from) / (2 * to);
  *first = centre == 0 ? 0 : static_cast<uint32_t>(centre - 1);
  *last = static_cast<uint32_t>(std::min<uint64_t>(centre + 1, from - 1));
}

}  // namespace

board::Board BoardFile(const std::string& fileName) {
  const board::LoadResult r =
      board::LoadBoardFile(std::string(GOP_SOURCE_DIR) + "/boards/" + fileName);
  if (!r.board) {
    // ADD_FAILURE records the failure but does not leave the function, so a board must still be
    // returned. The test runs on with the default one, already marked as failed.
    ADD_FAILURE() << r.error;
    return board::DefaultBoard();
  }
  return *r.board;
}

std::vector<std::string> BoardFileNames() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(GOP_SOURCE_DIR "/boards")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order; sorting keeps the list the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

BoardHarness::BoardHarness(const board::Board& board, vhw::TraceSink* trace,
                           std::shared_ptr<const image::DriverImageFile> driverImage)
    : world_(std::make_unique<board::BoardWorld>(board, trace, std::move(driverImage))) {}

BoardHarness::~BoardHarness() = default;

EFI_STATUS BoardHarness::LoadDriver() {
  // The baseline has to be taken before the load, or memory the driver allocates while loading
  // would pass as old and NoPoolLeft would miss it. Clearing first gives a repeated load a fresh
  // baseline.
  poolBeforeLoad_.clear();
  for (const fakefw::Allocation& a : world_->Firmware().LiveAllocations()) {
    poolBeforeLoad_.push_back(a.address);
  }
  return world_->LoadDriver();
}

EFI_STATUS BoardHarness::Connect(EFI_DEVICE_PATH_PROTOCOL* remainingPath) {
  return world_->ConnectController(remainingPath);
}

EFI_STATUS BoardHarness::Disconnect() { return world_->DisconnectController(); }

EFI_STATUS BoardHarness::Unload() { return world_->UnloadDriver(); }

std::vector<EFI_HANDLE> BoardHarness::Children() const {
  return world_->Firmware().ChildrenOf(world_->Controller());
}

EFI_HANDLE BoardHarness::HandleWith(const EFI_GUID& guid) const {
  const auto handles = world_->Firmware().HandlesWith(guid);
  return handles.empty() ? nullptr : handles.front();
}

EFI_HANDLE BoardHarness::ConsoleChild() const {
  return HandleWith(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
}

// Looked up on each call, so the result follows the protocol when the driver moves it to another
// child. A pointer kept from before a connect or disconnect may be stale.
EFI_GRAPHICS_OUTPUT_PROTOCOL* BoardHarness::Gop() const {
  EFI_HANDLE child = ConsoleChild();
  return child == nullptr
             ? nullptr
             : Protocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(child, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
}

std::string BoardHarness::ViolationReport() const {
  std::ostringstream s;
  vhw::Engine& engine = world_->Engine();
  for (uint32_t i = 0; i < engine.ViolationCount(); i++) {
    const vhw::Violation& v = engine.ViolationAt(i);
    // Whole microseconds, rounded down: 1999 ns prints as 1 us.
    s << "  at " << v.timeNs / 1000 << " us, " << Hex(v.offset) << ": " << v.text;
    if (v.repeats != 0) s << " (and " << v.repeats << " more)";
    s << "\n";
  }
  if (engine.ViolationsDropped() != 0) s << "  ... " << engine.ViolationsDropped() << " more\n";
  return s.str();
}

::testing::AssertionResult BoardHarness::NoViolations() const {
  if (world_->Engine().ViolationCount() == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the engine recorded violations:\n" << ViolationReport();
}

::testing::AssertionResult BoardHarness::ViolationsAre(
    const std::vector<std::string>& expected) const {
  vhw::Engine& engine = world_->Engine();
  // Equal counts also make the indexing in the loop below valid. A dropped violation fails the
  // match even if the stored ones fit, since its text cannot be compared.
  bool match = engine.ViolationCount() == expected.size() && engine.ViolationsDropped() == 0;
  for (uint32_t i = 0; match && i < expected.size(); i++) {
    // A substring is enough, so expected texts can leave out values that vary. The repeat count of
    // a violation is not compared.
    match = std::string(engine.ViolationAt(i).text).find(expected[i]) != std::string::npos;
  }
  if (match) return ::testing::AssertionSuccess();
  std::ostringstream want;
  for (const std::string& e : expected) want << "  " << e << "\n";
  return ::testing::AssertionFailure() << "expected violations:\n"
                                       << want.str() << "recorded:\n"
                                       << ViolationReport();
}

::testing::AssertionResult BoardHarness::NoMisuse() const {
  if (world_->Firmware().Misuses().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the firmware recorded misuse:\n"
                                       << world_->Firmware().MisuseReport();
}

::testing::AssertionResult BoardHarness::NoPoolLeft() const {
  std::ostringstream left;
  size_t count = 0;
  for (const fakefw::Allocation& a : world_->Firmware().LiveAllocations()) {
    // Allocations are told apart by address. Without a LoadDriver before it the baseline is empty,
    // and whatever is live counts as left.
    if (std::find(poolBeforeLoad_.begin(), poolBeforeLoad_.end(), a.address) !=
        poolBeforeLoad_.end()) {
      continue;
    }
    count++;
    left << "  #" << a.sequence << ": " << a.size << " bytes from " << a.origin << "\n";
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " pool allocations left:\n" << left.str();
}

::testing::AssertionResult BoardHarness::ShowsFrameBuffer(uint32_t port) const {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Gop();
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) {
    return ::testing::AssertionFailure() << "no Graphics Output Protocol with a mode";
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *gop->Mode->Info;
  const uint32_t width = info.HorizontalResolution;
  const uint32_t height = info.VerticalResolution;
  const uint32_t stride = info.PixelsPerScanLine;
  const auto* frame =
      reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(gop->Mode->FrameBufferBase));

  board::Picture shown;
  if (!world_->Picture(port, &shown)) {
    const vhw::ScanOutState state = world_->Engine().ScanOut(port);
    return ::testing::AssertionFailure()
           << "port " << board::PortLetter(port) << " shows no picture"
           << (state.signalProblem ? std::string(": ") + state.signalProblem : std::string())
           << (state.refusal ? std::string("; display: ") + state.refusal : std::string());
  }
  // SourceCandidates needs a source size above zero, and a stride of at least the width keeps a
  // row's pixels from running into the next row.
  if (frame == nullptr || width == 0 || height == 0 || stride < width) {
    return ::testing::AssertionFailure() << "the mode has no frame buffer";
  }
  // One differing dimension turns the tolerance on for both axes. Unscaled, the candidate range
  // shrinks to the pixel itself, so the comparison is exact.
  const bool scaled = shown.width != width || shown.height != height;
  std::ostringstream differences;
  uint64_t wrong = 0;
  for (uint32_t y = 0; y < shown.height; y++) {
    uint32_t y0 = y, y1 = y;
    if (scaled) SourceCandidates(y, shown.height, height, &y0, &y1);
    for (uint32_t x = 0; x < shown.width; x++) {
      uint32_t x0 = x, x1 = x;
      if (scaled) SourceCandidates(x, shown.width, width, &x0, &x1);
      // Rows of the shown picture follow each other at its width, while frame buffer rows are
      // `stride` pixels apart; the two index formulas must not be mixed.
      const uint32_t got = shown.pixels[static_cast<size_t>(y) * shown.width + x] & kRgbMask;
      bool found = false;
      // Accepts a match among up to 3 x 3 source pixels, fewer at the edges, and stops at the
      // first.
      for (uint32_t sy = y0; sy <= y1 && !found; sy++) {
        for (uint32_t sx = x0; sx <= x1 && !found; sx++) {
          found = (frame[static_cast<size_t>(sy) * stride + sx] & kRgbMask) == got;
        }
      }
      if (found) continue;
      // The count goes on past the listed pixels so that the message can give the total. When
      // scaled, the listed source pixel is the top left candidate, not the full set that was
      // tried.
      if (wrong++ < kReportedPixels) {
        differences << "  (" << x << ", " << y << ") shows " << Hex(got) << ", frame buffer (" << x0
                    << ", " << y0 << ") holds "
                    << Hex(frame[static_cast<size_t>(y0) * stride + x0] & kRgbMask) << "\n";
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "port " << board::PortLetter(port) << " (" << shown.width << " x " << shown.height
         << ") differs from the " << width << " x " << height << " frame buffer in " << wrong
         << " pixels:\n"
         << differences.str();
}

::testing::AssertionResult BoardHarness::ShutDownCleanly() {
  // Disconnect comes before unload, and unload is tried even if disconnect failed, so one run
  // reports both results.
  const EFI_STATUS stop = world_->DisconnectController();
  const EFI_STATUS unload = world_->UnloadDriver();
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  std::ostringstream problems;
  if (stop != EFI_SUCCESS) problems << "Disconnect returned " << Hex(stop) << "\n";
  if (unload != EFI_SUCCESS) problems << "Unload returned " << Hex(unload) << "\n";
  // These run after the unload, so memory the driver frees there is not reported as left. Each
  // failure is gathered rather than ending at the first.
  for (const ::testing::AssertionResult& check : {NoPoolLeft(), NoMisuse(), NoViolations()}) {
    if (!check) problems << check.message() << "\n";
  }
  if (problems.str().empty()) return result;
  return ::testing::AssertionFailure() << problems.str();
}

// Call it once per test: make_unique builds the new harness before the assignment would drop an
// old one, and two must not be alive together. Connecting is left to the test, which can change
// globals or policy in between.
void BoardTest::Start(const board::Board& board) {
  harness_ = std::make_unique<BoardHarness>(board);
  const EFI_STATUS status = harness_->LoadDriver();
  // ASSERT_EQ returns from Start alone; the calling test body still goes on.
  ASSERT_EQ(status, EFI_SUCCESS) << "the driver image did not load";
}

void BoardTest::Start(const std::string& boardFileName) { Start(BoardFile(boardFileName)); }

}  // namespace gop_test
