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
