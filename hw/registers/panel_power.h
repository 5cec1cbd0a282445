// The eDP panel power sequencer and the backlight PWM (one copy in the north, one in the south
// block), and the marker that records a powered-up panel.
#pragma once

#include "uefi/uefi_base.h"

// Status: bits 29:27 read 0 before power may go on; bits 31, 29 and 28 read 0 once power-off
// has finished.
constexpr UINT32 kPanelPowerStatus = 0xC7200;
constexpr UINT32 kPanelStatusBusyBeforeOn = 0x38000000;  // bits 29:27
constexpr UINT32 kPanelStatusBusyAfterOff = 0xB0000000;  // bits 31, 29, 28

// Control: bit 0 panel power on, bit 1 set at power-up, bit 2 backlight enable, bit 3 panel VDD
// forced on.
constexpr UINT32 kPanelPowerControl = 0xC7204;
constexpr UINT32 kPanelControlPowerOn = 1u << 0;
constexpr UINT32 kPanelControlPowerUp = 1u << 1;
constexpr UINT32 kPanelControlBacklight = 1u << 2;
constexpr UINT32 kPanelControlVddForce = 1u << 3;

// Off delays: bits 28:16 the power-off delay in 100 us units; bits 31:29 and 15:13 are kept.
constexpr UINT32 kPanelOffDelays = 0xC720C;
constexpr UINT32 kPanelOffDelaysKeptBits = 0xE000E000;
constexpr UINT32 kPanelOffDelayShift = 16;
constexpr UINT32 kPanelOffDelayMask = 0x1FFF;
// Divisor: bits 31:8 the time-base divisor, bits 7:0 the power cycle delay in 100 ms units.
constexpr UINT32 kPanelDivisor = 0xC7210;
constexpr UINT32 kPanelDivisorShift = 8;
constexpr UINT32 kPanelCycleDelayMask = 0xFF;

// Backlight: control bit 31 PWM on, north bits 30:29 the pipe, south bit 29 inverted polarity;
// PWM word bits 31:16 period, 15:0 duty.
constexpr UINT32 kBacklightControl = 0x48250;
constexpr UINT32 kBacklightPwm = 0x48254;
constexpr UINT32 kSouthBacklightControl = 0xC8250;
constexpr UINT32 kSouthBacklightPwm = 0xC8254;
constexpr UINT32 kBacklightPwmOn = 1u << 31;
constexpr UINT32 kBacklightPipeShift = 29;
constexpr UINT32 kBacklightPipeMask = 3u << 29;
constexpr UINT32 kSouthBacklightInverted = 1u << 29;
constexpr UINT32 kBacklightPeriodShift = 16;

// Bit 0 of the first south control register marks a panel the driver has powered up.
constexpr UINT32 kPanelReadyMarker = 0xC2000;
constexpr UINT32 kPanelReadyBit = 1u << 0;
