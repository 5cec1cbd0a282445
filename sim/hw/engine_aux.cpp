// AUX channel controllers A..D (ports 0..3).
//
// Writing the send bit transmits the message in the data registers (byte 0 in bits 31:24 of the
// first register) with the size of bits 24:20 to the display on the channel's port. The
// channel is busy while the request and the reply travel (1 Mbit/s: a frame costs 24 us plus
// 8 us per byte); then the reply sits in the data registers, its size in bits 24:20, and the
// done bit is set. Without an answer the transaction ends with the time-out error after the
// reply time-out that bits 27:26 select. Done and both error bits are cleared by writing 1.
// The controllers run on the display core's power; the ports' wells power only main links.
#include "sim/hw/engine.h"
#include "sim/hw/engine_text.h"
#include "sim/hw/register_map.h"

namespace vhw {
namespace {

constexpr uint64_t kFrameNs = 24000;
constexpr uint64_t kByteNs = 8000;
constexpr uint64_t kTurnaroundNs = 10000;
constexpr uint32_t kChannelStride = reg::kAuxChannelStride;
constexpr uint32_t kStatusBits =
    reg::kAuxSendBusy | reg::kAuxDone | reg::kAuxTimeoutError | reg::kAuxReceiveError;

void Unpack(const uint32_t* words, uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
  }
}

void Pack(uint32_t* words, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t shift = 24 - 8 * (i % 4);
    words[i / 4] = (words[i / 4] & ~(0xFFu << shift)) | static_cast<uint32_t>(bytes[i]) << shift;
  }
}

void PutBytes(TextBuilder& text, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) text.Put(" ").Hex(bytes[i], 2);
}

}  // namespace

bool Engine::AuxAccess(uint32_t offset, bool write, uint32_t* value) {
  if (offset < reg::kAuxControl || offset >= reg::kAuxControl + kChannelStride * 4) return false;
  const uint32_t c = (offset - reg::kAuxControl) / kChannelStride;
  const uint32_t rel = (offset - reg::kAuxControl) % kChannelStride;
  if (rel > 4 * reg::kAuxDataWords) return false;
  AuxUnit& aux = s_.aux[c];
  if (rel != 0) {
    uint32_t& word = aux.data[rel / 4 - 1];
    if (write) {
      if (aux.busy && Checking()) {
        Reportf(offset, "AUX channel %u data written while a transaction is in flight", c);
      } else {
        word = *value;
      }
    }
    *value = word;
    return true;
  }
  if (write) {
    const uint32_t v = *value;
    if (v & reg::kAuxDone) aux.done = false;
    if (v & reg::kAuxTimeoutError) aux.timeoutError = false;
    if (v & reg::kAuxReceiveError) aux.receiveError = false;
    if ((v & reg::kAuxSendBusy) && (aux.busy || aux.stuck)) {
      if (Checking() && !aux.stuck) {
        Reportf(offset, "AUX channel %u sent while a transaction is in flight", c);
      }
    } else {
      aux.control = v & ~kStatusBits;
      if (v & reg::kAuxSendBusy) AuxSend(c);
    }
  }
  *value = aux.control | (aux.busy || aux.stuck ? reg::kAuxSendBusy : 0) |
           (aux.done ? reg::kAuxDone : 0) | (aux.timeoutError ? reg::kAuxTimeoutError : 0) |
           (aux.receiveError ? reg::kAuxReceiveError : 0);
  return true;
}

void Engine::AuxSend(uint32_t channel) {
  AuxUnit& aux = s_.aux[channel];
  const uint32_t size = (aux.control >> reg::kAuxSizeShift) & 0x1F;
  uint8_t request[kAuxMessageMax] = {};
  Unpack(aux.data, request, size <= kAuxMessageMax ? size : kAuxMessageMax);
  const uint64_t now = clock_->NowNs();
  const uint64_t requestNs = kFrameNs + kByteNs * size;
  const uint64_t timeoutNs =
      1000ull * reg::kAuxTimeoutUs[(aux.control >> reg::kAuxTimeoutShift) & 3];

  aux.busy = true;
  aux.replySize = 0;
  aux.outcome = AuxOutcome::TimeOut;
  aux.doneNs = now + requestNs + timeoutNs;
  Display* display = displays_[channel];
  if (!CoreUp()) {
    Reportf(reg::kAuxControl + channel * kChannelStride,
            "AUX channel %u used while the display core is powered down", channel);
  } else if (size == 0 || size > kAuxMessageMax) {
    Reportf(reg::kAuxControl + channel * kChannelStride, "AUX channel %u sent %u bytes", channel,
            size);
  } else if (display != nullptr && display->Aux(request, size, aux.reply, &aux.replySize)) {
    aux.outcome = (aux.replySize == 0 || aux.replySize > kAuxMessageMax) ? AuxOutcome::ReceiveError
                                                                         : AuxOutcome::Reply;
    aux.doneNs = now + requestNs + kTurnaroundNs + kFrameNs + kByteNs * aux.replySize;
  }
  const uint64_t hold = Arm(FaultKind::AuxBusy, channel);
  if (hold == kNever) aux.stuck = true;
  aux.doneNs = Later(aux.doneNs, 0, hold);
  if (Arm(FaultKind::AuxCompletion, channel) != 0) aux.outcome = AuxOutcome::Lost;
  if (Arm(FaultKind::AuxError, channel) != 0) aux.outcome = AuxOutcome::TimeOut;

  NoteAux(channel, request, size <= kAuxMessageMax ? size : kAuxMessageMax, aux.outcome, aux.reply,
          aux.replySize);

  char text[160];
  TextBuilder summary(text, sizeof text);
  const char name[2] = {static_cast<char>('A' + channel), 0};
  summary.Put("AUX ").Put(name).Put(":");
  PutBytes(summary, request, size <= kAuxMessageMax ? size : kAuxMessageMax);
  if (aux.outcome == AuxOutcome::Reply) {
    summary.Put(" ->");
    PutBytes(summary, aux.reply, aux.replySize);
  } else {
    summary.Put(" -> no reply");
  }
  Trace(TraceKind::Aux, static_cast<uint8_t>(size), channel, aux.replySize, summary.Text());
}

void Engine::SyncAux() {
  const uint64_t now = clock_->NowNs();
  for (AuxUnit& aux : s_.aux) {
    if (!aux.busy || aux.stuck || now < aux.doneNs) continue;
    aux.busy = false;
    switch (aux.outcome) {
      case AuxOutcome::Reply:
        Pack(aux.data, aux.reply, aux.replySize);
        aux.control = (aux.control & ~reg::kAuxSizeMask) | aux.replySize << reg::kAuxSizeShift;
        aux.done = true;
        break;
      case AuxOutcome::TimeOut:
        aux.timeoutError = true;
        aux.done = true;
        break;
      case AuxOutcome::ReceiveError:
        aux.receiveError = true;
        aux.done = true;
        break;
      case AuxOutcome::Lost:
      case AuxOutcome::Stuck:
        break;
    }
  }
}

}  // namespace vhw
