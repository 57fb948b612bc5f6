/*
 * Runs programs under test as child processes and collects what they leave behind, alongside
 * helpers for scratch folders, record bytes, FIFO feeds and kobrat's expected messages.
 * start_child forks and, in the child, resets signals, builds the session, terminal and streams,
 * then execs, sending any setup error back through a close-on-exec pipe; wait_child polls for the
 * end and kills at a deadline. run_command, run_kobrat and run_kobrat_into_one_file combine those
 * two with files in a TempDir. FifoFeeder writes a FIFO from its own thread until done, told to
 * stop, or the reader goes.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test's own environment, handed to execve when a Child gives no env of its own.
extern char **environ;

namespace kt {

namespace {

using Clock = std::chrono::steady_clock;

// Past this, a run is killed and reported with status 128 + SIGKILL, that is 137.
constexpr auto RUN_TIME_LIMIT = std::chrono::seconds(60);

// Splits on any whitespace; a null pointer gives an empty list, so an unset KOBRAT_RUNNER adds
// nothing.
std::vector<std::string> words(const char *text) {
  std::vector<std::string> all;
  std::istringstream in(text != nullptr ? text : "");
  for (std::string word; in >> word;)
    all.push_back(word);
  return all;
}

// The pointers point into `strings`, so that vector must outlive the result and stay unchanged;
// the final nullptr ends the list as execve requires.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  result.reserve(strings.size() + 1);
  for (std::string &s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The program a child runs: `name` itself when it holds a '/', else the
// first executable of that name in PATH. Looked up before the fork, as
// the child may only make async-signal-safe calls.
std::string program_path(const std::string &name) {
  if (name.find('/') != std::string::npos)
    return name;
  const char *path = std::getenv("PATH");
  // With PATH unset the search falls back to these two folders.
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry stands for the current folder: "/usr/bin::/bin" tries "./name" second.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name; // exec then says it is not there
}

// The steps of setting up a child, for the report of the one that failed.
enum SetupStep {
  // STREAM_0 + i picks the step for stream i, so the three stream steps must stay consecutive and
  // in descriptor order.
  STREAM_0,
  STREAM_1,
  STREAM_2,
  SESSION,
  TERMINAL,
  FOLDER,
  JOB,
  EXEC
};
// Indexed by SetupFailure::step, so it must list the steps in the enum's order.
const char *const SETUP_STEPS[] = {"standard input",
                                   "standard output",
                                   "standard error",
                                   "a session of its own",
                                   "the terminal",
                                   "the working folder",
                                   "a job in the terminal's foreground",
                                   "exec"};

// Sent as raw bytes; the parent takes a failure only when it reads exactly this many.
struct SetupFailure {
  int step;
  int error;
};

// In the child: tells the parent which step failed and why, through a
// pipe that exec would have closed, and ends.
[[noreturn]] void fail_setup(int report, SetupStep step) {
  // errno is taken first, before write can change it.
  SetupFailure failure = {step, errno};
  ssize_t ignored = write(report, &failure, sizeof failure);
  (void)ignored;
  // _exit, so that no exit handlers or stdio buffers copied from the test process run in the
  // child.
  _exit(127);
}

// A descriptor, above 2 so that no later dup2 overwrites it, for what
// stream `i` is to be; -1 when the stream is inherited.
int stream_source(const ChildStream &stream, int report, int i) {
  int fd = -1;
  switch (stream.kind) {
  case ChildStream::Kind::INHERIT:
  case ChildStream::Kind::CLOSED:
    return -1;
  case ChildStream::Kind::READ_FILE:
    // O_CLOEXEC so this first descriptor is closed at exec, leaving only the dup2 copy on 0, 1 or
    // 2.
    fd = open(stream.path.c_str(), O_RDONLY | O_CLOEXEC);
    break;
  case ChildStream::Kind::WRITE_FILE:
    fd = open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
              0600);
    break;
  case ChildStream::Kind::DESCRIPTOR:
    fd = stream.fd;
    break;
  }
  // Copying to 3 or above keeps a source safe from the dup2 calls onto 0 to 2: a DESCRIPTOR stream
  // given descriptor 0 would otherwise be lost once stream 0 is put in place.
  int above = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (above < 0)
    fail_setup(report, static_cast<SetupStep>(STREAM_0 + i));
  return above;
}

// In the child, with the session and its terminal set up: forks once more.
// The new process, which returns from here, becomes a job in a process
// group of its own that holds the terminal's foreground. This one stays as
// the session's leader, as a shell would: it waits for the job and ends as
// the job ended. Only async-signal-safe calls.
void become_job(int terminal, int report) {
  // The leader's fork; the job returns to set_up_child and execs the program.
  pid_t job = fork();
  if (job < 0)
    fail_setup(report, JOB);
  if (job == 0) {
    // A process group outside the foreground may only take the terminal
    // with SIGTTOU held off.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    // The job gets its own group first, then takes the terminal's foreground for that group.
    if (setpgid(0, 0) != 0 || sigprocmask(SIG_BLOCK, &ttou, &before) != 0 ||
        tcsetpgrp(terminal, getpid()) != 0)
      fail_setup(report, JOB);
    // The mask goes back to what it was, so the program starts with no signal blocked.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // The leader keeps no descriptor of the test's (the pty's other side
  // among them), and leaves no core file when it ends by a signal.
  for (int fd = 3; fd < 1024; ++fd)
    close(fd);
  // The leader re-raises the job's signal below; without a core limit of zero that could leave a
  // core file.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  int status = 0;
  // Retried on EINTR; any other failure ends the leader with 127.
  while (waitpid(job, &status, 0) < 0)
    if (errno != EINTR)
      _exit(127);
  if (WIFEXITED(status))
    _exit(WEXITSTATUS(status));
  // The leader ends by the same signal, so the test sees the job's ending through the leader.
  kill(getpid(), WTERMSIG(status));
  _exit(128 + WTERMSIG(status)); // a signal that the leader ignores
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void set_up_child(const Child &child, int report,
                               const char *program, char *const argv[],
                               char *const envp[]) {
  // Signal states the test process may have (an ignored SIGPIPE while it
  // feeds a pipe, an ignored SIGINT in a background job) are not the
  // program's.
  struct sigaction standard = {};
  // Every signal to its default, then an empty mask below, whatever the test process had set or
  // inherited.
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    sigaction(sig, &standard, nullptr); // fails harmlessly for some
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Done after the reset so that the reset does not undo it.
  if (child.ignore_hangup) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, nullptr);
  }
  // A program that dumps core (the quit signal) leaves no file behind.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  // setsid comes first: only a session leader with no controlling terminal can take one through
  // TIOCSCTTY.
  if (child.new_session && setsid() < 0)
    fail_setup(report, SESSION);
  if (child.controlling_terminal >= 0 &&
      ioctl(child.controlling_terminal, TIOCSCTTY, 0) != 0)
    fail_setup(report, TERMINAL);
  // Every source is found before any dup2, so one stream's descriptor is copied before another's
  // dup2 could replace it.
  int sources[3];
  for (int i = 0; i < 3; ++i)
    sources[i] = stream_source(child.streams[i], report, i);
  for (int i = 0; i < 3; ++i)
    if (sources[i] >= 0 && dup2(sources[i], i) < 0)
      fail_setup(report, static_cast<SetupStep>(STREAM_0 + i));
  // Closing after the dup2 calls keeps a CLOSED stream closed even if a source was once on that
  // number.
  for (int i = 0; i < 3; ++i)
    if (child.streams[i].kind == ChildStream::Kind::CLOSED)
      close(i);
  // The folder changes after the stream files are opened, so their relative paths name files in
  // the test's folder.
  if (!child.cwd.empty() && chdir(child.cwd.c_str()) != 0)
    fail_setup(report, FOLDER);
  // become_job returns only in the job; the leader ends inside it.
  if (child.job_control && child.controlling_terminal >= 0)
    become_job(child.controlling_terminal, report);
  // On success the report pipe closes here through O_CLOEXEC, and the parent reads nothing.
  execve(program, argv, envp);
  fail_setup(report, EXEC);
}

// Only an exit or a signal is expected here; SIGKILL, for one, gives 128 + 9 = 137.
int decoded(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_command(const std::vector<std::string> &command,
                      const std::string &cwd, const std::string &input) {
  // The input and both outputs go through files in a folder removed when this returns.
  TempDir io;
  std::string in_path = io.path("stdin"), out_path = io.path("stdout"),
              err_path = io.path("stderr");
  write_file(in_path, input);
  Child child;
  child.argv = command;
  child.cwd = cwd;
  child.streams[0] = read_from(in_path);
  child.streams[1] = write_to(out_path);
  child.streams[2] = write_to(err_path);
  RunResult result;
  pid_t pid = start_child(child);
  // A child that could not start leaves status -1 and empty output.
  if (pid < 0)
    return result;
  // A run killed at the time limit reports 137.
  result.status = wait_child(pid, RUN_TIME_LIMIT).value_or(128 + SIGKILL);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// Opens the writing end of the feed's FIFO once a reader has it open.
int open_writer(const FifoFeed &feed, const std::atomic<bool> &stop) {
  if (feed.open_read_write)
    return open(feed.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  auto deadline = Clock::now() + feed.open_within;
  for (;;) {
    // A non-blocking write-only open fails with ENXIO while no reader has the FIFO; it is retried
    // every millisecond until a reader comes, stop is set or the deadline passes, and a failure
    // returns -1.
    int fd = open(feed.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || stop || Clock::now() > deadline)
      return fd;
    std::this_thread::sleep_for(milliseconds(1));
  }
}

FeedEnd write_pieces(const FifoFeed &feed, int fd,
                     const std::atomic<bool> &stop) {
  // Seeded per feed, so one seed always gives the same piece sizes.
  std::mt19937 rng(feed.seed);
  for (std::size_t at = 0; at < feed.bytes.size();) {
    if (stop)
      return FeedEnd::STOPPED;
    std::size_t piece = feed.bytes.size() - at;
    if (feed.largest_piece > 0)
      piece = std::min<std::size_t>(piece, 1 + rng() % feed.largest_piece);
    // A write may take part of the piece; `at` moves by what it took.
    ssize_t n = write(fd, feed.bytes.data() + at, piece);
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      if (feed.pause.count() > 0)
        std::this_thread::sleep_for(feed.pause);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0}; // the FIFO is full: wait for room
      // A 10 ms wait, after which the loop checks stop again before writing.
      poll(&p, 1, 10);
    } else if (!(n < 0 && errno == EINTR)) {
      return FeedEnd::READER_GONE; // EPIPE: the program has gone
    }
  }
  return FeedEnd::ALL_WRITTEN;
}

// Drops a CR only right before an LF: "a\r\r\n" becomes "a\r\n", and a lone CR stays.
std::string lf_lines(const std::string &text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
      lines += text[i];
  return lines;
}

} // namespace

ChildStream read_from(const std::string &path) {
  return {ChildStream::Kind::READ_FILE, path, -1};
}

ChildStream write_to(const std::string &path) {
  return {ChildStream::Kind::WRITE_FILE, path, -1};
}

// The child gets a copy of `fd`; the caller still owns it and closes it when done.
ChildStream descriptor(int fd) {
  return {ChildStream::Kind::DESCRIPTOR, "", fd};
}

ChildStream closed() { return {ChildStream::Kind::CLOSED, "", -1}; }

pid_t start_child(const Child &child) {
  if (child.argv.empty()) {
    ADD_FAILURE() << "start_child: no program named";
    return -1;
  }
  // Resolved before the fork, as are the argv and environment arrays, because the child may only
  // make async-signal-safe calls.
  std::string program = program_path(child.argv[0]);
  std::vector<std::string> argv_strings = child.argv;
  std::vector<std::string> env_strings;
  if (child.env)
    env_strings = *child.env;
  std::vector<char *> argv = pointers(argv_strings);
  std::vector<char *> envp = pointers(env_strings);
  char *const *env = child.env ? envp.data() : environ;

  int report[2];
  // Close-on-exec, so a successful exec closes the child's writing end and the parent's read ends
  // with nothing.
  if (pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0)
    set_up_child(child, report[1], program.c_str(), argv.data(), env);
  // errno is saved before close can change it.
  int fork_error = errno;
  // The parent must close its writing end, or the read below would never see the end of the pipe.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    ADD_FAILURE() << "fork: " << std::strerror(fork_error);
    return -1;
  }
  // Nothing comes through the pipe when exec has closed it.
  SetupFailure failure;
  ssize_t n;
  do
    n = read(report[0], &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  // Zero bytes means exec closed the pipe: the child is running the program.
  if (n != static_cast<ssize_t>(sizeof failure))
    return pid;
  // The failed child is reaped here, its status 127 unused.
  waitpid(pid, nullptr, 0);
  ADD_FAILURE() << "starting " << program << ": " << SETUP_STEPS[failure.step]
                << ": " << std::strerror(failure.error);
  return -1;
}

std::optional<int> wait_child(pid_t pid, milliseconds limit,
                              const std::function<void()> &meanwhile) {
  auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG, so the loop can check the deadline and run `meanwhile` between looks.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return decoded(status);
    if (done < 0 && errno != EINTR)
      return std::nullopt; // not a child of ours (any more)
    if (Clock::now() > deadline) {
      // A negative pid reaches the whole process group the child leads; a child that leads no
      // group is killed alone.
      if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
      // A blocking wait, so the killed child is reaped before returning.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    if (meanwhile)
      meanwhile();
    else
      std::this_thread::sleep_for(milliseconds(1));
  }
}

const char *to_string(FeedEnd end) {
  switch (end) {
  case FeedEnd::ALL_WRITTEN:
    return "all written";
  case FeedEnd::NEVER_OPENED:
    return "the program never opened the FIFO";
  case FeedEnd::READER_GONE:
    return "the program stopped reading";
  case FeedEnd::STOPPED:
    return "stopped";
  }
  // Only for values outside the enum.
  return "?";
}

FifoFeeder::FifoFeeder(FifoFeed feed)
    : feed_(std::move(feed)), thread_([this] { run(); }) {}

FifoFeeder::~FifoFeeder() { stop(); }

// A second call finds the thread joined and gives end_ again.
FeedEnd FifoFeeder::wait() {
  if (thread_.joinable())
    thread_.join();
  return end_;
}

FeedEnd FifoFeeder::stop() {
  stop_ = true;
  return wait();
}

// end_ is written only by this thread and read after join, which orders the two.
void FifoFeeder::run() {
  // A write to a FIFO that the program has closed then fails with EPIPE
  // instead of ending the test; the signal stays pending in this thread
  // and goes with it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // Blocked in this thread only; the rest of the test process keeps its SIGPIPE action.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  int fd = open_writer(feed_, stop_);
  if (fd < 0) {
    // A failed open after stop counts as stopped, otherwise as the program never opening the FIFO.
    end_ = stop_ ? FeedEnd::STOPPED : FeedEnd::NEVER_OPENED;
    return;
  }
  end_ = write_pieces(feed_, fd, stop_);
  if (end_ == FeedEnd::ALL_WRITTEN) {
    // Set before holding the end open, so all_written() is true while the feed waits for stop().
    written_ = true;
    while (feed_.hold_open && !stop_)
      std::this_thread::sleep_for(milliseconds(1));
  }
  close(fd);
}

std::string progress(const std::string &name) {
  // The name is padded on the left to 16 characters; "abc" gets 13 spaces, and a name of 16 or
  // more gets none.
  std::string padding(name.size() < 16 ? 16 - name.size() : 0, ' ');
  return "\nProcessing input " + padding + name + " ";
}

std::string without_line_numbers(const std::string &text) {
  const std::string source = "INCLUDE1/Generic6.cpp\n";
  std::string result;
  std::size_t at = 0;
  for (std::size_t found;
       (found = text.find(source, at)) != std::string::npos;) {
    // The digits start on the line right after the source name.
    std::size_t digits = found + source.size();
    std::size_t end =
        std::min(text.find_first_not_of("0123456789", digits), text.size());
    result.append(text, at, digits - at);
    // "INCLUDE1/Generic6.cpp\n123\n" becomes "INCLUDE1/Generic6.cpp\nN\n"; with no digits nothing
    // is added and nothing removed.
    if (end > digits)
      result += "N";
    at = end;
  }
  return result + text.substr(at);
}

std::string attempt_report(const std::string &name, const std::string &reason) {
  return "\nINCLUDE1/Generic6.cpp\nN\nerror opening output file " + name +
         "\nreason: " + reason + "\n";
}

std::string failed_output(const std::string &name, const std::string &reason) {
  // The final report repeats the name, then the platform's reason why no dialog can be shown.
  return attempt_report(name, reason) +
         "\nINCLUDE1/Generic6.cpp\nN\nerror opening output file " + name +
         "\n\n\nno output file could be chosen: the file selection dialog "
         "needs " +
         by_platform("a terminal", "a desktop to show its window on") + "\n";
}

// --- the existing-file question ------------------------------------------

std::string content_after(Outcome outcome, const std::string &old_content,
                          const std::string &records) {
  switch (outcome) {
  case Outcome::OVERWRITTEN:
    return records;
  case Outcome::APPENDED:
    return old_content + records;
  case Outcome::UNTOUCHED:
    return old_content;
  }
  // Only for values outside the enum.
  return {};
}

OnOneProcessor::OnOneProcessor() {
  // On failure changed_ stays false, so the destructor restores nothing.
  if (sched_getaffinity(0, sizeof before_, &before_) != 0) {
    ADD_FAILURE() << "sched_getaffinity: " << std::strerror(errno);
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  // The lowest-numbered processor the test may use now.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before_)) {
      CPU_SET(cpu, &one);
      break;
    }
  changed_ = sched_setaffinity(0, sizeof one, &one) == 0;
  if (!changed_)
    ADD_FAILURE() << "sched_setaffinity: " << std::strerror(errno);
}

OnOneProcessor::~OnOneProcessor() {
  if (changed_)
    sched_setaffinity(0, sizeof before_, &before_);
}

const char *kobrat_binary() {
  const char *chosen = std::getenv("KOBRAT_UNDER_TEST");
  // An empty KOBRAT_UNDER_TEST counts as unset.
  return chosen != nullptr && chosen[0] != '\0' ? chosen : KOBRAT_BINARY;
}

bool testing_windows_build() {
  return std::filesystem::path(kobrat_binary()).extension() == ".exe";
}

std::string by_platform(const std::string &posix, const std::string &windows) {
  return testing_windows_build() ? windows : posix;
}

std::string native_path(const std::string &absolute) {
  if (!testing_windows_build())
    return absolute;
  // "/tmp/x" becomes "Z:\tmp\x".
  std::string path = "Z:" + absolute;
  for (char &c : path)
    if (c == '/')
      c = '\\';
  return path;
}

TempDir::TempDir() {
  std::string pattern =
      std::filesystem::temp_directory_path() / "kobrat-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the folder made.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  root = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form, so the destructor never throws.
  std::filesystem::remove_all(root, ignored);
}

std::string TempDir::path(const std::string &name) const {
  return root + "/" + name;
}

std::vector<std::string> folder_listing(const std::string &folder) {
  std::vector<std::string> names;
  // directory_iterator throws when the folder cannot be opened.
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int count_of(const std::string &text, const std::string &part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

std::string read_file(const std::string &path) {
  // Binary mode keeps CR LF as it is in the file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string &path) {
  // symlink_status, so a link whose target is gone still counts as there.
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

std::string record(const std::string &text) {
  char prefix[8];
  // The length counts its own four digits and the CR LF: "abc" gives "0009abc\r\n".
  std::snprintf(prefix, sizeof prefix, "%04zu", text.size() + 6);
  return prefix + text + "\r\n";
}

bool whole_records(const std::string &bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Fewer than six bytes cannot hold a prefix and a CR LF; empty input is whole.
    if (bytes.size() - at < 6)
      return false;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      char c = bytes[at + i];
      if (c < '0' || c > '9')
        return false;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // The length runs from the prefix's first digit, so "0009abc\r\n" has its CR LF at 7 and 8.
    if (length < 6 || length > bytes.size() - at ||
        bytes.compare(at + length - 2, 2, "\r\n") != 0)
      return false;
    at += length;
  }
  return true;
}

RunResult run_binary(const char *binary, const std::vector<std::string> &args,
                     const std::string &cwd, const std::string &input) {
  std::vector<std::string> command = {binary};
  command.insert(command.end(), args.begin(), args.end());
  return run_command(command, cwd, input);
}

std::vector<std::string> kobrat_command(const std::vector<std::string> &args) {
  // KOBRAT_RUNNER's words come first: "wine" runs "wine kobrat.exe args".
  std::vector<std::string> command = words(std::getenv("KOBRAT_RUNNER"));
  command.push_back(kobrat_binary());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

RunResult run_kobrat(const std::vector<std::string> &args,
                     const std::string &cwd, const std::string &input) {
  RunResult result = run_command(kobrat_command(args), cwd, input);
  if (testing_windows_build()) {
    result.out = lf_lines(result.out);
    result.err = lf_lines(result.err);
  }
  return result;
}

RunResult run_kobrat_into_one_file(const std::vector<std::string> &args,
                                   const std::string &cwd) {
  TempDir io;
  std::string log = io.path("log");
  // One file description for both streams: the two copies share its offset, so output and errors
  // follow each other instead of overwriting at the same place.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  RunResult result;
  if (fd < 0) {
    ADD_FAILURE() << "cannot make " << log << ": " << std::strerror(errno);
    return result;
  }
  Child child;
  child.argv = kobrat_command(args);
  child.cwd = cwd;
  child.streams[0] = read_from("/dev/null");
  child.streams[1] = descriptor(fd);
  child.streams[2] = descriptor(fd);
  pid_t pid = start_child(child);
  // The child holds its own copies; the test's is no longer needed.
  close(fd);
  if (pid < 0)
    return result;
  result.status = wait_child(pid, RUN_TIME_LIMIT).value_or(128 + SIGKILL);
  result.out = read_file(log);
  if (testing_windows_build())
    result.out = lf_lines(result.out);
  return result;
}

} // namespace kt
