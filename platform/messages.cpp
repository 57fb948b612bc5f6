// Names as the messages show them. The same on every platform.
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The escape of a control character, as `ls -b` writes it.
void append_escaped(std::string &shown, unsigned char c) {
  static const char LETTERS[] = "abtnvfr"; // for 7 to 13
  shown += '\\';
  if (c >= '\a' && c <= '\r') {
    shown += LETTERS[c - '\a'];
    return;
  }
  char octal[4];
  std::snprintf(octal, sizeof octal, "%03o", c);
  shown += octal;
}

} // namespace

bool holds_control_characters(const char *name) {
  for (const char *p = name; *p != '\0'; ++p)
    if (is_control(static_cast<unsigned char>(*p)))
      return true;
  return false;
}

std::string shown_name(const char *name) {
  if (!holds_control_characters(name))
    return name;
  std::string shown;
  for (const char *p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_control(c))
      append_escaped(shown, c);
    else if (c == '\\')
      shown += "\\\\";
    else
      shown += static_cast<char>(c);
  }
  return shown;
}

} // namespace platform
