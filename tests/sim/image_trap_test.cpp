// The trap layer that carries a loaded image's hardware accesses to the hardware seam: small
// images whose functions are one instruction form each, loaded by the fake firmware and called
// natively. Each form must give the seam the access and the image the result (register, upper
// bits, flags) a real processor would, and resume after the whole instruction; anything else
// stops with the instruction's address, and faults outside the image stay crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/hw/hardware_seam.h"
#include "sim/image/hardware_trap.h"
#include "tests/support/pe_builder.h"

namespace {

using gop_test::PeBuilder;

// A seam that records every access and answers reads from fixed values.
class RecordingSeam final : public vhw::HardwareSeam {
 public:
  uint32_t MmioRead32(uint64_t address) override {
    log.push_back("r32 " + Hex(address));
    return 0xCAFE0000u | static_cast<uint32_t>(address & 0xFFFF);
  }
  void MmioWrite32(uint64_t address, uint32_t value) override {
    log.push_back("w32 " + Hex(address) + " " + Hex(value));
  }
  void MmioWrite64(uint64_t address, uint64_t value) override {
    log.push_back("w64 " + Hex(address) + " " + Hex(value));
  }
  uint32_t PortRead(uint16_t port, uint8_t width) override {
    log.push_back("in" + std::to_string(width) + " " + Hex(port));
    return 0x89ABCDEFu & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
  }
  void PortWrite(uint16_t port, uint8_t width, uint32_t value) override {
    log.push_back("out" + std::to_string(width) + " " + Hex(port) + " " + Hex(value));
  }
  bool InterruptsEnabled() const override { return interrupts; }
  void SetInterruptsEnabled(bool enabled) override {
    log.push_back(enabled ? "sti" : "cli");
    interrupts = enabled;
  }
  static std::string Hex(uint64_t v) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
  }
  std::vector<std::string> log;
  bool interrupts = true;
};

using Function = uint64_t(EFIAPI*)(uint64_t, uint64_t);

// A loaded test image: functions of a few instructions each, at 16-byte steps.
class TrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = static_cast<uint8_t*>(
        mmap(nullptr, kWindowBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(window_, MAP_FAILED);
    vhw::InstallHardwareSeam(&seam_);
  }
  void TearDown() override {
    if (image_ != nullptr) {
      EXPECT_EQ(fw_.UnloadImage(image_), EFI_SUCCESS);
    }
    fw_.SetImageObserver(nullptr);
    trap_.reset();
    vhw::InstallHardwareSeam(nullptr);
    munmap(window_, kWindowBytes);
  }

  // Adds a function; returns its index.
  size_t Add(std::initializer_list<uint8_t> bytes) {
    while (builder_.code.size() % 16 != 0) builder_.code.push_back(0xCC);
    offsets_.push_back(builder_.code.size());
    builder_.Bytes(bytes);
    return offsets_.size() - 1;
  }
  // Loads the image with the trap watching it.
  EFI_STATUS Load(std::string* error = nullptr) {
    trap_ = std::make_unique<image::HardwareTrap>(Window(), kWindowBytes);
    fw_.SetImageObserver(trap_.get());
    file_ = builder_.Build();
    return fw_.LoadImageFile(file_.data(), file_.size(), "trapped", &image_, error);
  }
  uint64_t Call(size_t function, uint64_t a = 0, uint64_t b = 0) {
    const uint8_t* code = fw_.ImageMemory(image_)->base + PeBuilder::kTextRva + offsets_[function];
    return reinterpret_cast<Function>(const_cast<uint8_t*>(code))(a, b);
  }
  uint64_t Window() const { return reinterpret_cast<uint64_t>(window_); }

  static constexpr size_t kWindowBytes = 4096;
  PeBuilder builder_;
  std::vector<size_t> offsets_;
  std::vector<uint8_t> file_;
  RecordingSeam seam_;
  vhw::VirtualClock clock_;
  fakefw::Firmware fw_{clock_};
  std::unique_ptr<image::HardwareTrap> trap_;
  EFI_HANDLE image_ = nullptr;
  uint8_t* window_ = nullptr;
};

