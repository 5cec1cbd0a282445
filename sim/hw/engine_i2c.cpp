// The I2C controller shared by the ports' DDC pin pairs (100 kHz, 90 us per byte with its
// acknowledge).
//
// Command word: bit 30 starts a transaction; bit 26 sends the register index of bits 15:8
// before the data phase (with a repeated start for reads); bit 27 ends it with a stop; bits
// 24:16 count, 7:1 slave address, bit 0 read. Received bytes arrive four at a time in the data
// register (first byte in bits 7:0); data ready (status bit 11) says a group is waiting, and
// reading the data register lets the controller clock in the next group. Writes take their
// bytes from the data register the same way. A slave that does not acknowledge its address or
// index ends the transaction with no acknowledge (bit 10) and data ready set, the controller
// being ready for software again; only a reset (command bit 31) clears no acknowledge.
// Status bit 15 is the controller's ownership flag: a read that finds it clear takes
// ownership (it reads 0 that once), writing 1 releases it.
#include "sim/hw/engine.h"
#include "sim/hw/engine_text.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint64_t kByteNs = 90000;
constexpr uint64_t kStartNs = 10000;
constexpr uint64_t kStopNs = 10000;

uint32_t Min4(uint32_t n) { return n < 4 ? n : 4; }

}  // namespace

I2cBus* Engine::I2cBusOnPin(uint32_t pin) {
  if (pin == 0) return nullptr;
  for (uint32_t p = 0; p < kPortCount; ++p) {
    if (config_.ddcPin[p] == pin && displays_[p] != nullptr) return displays_[p]->Ddc();
  }
  return nullptr;
}

bool Engine::I2cAccess(uint32_t offset, bool write, uint32_t* value) {
  I2cUnit& i2c = s_.i2c;
  switch (offset) {
    case reg::kI2cPinSelect:
      if (write) {
        if (i2c.active && Checking()) Report(offset, "I2C pin pair changed during a transaction");
        i2c.pin = *value;
      }
      *value = i2c.pin;
      return true;
    case reg::kI2cCommand:
      if (write) {
        const uint32_t old = i2c.command;
        i2c.command = *value;
        if (*value & reg::kI2cReset) {
          I2cReset();
        } else if ((*value & reg::kI2cGo) && !(old & reg::kI2cReset)) {
          I2cGo(*value);
        }
      }
      *value = i2c.command;
      return true;
    case reg::kI2cStatus: {
      if (write && (*value & reg::kI2cInUse)) {
        if (i2c.active && Checking()) Report(offset, "I2C controller released mid-transaction");
        i2c.inUse = false;
      }
      *value = (i2c.inUse ? reg::kI2cInUse : 0) | (i2c.dataReady ? reg::kI2cDataReady : 0) |
               (i2c.noAck ? reg::kI2cNoAck : 0) | (i2c.active ? reg::kI2cActive : 0);
      if (!write && !i2c.inUse && path_ != Path::Peek) i2c.inUse = true;
      return true;
    }
    case reg::kI2cData:
      if (write) {
        i2c.data = *value;
        if (i2c.active && !i2c.read && i2c.dataReady && i2c.moved < i2c.count) {
          i2c.dataReady = false;
          I2cSendChunk();
        }
      } else if (path_ != Path::Peek && i2c.active && i2c.read && i2c.dataReady) {
        i2c.dataReady = false;
        i2c.moved += i2c.chunk;
        if (i2c.moved < i2c.count) {
          i2c.chunk = Min4(i2c.count - i2c.moved);
          i2c.readyNs = clock_->NowNs() + kByteNs * i2c.chunk;
        } else {
          i2c.endNs = clock_->NowNs() + kStopNs;
        }
      }
      *value = i2c.data;
      return true;
    default:
      return false;
  }
}

void Engine::I2cReset() {
  I2cUnit& i2c = s_.i2c;
  if (i2c.active && i2c.bus != nullptr && !i2c.read) i2c.bus->Stop();
  i2c.active = i2c.noAck = i2c.dataReady = i2c.hung = false;
  i2c.bus = nullptr;
  i2c.readyNs = i2c.endNs = kNever;
}

