// Test helpers: scratch folders, files, records, child processes, FIFO
// feeds, kobrat's messages, and runs of the real binary without a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kt {

using std::chrono::milliseconds;

// Makes SIGPIPE a failed write instead of the end of the test, while the
// test feeds a program (through a pipe or FIFO) that may have gone.
struct IgnoredSigpipe {
  IgnoredSigpipe() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
  }
  ~IgnoredSigpipe() { sigaction(SIGPIPE, &saved, nullptr); }
  IgnoredSigpipe(const IgnoredSigpipe &) = delete;
  IgnoredSigpipe &operator=(const IgnoredSigpipe &) = delete;
  struct sigaction saved = {};
};

// The kobrat binary under test: the one built beside the tests, or the one
// that KOBRAT_UNDER_TEST names (such as a Windows kobrat.exe).
const char *kobrat_binary();

// The binary under test is a Windows program, run through KOBRAT_RUNNER
// (wine). The tests then expect what that platform says and does.
bool testing_windows_build();

// `posix` for the Linux build, `windows` for the Windows one.
std::string by_platform(const std::string &posix, const std::string &windows);

// An absolute path as the binary under test names it: as it is on Linux,
// on the Z: drive (where wine shows the Linux root) on Windows.
std::string native_path(const std::string &absolute);

// A scratch folder, removed with everything in it when the object goes.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path(const std::string &name) const;
  std::string root;
};

std::string read_file(const std::string &path);
// The names in a folder, sorted.
std::vector<std::string> folder_listing(const std::string &folder);
// How often `part` stands in `text`, the places not overlapping.
int count_of(const std::string &text, const std::string &part);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// One record: the four-digit length, the text, CR LF.
std::string record(const std::string &text);

// True when `bytes` is a sequence of whole records, each prefix matching
// its record's length and each record ending in CR LF.
bool whole_records(const std::string &bytes);

// --- child processes -----------------------------------------------------

// What one of a child's standard descriptors (0, 1 or 2) is.
struct ChildStream {
  enum class Kind { INHERIT, READ_FILE, WRITE_FILE, DESCRIPTOR, CLOSED };
  Kind kind = Kind::INHERIT;
  std::string path; // READ_FILE, WRITE_FILE (created or emptied)
  int fd = -1;      // DESCRIPTOR: one of ours, such as a pipe end or a pty
};
ChildStream read_from(const std::string &path);
ChildStream write_to(const std::string &path);
ChildStream descriptor(int fd);
// The descriptor closed, as `>&-` in a shell leaves it.
ChildStream closed();

struct Child {
  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // The whole environment, "NAME=value" each; none: ours as it is now.
  std::optional<std::vector<std::string>> env;
  std::string cwd; // empty: ours
  ChildStream streams[3];
  // A session and process group of its own, so that it has no controlling
  // terminal and a kill at the time limit reaches what it started.
  bool new_session = true;
  // With new_session, a terminal (a descriptor of ours, the pty's terminal
  // side) that becomes the child's controlling terminal; -1 for none.
  int controlling_terminal = -1;
  // With a controlling terminal: the program runs as a shell's job would,
  // in a process group of its own in the terminal's foreground, under a
  // session leader that waits for it and then ends as it ended (the same
  // status, or the same signal). Stops by the suspend key then stop it,
  // which in a group without such a leader (an orphaned one) they do not.
  bool job_control = false;
  // The hang-up signal ignored, as nohup starts a program.
  bool ignore_hangup = false;
};

// Starts `child` with every signal at its default action and none blocked,
// whatever the test process has set. Returns its process id, or -1 with a
// test failure naming what could not be done (fork, or in the child: a
// stream's file, the folder, the terminal, exec).
pid_t start_child(const Child &child);

// Waits at most `limit` for `pid` to end, calling `meanwhile` between looks
// (a short sleep when there is none). Returns its exit status, or 128 + the
// signal that ended it. A child still running at the limit is killed, with
// the process group it leads, and reaped: the result is then empty.
std::optional<int> wait_child(pid_t pid, milliseconds limit,
                              const std::function<void()> &meanwhile = {});

// --- FIFO feeds ----------------------------------------------------------

