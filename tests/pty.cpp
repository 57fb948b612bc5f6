#include "pty.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace kt {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string variable_name(const std::string &entry) {
  return entry.substr(0, entry.find('=') + 1);
}

// The program's environment: ours, with a terminal type that draws no
// escape sequences and no readline start-up file of the user's, and then
// the entries the test gives.
std::vector<std::string>
child_environment(const std::vector<std::string> &given) {
  std::vector<std::string> wanted = {"TERM=dumb", "INPUTRC=/dev/null"};
  wanted.insert(wanted.end(), given.begin(), given.end());
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const char *name : {"TERM=", "INPUTRC=", "COLUMNS=", "LINES="})
      replaced = replaced || entry.rfind(name, 0) == 0;
    for (const std::string &w : wanted)
      replaced = replaced || variable_name(entry) == variable_name(w);
    if (!replaced)
      env.push_back(entry);
  }
  for (const std::string &w : wanted) {
    std::erase_if(env, [&](const std::string &entry) {
      return variable_name(entry) == variable_name(w);
    });
    env.push_back(w);
  }
  return env;
}

// The state letter of a process: S asleep (blocked in a call, such as a
// read of the terminal or a wait for it), R running, T stopped; ' ' when
// there is no such process.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t name_end = line.rfind(") ");
  return name_end != std::string::npos && name_end + 2 < line.size()
             ? line[name_end + 2]
             : ' ';
}

bool asleep(pid_t pid) { return process_state(pid) == 'S'; }

// How many typed characters the terminal holds that no one has read.
int unread_count(int terminal) {
  int count = 0;
  return ioctl(terminal, FIONREAD, &count) == 0 ? count : -1;
}

std::string flag_change(const char *name, tcflag_t before, tcflag_t after) {
  if (before == after)
    return "";
  char text[96];
  std::snprintf(text, sizeof text, "%s 0%o -> 0%o; ", name,
                static_cast<unsigned>(before), static_cast<unsigned>(after));
  return text;
}

} // namespace

// Line ends are kept as well as escaped, so the dialog reads as it looked.
std::string printable(const std::string &bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      shown += "\\n\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

Pty::Pty(const std::vector<std::string> &args, const PtyOptions &options) {
  // POSIX calls rather than openpty(): the system's <pty.h> is hidden by
  // this folder's own header of that name.
  char slave_name[128];
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, slave_name, sizeof slave_name) != 0 ||
      (slave_ = open(slave_name, O_RDWR | O_NOCTTY)) < 0) {
    ADD_FAILURE() << "opening a pty: " << std::strerror(errno);
    exited_ = true;
    return;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  // A fresh pty's defaults, with the modes the program relies on made sure.
  tcgetattr(slave_, &start_mode_);
  start_mode_.c_lflag |= ICANON | ECHO | ISIG;
  start_mode_.c_iflag |= ICRNL;
  tcsetattr(slave_, TCSANOW, &start_mode_);
  tcgetattr(slave_, &start_mode_);
  // Wide enough that readline never scrolls a long path sideways.
  winsize size = {};
  size.ws_row = 50;
  size.ws_col = 200;
  ioctl(slave_, TIOCSWINSZ, &size);

  Child child;
  child.argv = {kobrat_binary()};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.env = child_environment(options.env);
  child.cwd = options.cwd;
  child.job_control = options.job_control;
  child.ignore_hangup = options.ignore_hangup;
  const std::string *paths[3] = {&options.stdin_path, &options.stdout_path,
                                 &options.stderr_path};
  for (int i = 0; i < 3; ++i)
    child.streams[i] = paths[i]->empty() ? descriptor(slave_)
                       : i == 0          ? read_from(*paths[i])
                                         : write_to(*paths[i]);
  child.controlling_terminal = slave_;
  child_ = program_ = start_child(child);
  if (child_ < 0) {
    exited_ = true;
  } else if (options.job_control) {
    // The job has taken the terminal's foreground before it started the
    // program: its process group is named by its own id.
    program_ = tcgetpgrp(master_);
    if (program_ <= 0 || program_ == child_)
      ADD_FAILURE() << "the job is not in the terminal's foreground";
  }
}

Pty::~Pty() {
  if (!exited_ && child_ > 0) {
    if (program_ > 0 && program_ != child_)
      kill(program_, SIGKILL);
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0)
    close(master_);
  if (slave_ >= 0)
    close(slave_);
}

void Pty::send(const std::string &keys) {
  std::size_t at = 0;
  Clock::time_point deadline = Clock::now() + PTY_TIMEOUT;
  while (at < keys.size()) {
    ssize_t n = write(master_, keys.data() + at, keys.size() - at);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "writing to the pty: " << std::strerror(errno);
      return;
    } else if (remaining_ms(deadline) == 0) {
      ADD_FAILURE() << "the program does not take the keys typed";
      return;
    } else {
      // The terminal's input queue is full: read the screen meanwhile, as
      // the program may be waiting for its output to be taken.
      read_screen(milliseconds(5));
    }
  }
}

void Pty::take_screen() {
  while (read_screen(milliseconds(20))) {
  }
}

bool Pty::stopped() const { return process_state(program_) == 'T'; }

