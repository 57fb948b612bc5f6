// The messages: printed in the order they are made, whatever the streams
// are, and the names in them shown so that they cannot act on a terminal.
// The same on every platform.
#include "platform/backend.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that begins at `p`: 2 to 4, or 0 where
// the bytes there are no such sequence.
std::size_t sequence_length(const unsigned char *p) {
  std::size_t length = p[0] >= 0xF0 && p[0] <= 0xF4   ? 4
                       : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                       : p[0] >= 0xC2 && p[0] <= 0xDF ? 2
                                                      : 0;
  for (std::size_t i = 1; i < length; ++i)
    if (!is_continuation(p[i]))
      return 0;
  return length;
}

// How many bytes at `p` make a control character to escape: a C0 control
// or DEL (1), one of the C1 controls U+0080 to U+009F written in UTF-8
// (2), or a byte 0x80 to 0x9F of no UTF-8 sequence, which a terminal may
// take for a C1 control (1). 0 for anything else.
std::size_t control_length(const unsigned char *p) {
  if (is_control(p[0]))
    return 1;
  if (p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F)
    return 2;
  return p[0] >= 0x80 && p[0] <= 0x9F ? 1 : 0;
}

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

std::string formatted(const char *format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (size <= 0)
    return "";
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

} // namespace

void print_message(int which, const char *format, ...) {
  std::FILE *stream = which == 1 ? stdout : stderr;
  std::fflush(which == 1 ? stderr : stdout);
  std::va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), stream);
  backend::note_message(which, text.data(), text.size());
}

// The bytes at `p` that the name's walk takes as one: a UTF-8 sequence
// whole, so that its continuation bytes are not taken for C1 controls.
std::size_t step_length(const unsigned char *p) {
  std::size_t control = control_length(p);
  if (control > 0)
    return control;
  std::size_t sequence = sequence_length(p);
  return sequence > 0 ? sequence : 1;
}

bool holds_control_characters(const char *name) {
  const auto *p = reinterpret_cast<const unsigned char *>(name);
  for (; *p != '\0'; p += step_length(p))
    if (control_length(p) > 0)
      return true;
  return false;
}

std::string shown_name(const char *name) {
  if (!holds_control_characters(name))
    return name;
  std::string shown;
  const auto *p = reinterpret_cast<const unsigned char *>(name);
  while (*p != '\0') {
    std::size_t step = step_length(p);
    if (control_length(p) > 0) {
      for (std::size_t i = 0; i < step; ++i)
        append_escaped(shown, p[i]);
    } else if (*p == '\\') {
      shown += "\\\\";
    } else {
      shown.append(reinterpret_cast<const char *>(p), step);
    }
    p += step;
  }
  return shown;
}

} // namespace platform
