// Standard input for the Enter wait, through a buffer of its own with the
// standard library's semantics: one read takes a whole line from a
// terminal, and the characters after the first are given out to later
// calls at once. (The standard library's own getchar cannot be woken by
// the interrupt without a race.)
#include "platform/backend.h"
#include "platform/platform.h"

namespace platform {

namespace {

char input_chars[4096];
long input_next = 0;
long input_end = 0;

} // namespace

int read_standard_input_char() {
  if (input_next == input_end) {
    long count = backend::read_standard_input(input_chars, sizeof input_chars);
    if (count <= 0)
      return -1;
    input_next = 0;
    input_end = count;
  }
  return static_cast<unsigned char>(input_chars[input_next++]);
}

} // namespace platform
