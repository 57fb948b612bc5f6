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

// The console's control handler, which the system runs on a thread of its
// own for each event. The first Ctrl-C or Ctrl-Break is recorded for the
// main flow's handler (see install_interrupt_handler), wakes its waits,
// abandons a write that waits for a pipe or a device and closes the
// dialog. A second one, the console's close, a log-off or a shut-down end
// the process (status STATUS_CONTROL_C_EXIT, as without a handler), but
// only once the writes to a regular output file in progress are through,
// and with the console's mode and code page given back first.
BOOL WINAPI console_event(DWORD event);

// The class of the hidden window through which a process that has loaded
// the window libraries is told of a log-off or a shut-down (WM_ENDSESSION),
// which then ends the process as the console's close does.
inline constexpr wchar_t SESSION_WINDOW_CLASS[] = L"KOBRAT session";

// Set once the console interrupt has come or the process is ending (null
// before the handler is installed): a write to a pipe or a device that
// waits for room is then abandoned.
HANDLE writes_abandoned();

// The process is about to end: no write to a regular output file begins
// from now on (one about to begin waits for the end), and this returns
// once those in progress, on any thread, have finished.
void finish_file_writes();

// Waits for Enter on the console itself (CONIN$), never on standard input:
// the line typed up to its end is read, echoed, in the console's line
// mode, with Ctrl-C delivered meanwhile; the mode is given back afterwards.
// False at once where the process has no console, or when it fails.
bool read_console_enter();

} // namespace platform::win32
