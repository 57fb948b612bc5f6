// What the pieces of the Windows backend share among themselves.
#pragma once

#include "platform/platform.h"

#include <windows.h>

namespace platform::win32 {

// A File's native value is its HANDLE.
inline HANDLE handle_of(const File &file) {
  return reinterpret_cast<HANDLE>(file.native);
}

// The failure of open_input for a directory: a code of this layer's own,
// outside the range of the system's.
inline constexpr int DIRECTORY_ERROR = -1001;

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
