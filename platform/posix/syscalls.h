// The system calls of the POSIX backend whose failure the run must
// survive or report, each behind a seam. In the normal build every wrapper
// is the system call itself. In the fault build (KOBRAT_FAULTS), a test can
// make the Nth call of any of them fail with an errno value of its choice,
// or come back short, to show that each failure is reported and nothing is
// lost silently.
//
// Not behind the seam: the calls that only set the process up at its start
// (fcntl, and open of the null device, for closed standard descriptors;
// isatty for the buffering of messages; pipe, fcntl and sigaction for the
// signals), whose failure leaves the run as it would be without them; the
// signal handlers' own calls (the bytes that wake the main flow and the
// writers, the writes and the tcsetattr that give the terminal back, and
// the fstat and ftruncate that give back the space reserved ahead), which
// must stay async-signal-safe, and the main flow's read of those bytes;
// the fcntl that keeps a write to a pipe or a device from blocking, the
// readlink that follows a link whose target is to be created, and the
// tcflush that drops the keys typed ahead of the question, whose failure
// leaves the run as it was before them; what is written to the terminal to
// be shown there, which is not the output; and the calls that tell
// terminals apart (isatty, fstat, tcgetsid) for showing the question where
// the key is read, and ask a terminal's width for the progress, whose
// failure only shows a text once more or once less.
#pragma once

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform::posix::sys {

enum class Op {
  OPEN_INPUT,
  READ,
  OPEN_OUTPUT,
  WRITE,
  CLOSE,
  SEEK,
  EXISTS,
  TRUNCATE,
  TERMINAL,
  RESERVE,
  STAT,
  POLL,
  LOCK,
  COUNT, // not an operation: how many there are
};

#ifdef KOBRAT_FAULTS
// Counts the call of `op`; true when this call is to fail, with errno set.
// For a short transfer it instead lowers `*count` and returns false.
bool inject(Op op, std::size_t *count = nullptr);
#else
inline bool inject(Op, std::size_t * = nullptr) { return false; }
#endif

// Makes a call again while an interrupt cuts it short, for the calls that
// do not wait: an interrupted one is simply made again, so that every
// caller can take a failure as real. (The calls that may wait long, the
// reads and the opens of a FIFO, let the caller look at the interrupt
// first.)
template <typename Call> inline auto retried(Call call) {
  decltype(call()) result;
  do
    result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

inline int open_input(const char *path, int flags) {
  return inject(Op::OPEN_INPUT) ? -1 : ::open(path, flags);
}

inline int open_output(const char *path, int flags, mode_t mode) {
  return inject(Op::OPEN_OUTPUT) ? -1 : ::open(path, flags, mode);
}

inline ssize_t read(int fd, void *buffer, std::size_t count) {
  return inject(Op::READ, &count) ? -1 : ::read(fd, buffer, count);
}

inline ssize_t write(int fd, const void *bytes, std::size_t count) {
  return inject(Op::WRITE, &count) ? -1 : ::write(fd, bytes, count);
}

inline int close(int fd) {
  if (inject(Op::CLOSE)) {
    int error = errno;
    ::close(fd); // a failed close(2) releases the descriptor all the same
    errno = error;
    return -1;
  }
  return ::close(fd);
}

inline int fstat(int fd, struct stat *st) {
  return retried([&] { return inject(Op::STAT) ? -1 : ::fstat(fd, st); });
}

inline int stat(const char *path, struct stat *st) {
  return inject(Op::STAT) ? -1 : ::stat(path, st);
}

inline int poll(struct pollfd *fds, nfds_t count, int timeout) {
  return inject(Op::POLL) ? -1 : ::poll(fds, count, timeout);
}

inline off_t seek_end(int fd) {
  return retried(
      [&] { return inject(Op::SEEK) ? off_t{-1} : ::lseek(fd, 0, SEEK_END); });
}

inline int lstat(const char *path, struct stat *st) {
  return inject(Op::EXISTS) ? -1 : ::lstat(path, st);
}

inline int truncate(int fd, off_t size) {
  return retried(
      [&] { return inject(Op::TRUNCATE) ? -1 : ::ftruncate(fd, size); });
}

inline int truncate_path(const char *path, off_t size) {
  return retried(
      [&] { return inject(Op::TRUNCATE) ? -1 : ::truncate(path, size); });
}

inline int lock(int fd) {
  return retried(
      [&] { return inject(Op::LOCK) ? -1 : ::flock(fd, LOCK_EX | LOCK_NB); });
}

// Reserves space past the end of the file without changing its size, or
// gives back what was reserved past `size`.
inline int reserve(int fd, off_t offset, off_t length) {
  return inject(Op::RESERVE)
             ? -1
             : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

inline int release_past(int fd, off_t size) { return ::ftruncate(fd, size); }

inline int open_terminal() {
  return retried([] {
    return inject(Op::TERMINAL)
               ? -1
               : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  });
}

inline int get_mode(int fd, struct termios *mode) {
  return retried(
      [&] { return inject(Op::TERMINAL) ? -1 : ::tcgetattr(fd, mode); });
}

inline int set_mode(int fd, const struct termios *mode) {
  return retried([&] {
    return inject(Op::TERMINAL) ? -1 : ::tcsetattr(fd, TCSANOW, mode);
  });
}

} // namespace platform::posix::sys

namespace platform {
namespace sys = posix::sys;
} // namespace platform
