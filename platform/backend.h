// What every backend of the platform layer reaches and nothing else does: a
// File's output state.
#pragma once

#include "platform/platform.h"

namespace platform::backend {

struct FileAccess {
  static OutputState &output(File &file) { return file.output; }
};

inline OutputState &output_of(File &file) { return FileAccess::output(file); }

} // namespace platform::backend