TEST_F(TrapTest, RegisterLoadsAndStoresReachTheSeamAndResumeAfterTheWholeInstruction) {
  const size_t load = Add({0x8B, 0x01, 0xC3});                           // mov eax, [rcx]
  const size_t loadR8 = Add({0x3E, 0x44, 0x8B, 0x41, 0x10,               // ds: mov r8d, [rcx+0x10]
                             0x4C, 0x89, 0xC0, 0xC3});                   // mov rax, r8
  const size_t loadSib = Add({0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,  // mov rax, -1
                              0x8B, 0x44, 0x91, 0x08, 0xC3});            // mov eax, [rcx+rdx*4+8]
  const size_t store = Add({0x89, 0x11, 0xC3});                          // mov [rcx], edx
  const size_t store64 = Add({0x48, 0x89, 0x51, 0x08, 0xC3});            // mov [rcx+8], rdx
  const size_t storeImm = Add({0xC7, 0x41, 0x20, 0x78, 0x56, 0x34, 0x12, 0xC3});  // mov [rcx+32]
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const uint64_t w = Window();
  EXPECT_EQ(Call(load, w + 0x40), 0xCAFE0000u | ((w + 0x40) & 0xFFFF));
  EXPECT_EQ(Call(loadR8, w), 0xCAFE0000u | ((w + 0x10) & 0xFFFF)) << "upper half cleared";
  EXPECT_EQ(Call(loadSib, w, 3), 0xCAFE0000u | ((w + 0x14) & 0xFFFF))
      << "a 32-bit load clears the upper half of rax";
  Call(store, w + 4, 0x1122334455667788ull);
  Call(store64, w, 0x1122334455667788ull);
  Call(storeImm, w);
  EXPECT_THAT(seam_.log,
              ::testing::ElementsAre("r32 " + RecordingSeam::Hex(w + 0x40),
                                     "r32 " + RecordingSeam::Hex(w + 0x10),
                                     "r32 " + RecordingSeam::Hex(w + 0x14),
                                     "w32 " + RecordingSeam::Hex(w + 4) + " 0x55667788",
                                     "w64 " + RecordingSeam::Hex(w + 8) + " 0x1122334455667788",
                                     "w32 " + RecordingSeam::Hex(w + 0x20) + " 0x12345678"));
  EXPECT_EQ(trap_->Count(image::Form::MmioLoad32), 3u);
  EXPECT_EQ(trap_->Count(image::Form::MmioStore64), 1u);
}

