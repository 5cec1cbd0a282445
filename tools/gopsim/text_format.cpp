/*
 * Turns JSON values and virtual times into compact text for the readable output. Plain and Flat
 * call each other: Plain passes objects and arrays to Flat, which hands single values back, so
 * nesting of any depth ends at plain values.
 */
#include "tools/gopsim/text_format.h"

#include <cstdio>

namespace gopsim {
namespace {

// For example, {"a": 1, "b": [2, 3]} becomes "(a 1, b [2 3])".
std::string Flat(const Json& value) {
  if (value.is_object()) {
    std::string text = "(";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      text += (first ? "" : ", ") + key + " " + Flat(member);
      first = false;
    }
    return text + ")";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (size_t i = 0; i < value.size(); i++) {
      if (i != 0) text += ' ';
      text += Flat(value[i]);
    }
    return text + "]";
  }
  return Plain(value);
}

}  // namespace

std::string Plain(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_object() || value.is_array()) return Flat(value);
  return value.dump();
}

std::string Fields(const Json& object, const std::string& indent, size_t width) {
  std::string text = indent;
  size_t lineStart = 0;
  bool first = true;
  for (const auto& [key, member] : object.items()) {
    std::string item = key + " " + Flat(member);
    if (!first) {
      // The line length includes the indent, and the 2 is for the comma and space. With a width of
      // 40, a line of 30 and an item of 9 make 41, so the item moves down. An item is never split,
      // even when it is too long for a line.
      if (text.size() - lineStart + 2 + item.size() > width) {
        text += ",\n";
        lineStart = text.size();
        text += indent;
      } else {
        text += ", ";
      }
    }
    text += item;
    first = false;
  }
  return text;
}

std::string VirtualTime(uint64_t microseconds) {
  char text[32];
  if (microseconds < 1000) {
    std::snprintf(text, sizeof text, "%llu us", static_cast<unsigned long long>(microseconds));
  } else if (microseconds < 1000000) {
    // Fixed decimals keep every microsecond: 1500 gives "1.500 ms".
    std::snprintf(text, sizeof text, "%.3f ms", microseconds / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%.6f s", microseconds / 1000000.0);
  }
  return text;
}

std::string ShortTime(uint64_t microseconds) {
  char text[32];
  if (microseconds >= 1000000) {
    // %g drops trailing zeros, so 1500000 gives "1.5 s", but keeps six significant digits.
    std::snprintf(text, sizeof text, "%g s", microseconds / 1000000.0);
  } else if (microseconds >= 1000) {
    std::snprintf(text, sizeof text, "%g ms", microseconds / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%llu us", static_cast<unsigned long long>(microseconds));
  }
  return text;
}

}  // namespace gopsim
