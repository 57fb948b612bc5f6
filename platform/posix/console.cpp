// The console on POSIX: standard streams, the signals (SIGINT for the main
// flow; SIGTERM, SIGHUP, SIGQUIT and SIGTSTP with the terminal given back
// first), the controlling terminal (/dev/tty) for single keys and what is
// shown on it, and standard input.
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// --- waking the main flow -------------------------------------------------

int wake_pipe[2] = {-1, -1};

// A signal handler's news are in flags; this byte wakes a wait of the main
// flow to read them.
void wake_main_flow() {
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

// Once the flags are read, the bytes that woke the wait are taken away, so
// that the next wait waits.
void drain_wake_pipe() {
  char bytes[64];
  while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

bool make_wake_pipe() {
  if (pipe(wake_pipe) != 0)
    return false;
  for (int fd : wake_pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  return true;
}

// All of `count` bytes, as far as the descriptor takes them. Async-signal-
// safe, and not behind the fault seam: it writes the terminal only.
void write_raw(int fd, const char *bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

// --- the terminal ---------------------------------------------------------

int tty = -2; // not yet opened
struct termios found_mode;
volatile std::sig_atomic_t mode_saved = 0;
std::atomic<bool> gone{false};

// While the dialog or the question waits for keys, the terminal is in use:
// in a mode of its own, with a prompt showing.
std::atomic<bool> in_use{false};
posix::TerminalUse current_use = {nullptr, nullptr};

bool set_mode(int fd, const struct termios *mode) {
  return sys::set_mode(fd, mode) == 0;
}

// --- the modes that escape sequences switch on ----------------------------

// The line editor switches modes of the terminal on with escape sequences:
// DEC private modes ("ESC [ ? 2004 h", bracketed paste; "ESC [ ? 1 h",
// cursor keys) and the application keypad ("ESC ="). Every byte written to
// the terminal is scanned for them, and each mode that is on is noted in a
// slot, for a signal handler to switch it off ("ESC [ ? 2004 l", "ESC >").
constexpr int MODE_SLOTS = 8;
std::atomic<int> modes_on[MODE_SLOTS]; // 0: a free slot
std::atomic<bool> keypad_on{false};

struct Scanner {
  enum { TEXT, ESCAPE, CONTROL, PRIVATE, OTHER } state = TEXT;
  int modes[MODE_SLOTS] = {};
  int count = 0;
  int value = 0;
};
Scanner scanner;

void note_mode(int mode, bool on) {
  for (std::atomic<int> &slot : modes_on)
    if (slot == mode) {
      if (!on)
        slot = 0;
      return;
    }
  for (std::atomic<int> &slot : modes_on) {
    int free_slot = 0;
    if (on && mode > 0 && slot.compare_exchange_strong(free_slot, mode))
      return;
  }
}

bool final_byte(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

void scan(unsigned char c) {
  Scanner &s = scanner;
  switch (s.state) {
  case Scanner::TEXT:
    if (c == 0x1b)
      s.state = Scanner::ESCAPE;
    return;
  case Scanner::ESCAPE:
    if (c == '[') {
      s.state = Scanner::CONTROL;
      return;
    }
    if (c == '=' || c == '>')
      keypad_on = c == '=';
    s.state = c == 0x1b ? Scanner::ESCAPE : Scanner::TEXT;
    return;
  case Scanner::CONTROL: // the first byte after "ESC ["
    if (c == '?') {
      s.state = Scanner::PRIVATE;
      s.count = s.value = 0;
      return;
    }
    s.state = final_byte(c) ? Scanner::TEXT : Scanner::OTHER;
    return;
  case Scanner::PRIVATE:
    if (c >= '0' && c <= '9') {
      s.value = std::min(s.value * 10 + (c - '0'), 1000000);
      return;
    }
    if (c == ';' || c == 'h' || c == 'l') {
      if (s.count < MODE_SLOTS)
        s.modes[s.count++] = s.value;
      s.value = 0;
    }
    if (c == 'h' || c == 'l')
      for (int i = 0; i < s.count; ++i)
        note_mode(s.modes[i], c == 'h');
    if (c != ';')
      s.state = final_byte(c) ? Scanner::TEXT : Scanner::OTHER;
    return;
  case Scanner::OTHER: // a control sequence of no interest, to its end
    if (final_byte(c))
      s.state = Scanner::TEXT;
    return;
  }
}

void append(char *text, std::size_t &at, const char *part) {
  while (*part != '\0')
    text[at++] = *part++;
}

void append_number(char *text, std::size_t &at, int n) {
  char digits[12];
  int count = 0;
  do
    digits[count++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) > 0);
  while (count > 0)
    text[at++] = digits[--count];
}

// Switches off every mode noted as on. Async-signal-safe.
void switch_modes_off() {
  char text[MODE_SLOTS * 16 + 4];
  std::size_t at = 0;
  for (std::atomic<int> &slot : modes_on) {
    int mode = slot.exchange(0);
    if (mode > 0) {
      append(text, at, "\033[?");
      append_number(text, at, mode);
      append(text, at, "l");
    }
  }
  if (keypad_on.exchange(false))
    append(text, at, "\033>");
  write_raw(tty, text, at);
}

// Gives the terminal back as it was found, as far as a signal handler can:
// the modes that escape sequences switched on are switched off, a prompt
// still waiting for keys has its line ended, and the terminal's mode is
// put back. The mode is put back whether or not a prompt is in use: a
// signal may come while the main flow is half way through giving the
// terminal back itself. Async-signal-safe.
void give_terminal_back() {
  if (tty < 0)
    return;
  int saved = errno;
  switch_modes_off();
  if (in_use.exchange(false))
    write_raw(tty, "\r\n", 2);
  if (mode_saved)
    tcsetattr(tty, TCSANOW, &found_mode);
  errno = saved;
}

// Drops what is left of a key that sends several characters (arrow and
// function keys send escape sequences): whatever follows within a moment.
void drain_key(int fd) {
  char rest[32];
  struct pollfd p = {fd, POLLIN, 0};
  while (sys::poll(&p, 1, 30) > 0 && (p.revents & POLLIN) &&
         sys::read(fd, rest, sizeof rest) > 0) {
  }
}

// --- signals --------------------------------------------------------------

volatile std::sig_atomic_t interrupt_arrived = 0;
void (*interrupt_handler)(int) = nullptr;
volatile std::sig_atomic_t interrupt_seen = 0;

// The suspend signal while the terminal is in use: caught, so that the stop
// is made by the main flow with the terminal given back first.
volatile std::sig_atomic_t stop_asked = 0;
struct sigaction suspend_outside; // SIGTSTP's action outside a use
bool suspend_caught = false;

// Ends the process by the default action of `signal_number`, as soon as
// the handler that calls this returns. Async-signal-safe.
void end_by_default(int signal_number) {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal_number, &standard, nullptr);
  raise(signal_number); // held until the handler returns
}

// The first interrupt is recorded for the main flow. A second one ends the
// process by the default action, but only from here: had the default been
// put back at once, it could end a write to the output half way and leave a
// torn record. A caught signal lets a write of this thread finish first,
// and a write of another thread is waited for.
extern "C" void on_interrupt(int signal_number) {
  if (interrupt_seen) {
    give_terminal_back();
    // A write of this very thread finishes when the handler returns, which
    // it does not: the process ends here, between two of its system calls.
    posix::ending_now = true;
    const int own = posix::writing_here ? 1 : 0;
    const struct timespec moment = {0, 1000000};
    while (posix::writes_in_progress > own)
      nanosleep(&moment, nullptr);
    end_by_default(signal_number);
    return;
  }
  int saved = errno;
  interrupt_seen = 1;
  interrupt_arrived = 1;
  wake_main_flow();
  errno = saved;
}

// SIGTERM, SIGHUP, SIGQUIT: the process ends by the signal, at once, as
// without a handler; only the terminal is given back first.
extern "C" void on_termination(int signal_number) {
  give_terminal_back();
  end_by_default(signal_number);
}

extern "C" void on_suspend(int) {
  int saved = errno;
  stop_asked = 1;
  wake_main_flow();
  errno = saved;
}

// The handlers run with the other ending signals held off, and with
// SIGTTOU held off, so that putting the terminal's mode back never stops
// a process that has been moved to the background.
struct sigaction handler_action(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int held : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTTOU})
    sigaddset(&action.sa_mask, held);
  // No SA_RESTART, so a blocking call returns to be checked.
  action.sa_flags = 0;
  return action;
}

// The ending signals that are not ignored (nohup ignores SIGHUP) are
// caught to give the terminal back.
void catch_termination() {
  struct sigaction action = handler_action(on_termination);
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) == 0 &&
        before.sa_handler != SIG_IGN)
      sigaction(signal_number, &action, nullptr);
  }
}

