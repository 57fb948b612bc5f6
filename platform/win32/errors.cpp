// Errors on Windows: GetLastError and the system's message for it.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

namespace platform {

namespace {

// Shared by every call of error_text: the text it returns holds only until the next call.
char message[512];

// The system's messages end in CR LF (some in a space as well).
void drop_line_end(char *text) {
  std::size_t length = std::strlen(text);
  // Trims from the end only, so "text\r\n " becomes "text" while an empty text stays empty.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' '))
    text[--length] = '\0';
}

} // namespace

int last_error() { return static_cast<int>(GetLastError()); }

void set_last_error(int error) { SetLastError(static_cast<DWORD>(error)); }

const char *error_text(int error) {
  if (error == win32::DIRECTORY_ERROR)
    return "The name is a directory, not a file.";
  if (error == win32::NAME_NOT_EXACT) {
    std::snprintf(message, sizeof message,
                  "The name cannot be used: it has characters that this "
                  "system's code page (%u) lacks, and would name another "
                  "file.",
                  win32::names_code_page_number());
    return message;
  }
  // Language 0 leaves the choice of language to the system; the count of characters written is 0
  // when it has no message for the code.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, message, sizeof message, nullptr);
  // Without a message the code is given as a number: -1, taken as a DWORD, reads "system error
  // 4294967295".
  if (length == 0)
    std::snprintf(message, sizeof message, "system error %lu",
                  static_cast<unsigned long>(static_cast<DWORD>(error)));
  drop_line_end(message);
  return message;
}

} // namespace platform
