// The scenario-test harness: a board brought to life with the driver linked in, and one-line
// checks of what every scenario must end with.
//
// A typical test:
//
//   class Laptop : public gop_test::BoardTest {};
//
//   TEST_F(Laptop, ConsoleChildShowsTheFrameBufferOnThePanel) {
//     Start(board::DefaultBoard());            // or Start("laptop.json") for a file of boards/
//     ASSERT_EQ(Connect(), EFI_SUCCESS);        // LoadDriver() is done by Start
//     EXPECT_NE(Harness().Gop(), nullptr);
//     EXPECT_TRUE(Harness().ShowsFrameBuffer(0));
//     EXPECT_TRUE(Harness().NoViolations());
//     EXPECT_TRUE(Harness().ShutDownCleanly());  // Stop, Unload, no pool left, no misuse
//   }
//
// BoardHarness can also be used on its own (without the fixture). It resets the driver's globals
// and installs the engine as the hardware seam; only one harness may be alive at a time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/board_world.h"
#include "sim/board/default_board.h"

namespace gop_test {

// Loads a board file of boards/ by file name ("laptop.json"); a file that does not load fails
// the test at once.
board::Board BoardFile(const std::string& fileName);
// The file names of every board of boards/, sorted.
std::vector<std::string> BoardFileNames();

class BoardHarness {
 public:
  // `trace`, when given, receives everything the driver did to the hardware and every stall.
  // `driverImage`, when given, runs in place of the driver linked into the tests (BoardWorld).
  explicit BoardHarness(const board::Board& board, vhw::TraceSink* trace = nullptr,
                        std::shared_ptr<const image::DriverImageFile> driverImage = nullptr);
  ~BoardHarness();
  BoardHarness(const BoardHarness&) = delete;
  BoardHarness& operator=(const BoardHarness&) = delete;

  board::BoardWorld& World() { return *world_; }
  fakefw::Firmware& Firmware() { return world_->Firmware(); }
  vhw::Engine& Engine() { return world_->Engine(); }
  board::PlatformPolicy& Policy() { return world_->Policy(); }
  EFI_HANDLE Controller() const { return world_->Controller(); }

  // ---- Driving the driver ----------------------------------------------------------------
  EFI_STATUS LoadDriver();
  EFI_STATUS Connect(EFI_DEVICE_PATH_PROTOCOL* remainingPath = nullptr);
  EFI_STATUS Disconnect();  // Stop of every child, then of the controller
  EFI_STATUS Unload();
  // Lets virtual time pass (timers fire), applying the board's timeline events on the way.
  void AdvanceUs(uint64_t microseconds) { world_->RunForUs(microseconds); }
  void RunTimeline(uint64_t afterUs = 0) { world_->RunTimeline(afterUs); }

  // ---- What the driver made ----------------------------------------------------------------
  // The graphics children: handles that opened the controller's PCI I/O BY_CHILD_CONTROLLER.
  std::vector<EFI_HANDLE> Children() const;
  // The child carrying the Graphics Output Protocol, or null.
  EFI_HANDLE ConsoleChild() const;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() const;
  // A protocol interface on a handle, or null.
  template <typename T>
  T* Protocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
    return static_cast<T*>(world_->Firmware().InterfaceOf(handle, guid));
  }
  // The first handle carrying a protocol, or null.
  EFI_HANDLE HandleWith(const EFI_GUID& guid) const;

  // ---- Checks ------------------------------------------------------------------------------
  // The engine recorded no violation.
  ::testing::AssertionResult NoViolations() const;
  // The engine recorded exactly these violations: each expected text is found in one recorded
  // violation, in order, and nothing else was recorded.
  ::testing::AssertionResult ViolationsAre(const std::vector<std::string>& expected) const;
  // The firmware recorded no misuse.
  ::testing::AssertionResult NoMisuse() const;
  // No pool memory is left that was not allocated before the driver was loaded.
  ::testing::AssertionResult NoPoolLeft() const;
  // The display on `port` shows the frame buffer as the current mode and the scaler present it:
  // the mode's picture (Graphics Output mode size, stride) stretched over the display's active
  // area, pixel for pixel where no scaling happens.
  ::testing::AssertionResult ShowsFrameBuffer(uint32_t port) const;
  // Disconnects the controller and unloads the driver, then checks that both succeeded, that no
  // pool memory is left, and that there was no misuse and no violation.
  ::testing::AssertionResult ShutDownCleanly();

  // Report texts for failure messages.
  std::string ViolationReport() const;

 private:
  std::unique_ptr<board::BoardWorld> world_;
  std::vector<const void*> poolBeforeLoad_;
};

// A fixture holding one BoardHarness per test.
class BoardTest : public ::testing::Test {
 protected:
  void Start(const board::Board& board);         // builds the world and loads the driver
  void Start(const std::string& boardFileName);  // a file of boards/
  BoardHarness& Harness() { return *harness_; }
  EFI_STATUS Connect() { return harness_->Connect(); }

  void TearDown() override { harness_.reset(); }

 private:
  std::unique_ptr<BoardHarness> harness_;
};

}  // namespace gop_test
