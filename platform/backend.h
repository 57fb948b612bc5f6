// What every backend of the platform layer reaches and nothing else does: a
// File's output state.
#pragma once

#include "platform/platform.h"

namespace platform::backend {

struct FileAccess {
  static OutputState &output(File &file) { return file.output; }
};

inline OutputState &output_of(File &file) { return FileAccess::output(file); }

// A message of `count` bytes was written to standard output (1) or
// standard error (2): where it leaves the cursor on the terminal that
// standard output goes to, if it went there, is noted for end_output_line.
void note_message(int which, const char *text, std::size_t count);

} // namespace platform::backend
