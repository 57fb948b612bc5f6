// What each backend gives the platform layer's shared code, which is the
// same on every operating system.
#pragma once

#include <cstddef>

namespace platform::backend {

// Reads up to `size` bytes of standard input, waiting for them as long as
// it takes; the console interrupt is delivered meanwhile. Returns the
// number read, 0 at the end of the input, -1 on a failure.
long read_standard_input(char *buffer, std::size_t size);

} // namespace platform::backend
