// The side-channel transactions of a trace in words: an AUX request and its reply as the engine
// summarises them ("AUX A: 90 07 00 00 -> 00 03") decoded by the DisplayPort AUX syntax (DP 1.2
// section 2.7.7: native or I2C-over-AUX, the DPCD register by its name, the reply kind and the
// bytes), and an I2C transaction on the DDC pins ("I2C pin 5 slave 50 index 00 read 8").
#pragma once

#include <stdint.h>

#include <string>

namespace gopsim {

// "native read DPCD 0x700 (eDP DPCD revision), 1 byte -> ACK 03"; the summary itself when it is
// not in the engine's form.
std::string DecodeAux(const char* summary);

// "read 8 bytes from 0x50 (EDID) at index 0x00 on DDC pin 5", "... : not acknowledged".
std::string DecodeI2c(const char* summary);

// The name of a DPCD register (DP 1.2 section 2.9.3, eDP 1.3 section 3.2); "" for others.
const char* DpcdName(uint32_t address);

// The role of a 7-bit I2C address on the DDC pins (E-DDC, DDC/CI, dual-mode adaptors); "" else.
const char* I2cAddressName(uint8_t address);

}  // namespace gopsim
