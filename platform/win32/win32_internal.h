// What the pieces of the Windows backend share among themselves.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>
#include <windows.h>

namespace platform::win32 {

// A File's native value is its HANDLE, kept as an integer so that the
// layer's interface needs no Windows header.
inline HANDLE handle_of(const File &file) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<HANDLE>(file.native);
}

// The failure of an open for a directory: a code of this layer's own,
// outside the range of the system's.
inline constexpr int DIRECTORY_ERROR = -1001;

// The failure of an open for an argument that did not reach the program as
// the user gave it (see take_arguments).
inline constexpr int NAME_NOT_EXACT = -1002;

// `bytes` in `code_page` as a wide string; false when they are not valid
// there.
bool to_wide(const char *bytes, unsigned code_page, std::wstring &wide);

// `wide` in `code_page`, character for character; false when one of its
// characters has no counterpart of its own there (a conversion would put a
// look-alike or a default character in its place).
bool exact_in_code_page(const wchar_t *wide, unsigned code_page,
                        std::string &bytes);

// For each of the runtime's arguments `argv` (built from the ANSI command
// line), whether it is the argument of the wide command line `wide` that
// stands in its place, converted exactly into `code_page`.
std::vector<bool> exact_arguments(int argc, char **argv,
                                  const wchar_t *const *wide, int wide_count,
                                  unsigned code_page);

// A name of the tool as the wide name that the file calls take; false,
// with the reason as the last error, when it cannot be used.
bool wide_path(const char *path, std::wstring &wide);

// A wide name as the tool holds names; false when it does not convert
// exactly.
bool narrow_path(const wchar_t *wide, std::string &path);

// The number of the code page that names are held in (1252, 65001, ...).
unsigned names_code_page_number();

// What an extended error of the Open dialog (CommDlgExtendedError) calls
// for: the user cancelled; the dialog says `words` and asks again, with
// the name it had or with none (the initial name was not valid); or no
// dialog can be shown, `words` saying why (they follow "the file selection
// dialog ").
enum class DialogError { CANCELLED, ASK_AGAIN, ASK_AGAIN_EMPTY, UNAVAILABLE };
DialogError dialog_error(unsigned long error, std::string &words);

inline bool is_console(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

// Reads up to `size` bytes of `handle` as ReadFile does. While the read
// waits (for a console or a pipe), the console interrupt is handed to the
// main flow's handler, which ends the run; so is an interrupt that ended a
// console read with nothing read.
BOOL read_interruptible(HANDLE handle, void *buffer, DWORD size, DWORD *got);

// Closes the file-selection dialog that `thread` shows, if any, as its
// Cancel button does. Called on the thread that the interrupt runs on.
void cancel_dialogs(DWORD thread);

} // namespace platform::win32
