// The standard streams on POSIX: the three descriptors made sure of and
// the messages' buffering set at the start, the signals of a failed write
// turned into failures to report, and the width of the terminal that
// standard output or standard error goes to.
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

void setup_standard_streams() {
  // open(2) takes the lowest free descriptor, so each closed one in turn.
  // Read-only: a write to it fails (EBADF) as on the closed descriptor.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0)
      open("/dev/null", O_RDONLY);
  std::setvbuf(stdout, nullptr, isatty(1) ? _IONBF : _IOFBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, isatty(2) ? _IONBF : _IOFBF, BUFSIZ);
  // Every end by exit ends a line left open on the terminal, after the
  // terminal is given back (which registers later, so runs earlier).
  posix::watch_output_line();
  std::atexit(end_output_line);
  // A write to a pipe whose reader has gone fails with EPIPE, and one past
  // the file size limit (ulimit -f) with EFBIG, to be reported, rather than
  // ending the process without a word and with a torn record. Ignored for
  // the whole process: on every thread, whichever writes the output.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void binary_standard_output() {}

// --- for the progress shown on a terminal -----------------------------------

int terminal_columns(int which) {
  if (!isatty(which))
    return 0;
  struct winsize size = {};
  return ioctl(which, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                 : 80;
}

} // namespace platform
