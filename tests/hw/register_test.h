// The base fixture of the register-level tests (the hw, modeset and discovery layers driven on
// a FakeHardware): fresh driver globals, a fresh FakeHardware installed as the hardware seam and
// as the boot services, and the register base the driver would have found. A fixture derives
// from it and adds its own records and scripted devices (ScriptedAux, ScriptedI2c,
// EngineModel); a test that starts over within one case calls SetUp() again.
//
// At the end of each test no FreePool may have been given memory the pool never handed out;
// a fixture that owns no pool memory at its end also checks LiveAllocations() == 0.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "driver_globals.h"
#include "firmware_services.h"
#include "tests/hw/fake_hardware.h"

namespace fakehw {

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hw.reset();  // the old stand-in leaves the seam before the new one takes it
    ResetDriverGlobals();
    hw = std::make_unique<FakeHardware>();
    gPlatformInfo.RegisterBase = kRegisterBase;
  }
  void TearDown() override {
    EXPECT_EQ(hw->unknownFrees, 0u) << "FreePool of memory the pool never handed out";
    hw.reset();
    ResetDriverGlobals();
  }

  size_t LiveAllocations() const { return hw->pool.size(); }
  // The next `count` allocations succeed and every one after them fails; -1: none fails.
  void FailAllocationsAfter(int count) { hw->allocationsLeft = count; }

  std::unique_ptr<FakeHardware> hw;
};

}  // namespace fakehw
