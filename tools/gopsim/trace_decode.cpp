/*
 * Turns the one-line summaries of AUX and DDC transactions into sentences for the reports. An AUX
 * summary is first split into a channel name, request bytes and reply bytes; the sentence is then
 * built left to right from the header bits, the length, the data written and the reply. An I2C
 * summary is scanned field by field with sscanf. Text that doesn't parse comes back unchanged and
 * null gives an empty string. Nothing is kept between calls.
 */
#include "tools/gopsim/trace_decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gopsim {
namespace {

// `digits` is a minimum width, not a limit: 0x12345 formatted with three digits still prints in
// full. The longest result, "0x" and eight digits, fits the buffer.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Bytes(const std::vector<uint8_t>& bytes, size_t from) {
  std::string text;
  for (size_t i = from; i < bytes.size(); i++) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    text += (text.empty() ? "" : " ") + std::string(b);
  }
  return text;
}

// The hex bytes of "NAME: aa bb -> cc dd" before and after the arrow.
bool Split(const char* summary, std::string* name, std::vector<uint8_t>* request,
           std::vector<uint8_t>* reply, bool* replied) {
  const char* colon = std::strchr(summary, ':');
  const char* arrow = std::strstr(summary, "->");
  if (colon == nullptr || arrow == nullptr) return false;
  *name = std::string(summary, colon);
  *replied = std::strstr(arrow, "no reply") == nullptr;
  // Bytes go to the request until the scan lands on the arrow, then to the reply. Both vectors are
  // appended to, so the caller passes them empty.
  std::vector<uint8_t>* into = request;
  for (const char* p = colon + 1; *p != 0;) {
    if (p == arrow) {
      into = reply;
      p += 2;
      continue;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 16);
    // Nothing converted: step over one character, such as the space before the arrow. In "no
    // reply" the letter e does convert and leaves 0E in the reply, so DecodeAux has to test
    // `replied` before it reads a reply byte.
    if (end == p) {
      p++;
      continue;
    }
    into->push_back(static_cast<uint8_t>(value));
    p = end;
  }
  return true;
}

const char* ReplyKind(uint8_t field) {
  switch (field & 3) {
    case 0:
      return "ACK";
    case 1:
      return "NACK";
    case 2:
      return "DEFER";
    default:
      return "reserved reply";
  }
}

}  // namespace

const char* DpcdName(uint32_t a) {
  struct Name {
    uint32_t address;
    const char* name;
  };
  static const Name kNames[] = {
      {0x000, "DPCD revision"},
      {0x001, "max link rate"},
      {0x002, "max lane count"},
      {0x003, "max down-spread"},
      {0x004, "receive ports"},
      {0x005, "downstream port present"},
      {0x006, "main link channel coding"},
      {0x007, "downstream port count"},
      {0x008, "receive port 0 capability 0"},
      {0x009, "receive port 0 capability 1"},
      {0x00E, "training AUX read interval"},
      {0x021, "multi-stream capability"},
      {0x080, "downstream port 0 capability"},
      {0x100, "link bandwidth set"},
      {0x101, "lane count set"},
      {0x102, "training pattern set"},
      {0x103, "training lane 0 set"},
      {0x104, "training lane 1 set"},
      {0x105, "training lane 2 set"},
      {0x106, "training lane 3 set"},
      {0x107, "down-spread control"},
      {0x108, "main link channel coding set"},
      {0x10A, "eDP configuration set"},
      {0x111, "multi-stream control"},
      {0x200, "sink count"},
      {0x201, "device service IRQ vector"},
      {0x202, "lane 0/1 status"},
      {0x203, "lane 2/3 status"},
      {0x204, "lane align status updated"},
      {0x205, "sink status"},
      {0x206, "adjust request lane 0/1"},
      {0x207, "adjust request lane 2/3"},
      {0x600, "set power"},
      {0x700, "eDP DPCD revision"},
      {0x701, "eDP general capability 1"},
      {0x702, "eDP backlight adjustment capability"},
      {0x703, "eDP general capability 2"},
  };
  // Matches the exact address, so a transfer over several registers is named after its first. An
  // unlisted address gives "" rather than null, and callers test the first character.
  for (const Name& n : kNames) {
    if (n.address == a) return n.name;
  }
  return "";
}