// --- the question's key -----------------------------------------------------

struct termios question_mode; // the terminal's mode when the question came

bool set_raw() {
  struct termios raw = question_mode;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return set_mode(tty, &raw);
}

// After a stop: the mode the terminal has now is the one to go back to.
void take_question_again() {
  struct termios now;
  if (sys::get_mode(tty, &now) == 0)
    question_mode = now;
  set_raw();
}

const posix::TerminalUse QUESTION = {nullptr, take_question_again};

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

// Whether `fd` is the process's controlling terminal, under whatever name
// it was opened ("/dev/tty" has a device number of its own).
bool is_controlling_terminal(int fd) {
  pid_t session = getsid(0);
  return fd >= 0 && isatty(fd) && session >= 0 && tcgetsid(fd) == session;
}

// Whether `a` and `b` are one terminal.
bool same_terminal(int a, int b) {
  if (!isatty(a) || !isatty(b))
    return false;
  if (is_controlling_terminal(a) && is_controlling_terminal(b))
    return true;
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

} // namespace

namespace posix {

std::atomic<int> writes_in_progress{0};
std::atomic<bool> ending_now{false};
thread_local bool writing_here = false;

bool wait_readable(int fd) {
  for (;;) {
    check_interrupt();
    if (stop_asked) {
      stop_asked = 0;
      stop_process(false);
      return false;
    }
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int n = sys::poll(p, wake_pipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR)
      return true; // the read itself reports the fault
    if (n > 0 && p[0].revents != 0) {
      check_interrupt();
      return true;
    }
    if (n > 0 && p[1].revents != 0)
      drain_wake_pipe();
  }
}

int terminal_fd() {
  if (tty == -2)
    tty = sys::open_terminal();
  return tty;
}

void save_terminal_mode() {
  if (mode_saved || terminal_fd() < 0 || sys::get_mode(tty, &found_mode) != 0)
    return;
  mode_saved = 1;
  // Every end of the process puts the mode back, also the normal one after
  // a restore that failed where the mode was changed.
  std::atexit(restore_console);
}

bool terminal_gone() { return gone; }

void terminal_lost() { gone = true; }

void write_terminal(const char *bytes, std::size_t count) {
  // Noted before the terminal sees them: a signal in between switches off
  // a mode not yet on, rather than leave one on.
  for (std::size_t i = 0; i < count; ++i)
    scan(static_cast<unsigned char>(bytes[i]));
  if (terminal_fd() >= 0)
    write_raw(tty, bytes, count);
}

void begin_terminal_use(const TerminalUse &use) {
  current_use = use;
  stop_asked = 0;
  struct sigaction caught = handler_action(on_suspend);
  suspend_caught = sigaction(SIGTSTP, nullptr, &suspend_outside) == 0 &&
                   suspend_outside.sa_handler != SIG_IGN &&
                   sigaction(SIGTSTP, &caught, nullptr) == 0;
  in_use = true;
}

void end_terminal_use() {
  in_use = false;
  current_use = {nullptr, nullptr};
  if (suspend_caught)
    sigaction(SIGTSTP, &suspend_outside, nullptr);
  suspend_caught = false;
  // A stop asked for at the last moment is made now, the terminal given
  // back by its user.
  if (stop_asked) {
    stop_asked = 0;
    raise(SIGTSTP);
  }
}

bool stop_process(bool whole_group) {
  if (!suspend_caught) // ignored
    return false;
  const TerminalUse use = current_use;
  if (use.leave != nullptr)
    use.leave();
  give_terminal_back();
  struct sigaction standard = {}, caught;
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, &caught);
  if (whole_group)
    kill(0, SIGTSTP);
  else
    raise(SIGTSTP);
  // Continued (the shell's fg). The terminal's mode may have been changed
  // meanwhile: the one it has now is the one to give back at the end.
  sigaction(SIGTSTP, &caught, nullptr);
  struct termios now;
  if (tty >= 0 && sys::get_mode(tty, &now) == 0)
    found_mode = now;
  in_use = true;
  if (use.resume != nullptr)
    use.resume();
  return true;
}

