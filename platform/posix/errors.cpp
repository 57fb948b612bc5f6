// Errors on POSIX: errno and its text.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// strerror_r comes in two forms: the GNU one returns the text (which may
// or may not be in the buffer), the POSIX one fills the buffer and returns
// 0 or an error number. The C library's headers declare one of them, and
// the overload for the other is not called.
[[maybe_unused]] const char *text_of(const char *returned, const char *) {
  return returned;
}
[[maybe_unused]] const char *text_of(int returned, const char *buffer) {
  return returned == 0 ? buffer : "Unknown error";
}

} // namespace

int last_error() { return errno; }

void set_last_error(int error) { errno = error; }

// The text is in a buffer of the calling thread's own, good until that
// thread's next call: a failure reported on one thread does not reword
// another's.
const char *error_text(int error) {
  thread_local char buffer[256];
  return text_of(strerror_r(error, buffer, sizeof buffer), buffer);
}

} // namespace platform