const char* I2cAddressName(uint8_t address) {
  // The cases are 7-bit addresses without the direction bit, which is why DecodeAux masks with
  // 0x7F first.
  switch (address) {
    case 0x50:
      return "EDID";
    case 0x30:
      return "EDID segment pointer";
    case 0x37:
      return "DDC/CI";
    case 0x40:
      return "dual-mode adaptor";
    default:
      return "";
  }
}

std::string DecodeAux(const char* summary) {
  std::string channel;
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  bool replied = false;
  if (summary == nullptr || !Split(summary, &channel, &request, &reply, &replied) ||
      request.size() < 3) {
    return summary != nullptr ? summary : "";
  }
  // The first three bytes hold a 4-bit command and a 20-bit address: 90 07 00 gives command 9, a
  // native read, and address 0x700.
  const uint8_t command = request[0] >> 4;
  const uint32_t address = (request[0] & 0xFu) << 16 | request[1] << 8 | request[2];
  const bool native = (command & 0x8) != 0;
  const bool addressOnly = request.size() == 3;
  // The length byte holds the count less one, so 00 means one byte and 0F sixteen. A three-byte
  // request has no length byte to read.
  const uint32_t length = addressOnly ? 0 : request[3] + 1u;
  std::string text = channel + " ";
  bool read = false;
  if (native) {
    read = (command & 0x7) == 1;
    const char* name = DpcdName(address);
    text += std::string(read ? "native read" : "native write") + " DPCD " + Hex(address, 3);
    if (*name != 0) text += " (" + std::string(name) + ")";
  } else {
    const uint32_t kind = command & 0x3;
    read = kind == 1;
    const char* name = I2cAddressName(static_cast<uint8_t>(address & 0x7F));
    text += std::string("I2C-over-AUX ") +
            (kind == 0   ? "write"
             : kind == 1 ? "read"
                         : "write status request") +
            " " + Hex(address & 0x7F, 2);
    if (*name != 0) text += " (" + std::string(name) + ")";
    text += (command & 0x4) ? ", MOT" : ", stop";
  }
  if (addressOnly) {
    text += ", address only";
  } else {
    text += ", " + std::to_string(length) + (length == 1 ? " byte" : " bytes");
  }
  if (!read && request.size() > 4) text += " <- " + Bytes(request, 4);
  if (!replied || reply.empty()) return text + " -> no reply";
  const uint8_t field = reply[0] >> 4;
  std::string kind = ReplyKind(field);
  // The low two bits of the field are the native reply and the two above them the I2C reply, which
  // is reported once the native part is ACK. A first byte of 40 gives field 4: native ACK, then
  // "I2C NACK".
  if (!native && (field & 3) == 0) kind = std::string("I2C ") + ReplyKind(field >> 2);
  text += " -> " + kind;
  if (read && reply.size() > 1) {
    text += " " + Bytes(reply, 1);
    // A read that returns eight bytes when sixteen were asked for ends in " (8 of 16)".
    if (reply.size() - 1 != length) {
      text += " (" + std::to_string(reply.size() - 1) + " of " + std::to_string(length) + ")";
    }
  }
  return text;
}

std::string DecodeI2c(const char* summary) {
  if (summary == nullptr) return "";
  unsigned pin = 0, slave = 0, index = 0, count = 0;
  char direction[8] = {};
  bool indexed = true;
  // Without "index" in the text this scan stops after two fields, and the shorter form is tried.
  if (std::sscanf(summary, "I2C pin %u slave %x index %x %7s %u", &pin, &slave, &index, direction,
                  &count) != 5) {
    indexed = false;
    if (std::sscanf(summary, "I2C pin %u slave %x %7s %u", &pin, &slave, direction, &count) != 4) {
      return summary;
    }
  }
  const bool read = std::strcmp(direction, "read") == 0;
  const char* name = I2cAddressName(static_cast<uint8_t>(slave));
  std::string text = "DDC pin " + std::to_string(pin) + ": " + (read ? "read " : "write ") +
                     std::to_string(count) + (count == 1 ? " byte " : " bytes ") +
                     (read ? "from " : "to ") + Hex(slave, 2);
  if (*name != 0) text += " (" + std::string(name) + ")";
  if (indexed) text += " at index " + Hex(index, 2);
  if (std::strstr(summary, "no acknowledge") != nullptr) text += ": not acknowledged";
  return text;
}

}  // namespace gopsim