void quit_process() {
  struct sigaction quit;
  if (sigaction(SIGQUIT, nullptr, &quit) != 0 || quit.sa_handler == SIG_IGN)
    return;
  const TerminalUse use = current_use;
  if (use.leave != nullptr)
    use.leave();
  give_terminal_back();
  // The process ends here, and the rest of its group with it, as the key
  // would have ended them.
  kill(0, SIGQUIT);
  end_by_default(SIGQUIT);
}

} // namespace posix

void setup_standard_streams() {
  // open(2) takes the lowest free descriptor, so each closed one in turn.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0)
      open("/dev/null", O_RDWR);
  std::setvbuf(stdout, nullptr, isatty(1) ? _IONBF : _IOFBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, isatty(2) ? _IONBF : _IOFBF, BUFSIZ);
  // A write to a pipe whose reader has gone fails with EPIPE, to be
  // reported, rather than ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
}

void binary_standard_output() {}

int usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&set));
}

namespace {
sigset_t mask_before_hold;
} // namespace

void hold_signals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &mask_before_hold);
}

void release_signals() {
  pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

bool install_interrupt_handler(void (*handler)(int)) {
  interrupt_handler = handler;
  if (wake_pipe[0] < 0 && !make_wake_pipe())
    return false;
  catch_termination();
  struct sigaction action = handler_action(on_interrupt);
  return sigaction(SIGINT, &action, nullptr) == 0;
}

void check_interrupt() {
  if (interrupt_arrived && interrupt_handler != nullptr) {
    interrupt_arrived = 0;
    void (*handler)(int) = interrupt_handler;
    interrupt_handler = nullptr;
    handler(SIGINT);
  }
}

void restore_console() {
  if (in_use && current_use.leave != nullptr)
    current_use.leave();
  give_terminal_back();
  if (mode_saved)
    set_mode(tty, &found_mode);
}

int read_console_key() {
  int fd = posix::terminal_fd();
  if (fd < 0 || posix::terminal_gone() ||
      sys::get_mode(fd, &question_mode) != 0)
    return -1;
  posix::save_terminal_mode();
  posix::begin_terminal_use(QUESTION);
  int key = set_raw() ? wait_for_key(fd) : -1;
  set_mode(fd, &question_mode);
  posix::end_terminal_use();
  return key;
}

void show_on_console(const char *text, bool even_there) {
  int fd = posix::terminal_fd();
  if (fd < 0 || posix::terminal_gone())
    return;
  if (even_there || !same_terminal(2, fd))
    posix::write_terminal(text, std::strlen(text));
}

void show_on_input_terminal(const char *text) {
  if (!isatty(0) || same_terminal(0, 2))
    return;
  int fd = posix::terminal_fd();
  if (fd >= 0 && same_terminal(0, fd))
    posix::write_terminal(text, std::strlen(text));
  else
    write_raw(0, text, std::strlen(text));
}

// --- for the progress shown on a terminal -----------------------------------

int terminal_columns(int which) {
  if (!isatty(which))
    return 0;
  struct winsize size = {};
  return ioctl(which, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                 : 80;
}

std::int64_t file_size(const File &file) {
  struct stat st;
  if (file.kind != FileKind::REGULAR ||
      sys::fstat(static_cast<int>(file.native), &st) != 0)
    return -1;
  return st.st_size;
}

namespace backend {

long read_standard_input(char *buffer, std::size_t size) {
  ssize_t n;
  do {
    posix::wait_readable(0);
    n = sys::read(0, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

} // namespace backend

} // namespace platform
