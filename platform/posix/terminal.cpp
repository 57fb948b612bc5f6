// The controlling terminal on POSIX (/dev/tty): opened once, its mode as
// found and given back, the modes that escape sequences written to it
// switch on, the user that holds it while keys are read, and the texts
// shown on it.
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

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
posix::TerminalUse current_use = {nullptr, nullptr, nullptr};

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

using ScanState = decltype(Scanner::state);

// After ESC: "[" begins a control sequence; "=" and ">" switch the keypad.
ScanState scan_escape(unsigned char c) {
  if (c == '[')
    return Scanner::CONTROL;
  if (c == '=' || c == '>')
    keypad_on = c == '=';
  return c == 0x1b ? Scanner::ESCAPE : Scanner::TEXT;
}

// The first byte after "ESC [": "?" begins a private mode's numbers.
ScanState scan_control(Scanner &s, unsigned char c) {
  if (c == '?') {
    s.count = s.value = 0;
    return Scanner::PRIVATE;
  }
  return final_byte(c) ? Scanner::TEXT : Scanner::OTHER;
}

// "ESC [ ?" numbers separated by ";", then "h" (on) or "l" (off) for each.
ScanState scan_private(Scanner &s, unsigned char c) {
  if (c >= '0' && c <= '9') {
    s.value = std::min(s.value * 10 + (c - '0'), 1000000);
    return Scanner::PRIVATE;
  }
  if (c == ';' || c == 'h' || c == 'l') {
    if (s.count < MODE_SLOTS)
      s.modes[s.count++] = s.value;
    s.value = 0;
  }
  if (c == 'h' || c == 'l')
    for (int i = 0; i < s.count; ++i)
      note_mode(s.modes[i], c == 'h');
  if (c == ';')
    return Scanner::PRIVATE;
  return final_byte(c) ? Scanner::TEXT : Scanner::OTHER;
}

void scan(unsigned char c) {
  Scanner &s = scanner;
  switch (s.state) {
  case Scanner::TEXT:
    if (c == 0x1b)
      s.state = Scanner::ESCAPE;
    return;
  case Scanner::ESCAPE:
    s.state = scan_escape(c);
    return;
  case Scanner::CONTROL:
    s.state = scan_control(s, c);
    return;
  case Scanner::PRIVATE:
    s.state = scan_private(s, c);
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

// --- the line that output leaves open ---------------------------------------

// Whether a line is open (text after the last line end) on the terminal
// that standard output goes to, from what the process writes there and the
// echo of the interrupt key; and which of its outputs go there.
std::atomic<bool> line_open{false};
bool output_is_terminal = false;    // standard output
bool errors_go_there = false;       // standard error
bool output_is_controlling = false; // the controlling terminal

void note_cursor(unsigned char c) {
  if (c == '\n' || c == '\r')
    line_open = false;
  else if (c >= 0x20 || c == '\t')
    line_open = true;
}

// --- telling terminals apart ------------------------------------------------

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
  // a mode not yet on, rather than leave one on. The text between escape
  // sequences moves the cursor.
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool text = scanner.state == Scanner::TEXT && c != 0x1b;
    scan(c);
    if (text && output_is_controlling)
      note_cursor(c);
  }
  if (terminal_fd() >= 0)
    write_raw(tty, bytes, count);
}

void begin_terminal_use(const TerminalUse &use) {
  current_use = use;
  catch_suspend();
  if (use.resized != nullptr)
    catch_resize();
  in_use = true;
}

void end_terminal_use() {
  in_use = false;
  current_use = {nullptr, nullptr, nullptr};
  release_resize();
  release_suspend();
}

void give_terminal_back() {
  if (tty < 0)
    return;
  int saved = errno;
  switch_modes_off();
  if (in_use.exchange(false)) {
    write_raw(tty, "\r\n", 2);
    if (output_is_controlling)
      line_open = false;
  }
  if (mode_saved)
    tcsetattr(tty, TCSANOW, &found_mode);
  errno = saved;
}

void terminal_resized() {
  if (in_use && current_use.resized != nullptr)
    current_use.resized();
}

void watch_output_line() {
  output_is_terminal = isatty(1);
  errors_go_there = output_is_terminal && same_terminal(1, 2);
  output_is_controlling = is_controlling_terminal(1);
}

void note_key_echo() {
  struct termios mode;
  if (output_is_controlling && tcgetattr(1, &mode) == 0 &&
      (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ECHOCTL) != 0)
    line_open = true;
}

void leave_terminal() {
  if (in_use && current_use.leave != nullptr)
    current_use.leave();
  give_terminal_back();
}

void retake_terminal() {
  // The terminal's mode may have been changed while the process was
  // stopped: the one it has now is the one to give back at the end.
  struct termios now;
  if (tty >= 0 && sys::get_mode(tty, &now) == 0)
    found_mode = now;
  in_use = true;
  if (current_use.resume != nullptr)
    current_use.resume();
}

} // namespace posix

void restore_console() {
  posix::leave_terminal();
  if (mode_saved)
    sys::set_mode(tty, &found_mode);
}

void end_output_line() {
  if (output_is_terminal && line_open.exchange(false))
    write_raw(1, "\n", 1);
}

namespace backend {

void note_message(int which, const char *text, std::size_t count) {
  if (which == 1 ? output_is_terminal : errors_go_there)
    for (std::size_t i = 0; i < count; ++i)
      note_cursor(static_cast<unsigned char>(text[i]));
}

} // namespace backend

void show_on_console(const char *text, bool even_there) {
  int fd = posix::terminal_fd();
  if (fd < 0 || posix::terminal_gone())
    return;
  if (even_there || !same_terminal(2, fd))
    posix::write_terminal(text, std::strlen(text));
}

} // namespace platform