TEST_F(TrapTest, PortAccessesKeepOrClearTheRestOfRaxAsTheWidthDoes) {
  const uint8_t movRax[] = {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  auto withRax = [&](std::initializer_list<uint8_t> tail) {
    std::vector<uint8_t> code(movRax, movRax + sizeof movRax);
    code.push_back(0x89);  // mov edx, ecx
    code.push_back(0xCA);
    code.insert(code.end(), tail);
    code.push_back(0xC3);
    while (builder_.code.size() % 16 != 0) builder_.code.push_back(0xCC);
    offsets_.push_back(builder_.code.size());
    builder_.code.insert(builder_.code.end(), code.begin(), code.end());
    return offsets_.size() - 1;
  };
  const size_t in8 = withRax({0xEC});                                    // in al, dx
  const size_t in16 = withRax({0x66, 0xED});                             // in ax, dx
  const size_t in32 = withRax({0xED});                                   // in eax, dx
  const size_t inImm = withRax({0xE4, 0x71});                            // in al, 0x71
  const size_t out8 = Add({0x89, 0xD0, 0x89, 0xCA, 0xEE, 0xC3});         // out dx, al
  const size_t out16 = Add({0x89, 0xD0, 0x89, 0xCA, 0x66, 0xEF, 0xC3});  // out dx, ax
  const size_t out32 = Add({0x89, 0xD0, 0x89, 0xCA, 0xEF, 0xC3});        // out dx, eax
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(Call(in8, 0xCFC), 0x11223344556677EFull);
  EXPECT_EQ(Call(in16, 0xCFE), 0x112233445566CDEFull);
  EXPECT_EQ(Call(in32, 0xCF8), 0x89ABCDEFull);
  EXPECT_EQ(Call(inImm, 0), 0x11223344556677EFull);
  Call(out8, 0xCFD, 0x1234);
  Call(out16, 0xCFE, 0x12345678);
  Call(out32, 0xCF8, 0x80001000);
  EXPECT_THAT(seam_.log, ::testing::ElementsAre("in1 0xcfc", "in2 0xcfe", "in4 0xcf8", "in1 0x71",
                                                "out1 0xcfd 0x34", "out2 0xcfe 0x5678",
                                                "out4 0xcf8 0x80001000"));
}

TEST_F(TrapTest, FlagReadsSeeTheVirtualInterruptFlagWhileTheFileStaysUntouched) {
  const size_t flags = Add({0x9C, 0x58, 0xC3});  // pushfq; pop rax
  const size_t cli = Add({0xFA, 0xC3});
  const size_t sti = Add({0xFB, 0xC3});
  ASSERT_EQ(Load(), EFI_SUCCESS);
  const uint8_t* loaded = fw_.ImageMemory(image_)->base + PeBuilder::kTextRva + offsets_[flags];
  EXPECT_EQ(loaded[0], image::kFlagReadTrapByte) << "the loaded copy's site traps";
  EXPECT_EQ(std::vector<uint8_t>(file_.begin(), file_.end()), builder_.Build())
      << "the file is not touched";
  EXPECT_EQ(trap_->FlagReadSites(), std::vector<uint64_t>{PeBuilder::kTextRva + offsets_[flags]});

  seam_.interrupts = false;
  const uint64_t clear = Call(flags);
  EXPECT_EQ(clear & (1u << 9), 0u) << "the flag clear on entry reads as clear";
  EXPECT_EQ(clear & (1u << 16), 0u) << "resume flag";
  EXPECT_NE(clear & 0x2, 0u);
  Call(sti);
  EXPECT_TRUE(seam_.interrupts);
  EXPECT_NE(Call(flags) & (1u << 9), 0u);
  Call(cli);
  EXPECT_FALSE(seam_.interrupts);
  EXPECT_EQ(Call(flags) & (1u << 9), 0u);
  EXPECT_THAT(seam_.log, ::testing::ElementsAre("sti", "cli"));
  EXPECT_EQ(trap_->Count(image::Form::FlagRead), 3u);
  EXPECT_THAT(trap_->PrivilegedInstructions(), ::testing::ElementsAre("pushfq", "cli", "sti"));
}

TEST_F(TrapTest, ImageThatReadsProcessorStateWithoutFaultingIsRefused) {
  Add({0x0F, 0xA2, 0xC3});  // cpuid
  Add({0x9D, 0xC3});        // popfq
  std::string error;
  EXPECT_EQ(Load(&error), EFI_LOAD_ERROR);
  EXPECT_THAT(error, ::testing::HasSubstr("0x0: cpuid"));
  EXPECT_THAT(error, ::testing::HasSubstr("reads or sets processor state without faulting"));
}

using TrapDeathTest = TrapTest;

TEST_F(TrapDeathTest, FormTheTrapDoesNotEmulateStopsWithTheInstructionsAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Add({0xC3});
  const size_t load16 = Add({0x66, 0x8B, 0x01, 0xC3});  // mov ax, [rcx]
  const size_t halt = Add({0xF4, 0xC3});                // hlt, not a flag read's site
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_DEATH(Call(load16, Window()),
               "image trap: trapped\\+0x1010 .*'mov \\(%rcx\\), %ax'.*a register load that is "
               "not 32 bits wide");
  EXPECT_DEATH(Call(halt), "image trap: trapped\\+0x1020 .*'hlt'.*does not emulate");
}

TEST_F(TrapDeathTest, FaultsOutsideTheRegisterBarOrOutsideTheImageStayCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t load = Add({0x8B, 0x01, 0xC3});  // mov eax, [rcx]
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_DEATH(Call(load, 16),
               "image trap: trapped\\+0x1000 faulted on 0x10, outside the "
               "register BAR");
  // A host fault while the trap is installed is not the trap's.
  EXPECT_EXIT(
      {
        volatile uint32_t* nowhere = reinterpret_cast<volatile uint32_t*>(Window());
        (void)*nowhere;
      },
      [](int status) {
        // Killed by the fault without a sanitizer; AddressSanitizer's report exits with 1.
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
      },
      ::testing::Not(::testing::HasSubstr("image trap")));
}

}  // namespace
