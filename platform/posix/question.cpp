// The question's key on POSIX: one key read raw from the controlling
// terminal, with the terminal's interrupt, quit and suspend keys doing what
// they mean there; the keys typed ahead of the question dropped; and the
// Enter wait, which reads the terminal too.
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/syscalls.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

struct termios question_mode; // the terminal's mode when the question came

bool set_raw() {
  struct termios raw = question_mode;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return sys::set_mode(posix::terminal_fd(), &raw) == 0;
}

// After a stop: the mode the terminal has now is the one to go back to.
void take_question_again() {
  struct termios now;
  if (sys::get_mode(posix::terminal_fd(), &now) == 0)
    question_mode = now;
  set_raw();
}

const posix::TerminalUse QUESTION = {nullptr, take_question_again};

// Drops what is left of a key that sends several characters (arrow and
// function keys send escape sequences): whatever follows within a moment.
void drain_key(int fd) {
  char rest[32];
  struct pollfd p = {fd, POLLIN, 0};
  while (sys::poll(&p, 1, 30) > 0 && (p.revents & POLLIN) &&
         sys::read(fd, rest, sizeof rest) > 0) {
  }
}

// Whether `key` is the terminal's key for a signal (VQUIT, VSUSP) in the
// mode the question found: read raw, it came as a character.
bool signal_key(unsigned char key, int which) {
  cc_t c = question_mode.c_cc[which];
  return (question_mode.c_lflag & ISIG) != 0 && c != _POSIX_VDISABLE &&
         key == c;
}

int wait_for_key(int fd) {
  for (;;) {
    if (!posix::wait_readable(fd))
      return KEY_ASK_AGAIN;
    unsigned char key = 0;
    ssize_t n = sys::read(fd, &key, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1) {
      // Raw, a read waits for a key: an end or a failure is a terminal
      // that has gone away.
      posix::terminal_lost();
      return -1;
    }
    drain_key(fd);
    // A signal that is ignored makes its key do nothing: the wait goes on.
    if (signal_key(key, VINTR) && posix::interrupt_is_ignored())
      continue;
    if (signal_key(key, VSUSP)) {
      if (posix::stop_process(true))
        return KEY_ASK_AGAIN;
      continue;
    }
    if (signal_key(key, VQUIT)) {
      posix::quit_process();
      continue;
    }
    return key;
  }
}

} // namespace

int read_console_key() {
  int fd = posix::terminal_fd();
  if (fd < 0 || posix::terminal_gone() ||
      sys::get_mode(fd, &question_mode) != 0)
    return -1;
  posix::save_terminal_mode();
  posix::begin_terminal_use(QUESTION);
  int key = set_raw() ? wait_for_key(fd) : -1;
  sys::set_mode(fd, &question_mode);
  posix::end_terminal_use();
  return key;
}

void discard_typed_keys() {
  int fd = posix::terminal_fd();
  if (fd >= 0 && !posix::terminal_gone())
    tcflush(fd, TCIFLUSH);
}

void wait_for_enter() {
  int fd = posix::terminal_fd();
  if (fd < 0 || posix::terminal_gone())
    return;
  // One character at a time, up to the line end: what is typed after it is
  // left to the dialog that follows. The terminal is in its own mode, in
  // which a line end is LF, or CR where it reads raw.
  for (;;) {
    if (!posix::wait_readable(fd))
      continue; // continued after a stop
    char c = 0;
    ssize_t n = sys::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n < 0)
      posix::terminal_lost(); // the dialog then tells
    if (n <= 0 || c == '\n' || c == '\r')
      return;
  }
}

} // namespace platform