void Pty::resize(unsigned short rows, unsigned short columns) {
  winsize size = {};
  size.ws_row = rows;
  size.ws_col = columns;
  if (ioctl(slave_, TIOCSWINSZ, &size) != 0)
    ADD_FAILURE() << "the terminal cannot be resized: " << std::strerror(errno);
}

void Pty::hang_up() {
  read_screen(milliseconds(0));
  if (master_ >= 0)
    close(master_);
  master_ = -1;
}

bool Pty::read_screen(milliseconds wait) {
  if (master_ < 0) {
    std::this_thread::sleep_for(wait);
    return false;
  }
  pollfd p = {master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
    return false;
  std::size_t before = screen_.size();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0)
      screen_.append(buffer, static_cast<std::size_t>(n));
    else if (!(n < 0 && errno == EINTR))
      return screen_.size() > before; // EAGAIN: all read for now
  }
}

bool Pty::appears(const std::string &text, milliseconds within) {
  Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    std::size_t at = screen_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    if (remaining_ms(deadline) == 0)
      return false;
    read_screen(milliseconds(std::min(remaining_ms(deadline), 50)));
  }
}

bool Pty::expect(const std::string &text, milliseconds timeout) {
  if (appears(text, timeout))
    return true;
  ADD_FAILURE() << "timed out waiting for \"" << printable(text)
                << "\" on the screen; it shows:\n"
                << printable(screen_.substr(0, matched_))
                << "[matched so far]\n"
                << printable(screen_.substr(matched_));
  return false;
}

bool Pty::wait_until(const std::function<bool()> &done, const char *what,
                     milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    if (remaining_ms(deadline) == 0)
      break;
    read_screen(milliseconds(1));
  }
  ADD_FAILURE() << "timed out waiting until " << what << "; the screen shows:\n"
                << printable(screen_);
  return false;
}

bool Pty::wait_for_mode(const std::function<bool(const termios &)> &ready,
                        const char *what, milliseconds timeout) {
  return wait_until(
      [&] {
        termios mode;
        return tcgetattr(slave_, &mode) == 0 && ready(mode);
      },
      what, timeout);
}

bool reading_raw_key(const termios &mode) {
  return (mode.c_lflag & (ICANON | ISIG)) == 0;
}

bool Pty::answer_question(const std::string &key) {
  if (!expect("Enter a Y, Q, or A ") ||
      !wait_for_mode(reading_raw_key, "the terminal reads a raw key"))
    return false;
  send(key);
  return true;
}

bool Pty::ended() {
  if (exited_)
    return true;
  int status = 0;
  if (waitpid(child_, &status, WNOHANG) != child_)
    return false;
  exited_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool Pty::waiting_for_keys() {
  if (ended())
    return false;
  if (!asleep(program_) || unread_count(slave_) != 0) {
    read_screen(milliseconds(1));
    return false;
  }
  // What it showed before it fell asleep may still be on its way through
  // the pty; it is waiting when nothing more comes and it sleeps on.
  return !read_screen(milliseconds(5)) && asleep(program_) &&
         unread_count(slave_) == 0;
}

int Pty::wait_exit(milliseconds timeout) {
  if (child_ <= 0)
    return -1;
  if (!exited_) {
    std::optional<int> status =
        wait_child(child_, timeout, [this] { read_screen(milliseconds(5)); });
    exited_ = true;
    if (!status) {
      read_screen(milliseconds(0));
      ADD_FAILURE() << "the program did not end; the screen shows:\n"
                    << printable(screen_);
      return -1;
    }
    status_ = *status;
  }
  // What the program wrote last may still be on its way through the pty.
  while (read_screen(milliseconds(10))) {
  }
  return status_;
}

std::string Pty::mode_change() const {
  termios now;
  if (tcgetattr(slave_, &now) != 0)
    return std::string("tcgetattr: ") + std::strerror(errno);
  std::string change;
  change += flag_change("c_iflag", start_mode_.c_iflag, now.c_iflag);
  change += flag_change("c_oflag", start_mode_.c_oflag, now.c_oflag);
  change += flag_change("c_cflag", start_mode_.c_cflag, now.c_cflag);
  change += flag_change("c_lflag", start_mode_.c_lflag, now.c_lflag);
  for (int i = 0; i < NCCS; ++i)
    if (start_mode_.c_cc[i] != now.c_cc[i])
      change += "c_cc[" + std::to_string(i) + "] " +
                std::to_string(start_mode_.c_cc[i]) + " -> " +
                std::to_string(now.c_cc[i]) + "; ";
  if (cfgetispeed(&start_mode_) != cfgetispeed(&now) ||
      cfgetospeed(&start_mode_) != cfgetospeed(&now))
    change += "speed; ";
  return change;
}

std::string Pty::unread_input() {
  termios mode;
  if (tcgetattr(slave_, &mode) != 0)
    return "";
  mode.c_lflag &= ~ICANON;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &mode);
  std::string unread;
  char buffer[256];
  ssize_t n;
  while ((n = read(slave_, buffer, sizeof buffer)) > 0)
    unread.append(buffer, static_cast<std::size_t>(n));
  return unread;
}

} // namespace kt
