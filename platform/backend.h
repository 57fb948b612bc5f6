// What the backends share with the platform layer's shared code, which is
// the same on every operating system: a File's output state, which only
// they reach, and what each gives the shared code.
#pragma once

#include "platform/platform.h"

#include <cstddef>

namespace platform::backend {

struct FileAccess {
  static OutputState &output(File &file) { return file.output; }
};

inline OutputState &output_of(File &file) { return FileAccess::output(file); }

// A message of `count` bytes was written to standard output (1) or
// standard error (2): where it leaves the cursor on the terminal that
// standard output goes to, if it went there, is noted for end_output_line.
void note_message(int which, const char *text, std::size_t count);

// Reads up to `size` bytes of standard input, waiting for them as long as
// it takes; the console interrupt is delivered meanwhile. Returns the
// number read, 0 at the end of the input, -1 on a failure.
long read_standard_input(char *buffer, std::size_t size);

} // namespace platform::backend
