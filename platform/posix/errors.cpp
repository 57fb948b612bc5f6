// Errors on POSIX: errno and strerror.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>

namespace platform {

int last_error() { return errno; }

void set_last_error(int error) { errno = error; }

const char *error_text(int error) { return std::strerror(error); }

} // namespace platform