struct FifoFeed {
  std::string path;
  std::string bytes;
  // Pieces of 1 to this many bytes, their sizes drawn from `seed`; 0: as
  // much as the FIFO takes at a time.
  std::size_t largest_piece = 0;
  unsigned seed = 1;
  milliseconds pause{0};           // after each piece
  milliseconds open_within{20000}; // for the program to open the FIFO
  // After the last byte, keep the writing end open until stop(), so that
  // the program waits for more instead of reading the end of the input.
  bool hold_open = false;
  // Open the FIFO for reading and writing at once instead of waiting for
  // the program to open it: a program under wine may take a FIFO without
  // a writer as ended. The feed then cannot tell that the program has
  // gone, so it is ended by stop().
  bool open_read_write = false;
};

enum class FeedEnd { ALL_WRITTEN, NEVER_OPENED, READER_GONE, STOPPED };
const char *to_string(FeedEnd end);

// Writes a FIFO from a thread of its own, once the program has opened it,
// in pieces with pauses between them. A program that has gone (closed the
// FIFO, ended) ends the feed quietly: SIGPIPE is blocked in that thread,
// and the program's own status tells what went wrong.
class FifoFeeder {
public:
  explicit FifoFeeder(FifoFeed feed);
  ~FifoFeeder(); // stops the feed and waits for its thread
  FifoFeeder(const FifoFeeder &) = delete;
  FifoFeeder &operator=(const FifoFeeder &) = delete;

  // True once every byte is in the FIFO.
  bool all_written() const { return written_; }
  // Waits for the feed to end by itself and tells how it ended.
  FeedEnd wait();
  // Ends the feed at its next step (a wait for the program to open the
  // FIFO, a piece, the writing end held open) and tells how it ended.
  FeedEnd stop();

private:
  void run();
  FifoFeed feed_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> written_{false};
  FeedEnd end_ = FeedEnd::STOPPED;
  std::thread thread_;
};

// --- kobrat's messages ---------------------------------------------------

// The progress line that kobrat prints for the input `name`.
std::string progress(const std::string &name);

// `text` with the source line number of each report of the output module
// ("INCLUDE1/Generic6.cpp", a line of digits) shown as N. Only a line of
// one digit or more is replaced.
std::string without_line_numbers(const std::string &text);

// The report of a failed output attempt on `name`, its line number as N.
std::string attempt_report(const std::string &name, const std::string &reason);

// Standard error, line numbers as N, of a run without a terminal whose
// output attempt failed for `reason`: the attempt's report, the final
// report naming the same name, and the message that no dialog can choose
// another.
std::string failed_output(const std::string &name, const std::string &reason);

// --- the existing-file question ------------------------------------------

// What the answer to the question about an existing output file does to
// that file: the run's records replace it, follow it, or never reach it.
enum class Outcome { OVERWRITTEN, APPENDED, UNTOUCHED };

// The file's bytes after `outcome`, when it held `old_content` and the
// run's records are `records`.
std::string content_after(Outcome outcome, const std::string &old_content,
                          const std::string &records);

// --- runs of the binary without a terminal -------------------------------

struct RunResult {
  int status = -1; // exit status, or 128 + signal number
  std::string out; // standard output
  std::string err; // standard error
};

// Runs the program `binary` with `args` in folder `cwd`, in a session of
// its own with no controlling terminal, with `input` on standard input.
// A run still going after a minute is killed (status 128 + 9).
RunResult run_binary(const char *binary, const std::vector<std::string> &args,
                     const std::string &cwd, const std::string &input = "");

// Runs kobrat the same way, through KOBRAT_RUNNER when that is set (words
// separated by spaces, such as "wine"). A Windows build writes its messages
// in text mode, each line ending in CR LF; they are given here with LF, as
// the Linux build writes them.
RunResult run_kobrat(const std::vector<std::string> &args,
                     const std::string &cwd, const std::string &input = "");

// --- one processor -------------------------------------------------------

// Keeps the test process, and so every program it starts meanwhile, on one
// processor, as `taskset -c 0` does: kobrat then makes its writes in its
// single flow. The processors allowed before are given back at the end.
class OnOneProcessor {
public:
  OnOneProcessor();
  ~OnOneProcessor();
  OnOneProcessor(const OnOneProcessor &) = delete;
  OnOneProcessor &operator=(const OnOneProcessor &) = delete;

private:
  cpu_set_t before_;
  bool changed_ = false;
};

// Runs kobrat as run_kobrat does, with standard output and standard error
// going to one file, as `>log 2>&1` sends them: `out` is that file, `err`
// is empty.
RunResult run_kobrat_into_one_file(const std::vector<std::string> &args,
                                   const std::string &cwd);

} // namespace kt