void Engine::I2cGo(uint32_t command) {
  I2cUnit& i2c = s_.i2c;
  if (i2c.active) {
    if (Checking()) Report(reg::kI2cCommand, "I2C command issued during a transaction");
    return;
  }
  i2c.read = (command & reg::kI2cRead) != 0;
  i2c.stopAtEnd = (command & reg::kI2cStopAtEnd) != 0;
  i2c.address = static_cast<uint8_t>((command >> 1) & 0x7F);
  i2c.count = (command >> reg::kI2cCountShift) & 0x1FF;
  i2c.moved = 0;
  i2c.active = true;
  i2c.dataReady = false;
  i2c.readyNs = i2c.endNs = kNever;
  const uint64_t hold = Arm(FaultKind::I2c, 0);
  if (hold == kNever) {
    i2c.hung = true;
    return;
  }
  const bool index = (command & reg::kI2cIndexCycle) != 0;
  const uint8_t indexByte = static_cast<uint8_t>(command >> reg::kI2cIndexShift);
  I2cBus* bus = I2cBusOnPin(i2c.pin & reg::kI2cPinMask);
  i2c.bus = bus;
  uint64_t t = clock_->NowNs() + hold + kStartNs + kByteNs;
  bool ack = bus != nullptr && bus->Start(i2c.address, index ? false : i2c.read);
  if (ack && index) {
    ack = bus->WriteByte(indexByte);
    t += kByteNs;
    if (ack && i2c.read && i2c.count > 0) {
      ack = bus->Start(i2c.address, true);
      t += kStartNs + kByteNs;
    }
  }

  NoteDdc(i2c.pin & reg::kI2cPinMask, i2c.address, i2c.read, i2c.count, ack);

  char text[96];
  TextBuilder summary(text, sizeof text);
  summary.Put("I2C pin ").Dec(i2c.pin & reg::kI2cPinMask).Put(" slave ").Hex(i2c.address, 2);
  if (index) summary.Put(" index ").Hex(indexByte, 2);
  summary.Put(i2c.read ? " read " : " write ").Dec(i2c.count);
  if (!ack) {
    if (bus != nullptr) bus->Stop();
    i2c.bus = nullptr;
    i2c.noAck = true;
    i2c.dataReady = true;
    i2c.endNs = t + kStopNs;
    summary.Put(": no acknowledge");
    Trace(TraceKind::I2c, 0, i2c.pin, 0, summary.Text());
    return;
  }
  Trace(TraceKind::I2c, 0, i2c.pin, i2c.count, summary.Text());
  if (i2c.read) {
    for (uint32_t n = 0; n < i2c.count; ++n) i2c.buffer[n] = bus->ReadByte();
    if (i2c.stopAtEnd) bus->Stop();
    if (i2c.count == 0) {
      i2c.endNs = t + kStopNs;
    } else {
      i2c.chunk = Min4(i2c.count);
      i2c.readyNs = t + kByteNs * i2c.chunk;
    }
    return;
  }
  if (i2c.count == 0) {
    if (i2c.stopAtEnd) bus->Stop();
    i2c.endNs = t + kStopNs;
    return;
  }
  I2cSendChunk();
  i2c.readyNs = t + kByteNs * i2c.chunk;
}

// Clocks the next group of up to four bytes of a write out of the data register.
void Engine::I2cSendChunk() {
  I2cUnit& i2c = s_.i2c;
  i2c.chunk = Min4(i2c.count - i2c.moved);
  for (uint32_t b = 0; b < i2c.chunk && !i2c.noAck; ++b) {
    if (i2c.bus == nullptr || !i2c.bus->WriteByte(static_cast<uint8_t>(i2c.data >> (8 * b)))) {
      i2c.noAck = true;
    }
  }
  i2c.readyNs = clock_->NowNs() + kByteNs * i2c.chunk;
}

void Engine::SyncI2c() {
  I2cUnit& i2c = s_.i2c;
  const uint64_t now = clock_->NowNs();
  if (!i2c.active || i2c.hung) return;
  if (now >= i2c.readyNs) {
    i2c.readyNs = kNever;
    if (i2c.read) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < i2c.chunk; ++b)
        word |= static_cast<uint32_t>(i2c.buffer[i2c.moved + b]) << (8 * b);
      i2c.data = word;
      i2c.dataReady = true;
    } else {
      i2c.moved += i2c.chunk;
      if (i2c.noAck || i2c.moved >= i2c.count) {
        if (i2c.stopAtEnd && i2c.bus != nullptr) i2c.bus->Stop();
        i2c.dataReady = true;
        i2c.endNs = now + kStopNs;
      } else {
        i2c.dataReady = true;
      }
    }
  }
  if (now >= i2c.endNs) {
    i2c.active = false;
    i2c.bus = nullptr;
    i2c.endNs = kNever;
  }
}

}  // namespace vhw
