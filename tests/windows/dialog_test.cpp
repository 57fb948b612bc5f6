// The Windows build's file-selection dialog, existing-file question and
// Ctrl-C, through kobrat.exe under wine on a virtual X display.
//
// kobrat.exe runs in a tmux pane of the session that session.sh starts, so
// that keys typed into the pane reach its console as a user's keys do
// (Ctrl-C reaches it only that way). windows_driver.exe (driver.cpp), run
// beside it in the same wine prefix, works the dialog through its window
// messages and writes keys into kobrat.exe's console. Where a tool is
// missing, every case is skipped and says which.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a wait for kobrat.exe lasts before the case fails.
constexpr Clock::duration WAIT_LIMIT = 20s;

const char INPUT[] = "alpha\nbeta\r\n\ngamma";
const std::string RECORDS = kt::record("alpha") + kt::record("beta") +
                            kt::record("") + kt::record("gamma");
const std::string OLD_CONTENT = kt::record("kept from before");
const char ENTER_WAIT[] = "hit return to choose new output file";

// What the driver's "show" prints for the dialog as it first comes up.
std::string dialog_shows(const std::string &name) {
  return "title: Output File Selection\n"
         "type: All Files (*.*)\n"
         "type: Data Files (*.OUT)\n"
         "chosen type: 1\n"
         "name: " +
         name + "\n";
}

std::string question(const std::string &path) {
  return "\n\n" + path +
         " aleady exists\n"
         "Do you wish to overwrite Y\n"
         "Do you wish to abort     Q\n"
         "Do you wish to append    A\n"
         "Enter a Y, Q, or A \n\n";
}

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::string first_line(const std::string &text) {
  return text.substr(0, text.find('\n'));
}

// --- the session ------------------------------------------------------------

struct Session {
  std::string skip; // why the cases cannot run; empty when they can
  std::string tmux_socket;
};

// The session that session.sh started; the environment of every wine
// process started from here.
const Session &session() {
  static const Session running = [] {
    Session s;
    const std::string dir = KOBRAT_DIALOG_SESSION;
    if (kt::file_exists(dir + "/skip")) {
      s.skip = first_line(kt::read_file(dir + "/skip"));
      return s;
    }
    std::string display = first_line(kt::read_file(dir + "/display"));
    if (display.empty()) {
      s.skip = "no session is running (ctest -L windows_dialog starts one)";
      return s;
    }
    s.tmux_socket = dir + "/tmux.sock";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("WINEPREFIX", KOBRAT_DIALOG_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // Names outside ASCII pass between the tests, wine and tmux as UTF-8.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The harness then names paths as the Windows build sees them.
    setenv("KOBRAT_UNDER_TEST", KOBRAT_WINDOWS_EXE, 1);
    return s;
  }();
  return running;
}

kt::RunResult tmux(std::vector<std::string> args) {
  args.insert(args.begin(), {"-S", session().tmux_socket});
  return kt::run_binary(KOBRAT_TMUX, args, "/");
}

// Runs windows_driver.exe with `steps` and returns what it printed. A
// failed step fails the case.
std::string drive(const std::vector<std::string> &steps) {
  std::vector<std::string> args = {KOBRAT_WINDOWS_DRIVER};
  args.insert(args.end(), steps.begin(), steps.end());
  kt::RunResult r = kt::run_binary(KOBRAT_WINE, args, "/");
  if (r.status != 0)
    ADD_FAILURE() << "windows_driver.exe failed: " << without_cr(r.err);
  return without_cr(r.out);
}

std::string quoted(const std::string &word) {
  std::string text = "'";
  for (char c : word)
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// --- kobrat.exe in a pane ---------------------------------------------------

struct Streams {
  std::string stdin_path;      // empty: the pane's terminal
  bool stdout_on_pane = false; // otherwise a file
  bool stderr_on_pane = false; // otherwise a file
  std::string exe = KOBRAT_WINDOWS_EXE;
  bool hold_pane = false;     // kept after the run ends, to be read
  bool one_processor = false; // so the writes are made in the main flow
  // Run by windows_driver.exe ("host"), which keeps the console after the
  // run's end and notes its input mode before and after (Pane::modes).
  bool hosted = false;
};

// kobrat.exe run by wine in a tmux session of its own. Its status and its
// standard output and error (when not on the pane) go to files.
class Pane {
public:
  Pane(const std::vector<std::string> &args, const std::string &cwd,
       const Streams &streams = {}) {
    static int count = 0;
    name_ =
        "kobrat-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    // The pane's shell: Ctrl-C typed into the pane signals the whole
    // foreground process group, this shell too, which must live on to
    // record the status. Wine gets the environment set up here.
    std::string command =
        "cd " + quoted(cwd) + " || exit 127\n" + "trap true INT\n";
    for (const char *name :
         {"DISPLAY", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "LC_ALL"})
      command += "export " + std::string(name) + "=" +
                 quoted(std::getenv(name)) + "\n";
    if (streams.one_processor)
      command += "taskset -c 0 ";
    command += quoted(KOBRAT_WINE) + " ";
    if (streams.hosted)
      command += quoted(KOBRAT_WINDOWS_DRIVER) + " host " +
                 quoted(kt::native_path(io_.path("modes"))) + " " +
                 quoted(kt::native_path(streams.exe));
    else
      command += quoted(streams.exe);
    for (const std::string &arg : args)
      command.append(" ").append(quoted(arg));
    if (!streams.stdin_path.empty())
      command += " <" + quoted(streams.stdin_path);
    if (!streams.stdout_on_pane)
      command += " >" + quoted(io_.path("out"));
    if (!streams.stderr_on_pane)
      command += " 2>" + quoted(io_.path("err"));
    command += "\necho $? >" + quoted(io_.path("status.new")) + " && mv " +
               quoted(io_.path("status.new")) + " " +
               quoted(io_.path("status")) + "\n";
    if (streams.hold_pane)
      command += "sleep 60\n";
    kt::write_file(io_.path("run.sh"), command);
    held_ = streams.hold_pane;
    kt::RunResult r = tmux({"new-session", "-d", "-s", name_, "-x", "160", "-y",
                            "40", "sh " + quoted(io_.path("run.sh"))});
    EXPECT_EQ(r.status, 0) << "tmux: " << r.err;
  }

  ~Pane() {
    if (!ended() || held_)
      tmux({"kill-session", "-t", "=" + name_});
  }

  Pane(const Pane &) = delete;
  Pane &operator=(const Pane &) = delete;

  // Types a key into the pane, named as tmux names keys ("Enter", "C-c").
  void type(const std::string &key) {
    kt::RunResult r = tmux({"send-keys", "-t", "=" + name_ + ":", key});
    EXPECT_EQ(r.status, 0) << "tmux: " << r.err;
  }

  // What the pane shows, its wrapped lines joined.
  std::string screen() {
    return tmux({"capture-pane", "-p", "-J", "-t", "=" + name_ + ":"}).out;
  }

  // Waits until the pane shows `text`; false, with a failure, if it does not.
  bool shows(const std::string &text) {
    std::string seen;
    for (auto end = Clock::now() + WAIT_LIMIT; Clock::now() < end;) {
      seen = screen();
      if (seen.find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the pane never showed \"" << text << "\"; it shows:\n"
                  << seen;
    return false;
  }

  // The exit status, or -1 if kobrat.exe is still running after `limit`.
  int wait_exit(Clock::duration limit = WAIT_LIMIT) {
    for (auto end = Clock::now() + limit; !ended();) {
      if (Clock::now() > end)
        return -1;
      std::this_thread::sleep_for(20ms);
    }
    return std::atoi(kt::read_file(io_.path("status")).c_str());
  }

  // Standard error, its lines ended in LF, without wine's notice about
  // the volume of the Z: drive.
  std::string err() const {
    std::string text = without_cr(kt::read_file(io_.path("err"))), kept;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(at, end - at);
      if (line.rfind("wine: Read access denied for device", 0) != 0)
        kept += line;
      at = end;
    }
    return kept;
  }

  std::string out() const { return without_cr(kt::read_file(io_.path("out"))); }

  // The console's input mode before and after a hosted run.
  std::string modes() const { return kt::read_file(io_.path("modes")); }

private:
  bool ended() const { return kt::file_exists(io_.path("status")); }

  kt::TempDir io_;
  std::string name_;
  bool held_ = false;
};

using kt::folder_listing;

class WindowsDialog : public ::testing::Test {
protected:
  void SetUp() override {
    if (!session().skip.empty())
      GTEST_SKIP() << "the Windows dialog tests are skipped: "
                   << session().skip;
    kt::write_file(dir.path("in.txt"), INPUT);
  }

  // A path in the case's folder as kobrat.exe names it: Z:\tmp\...; the
  // dialog remembers the last folder across runs, so names are typed whole.
  std::string windows_path(const std::string &name) const {
    return kt::native_path(dir.path(name));
  }

  kt::TempDir dir;
};

// --- the dialog -------------------------------------------------------------

TEST_F(WindowsDialog, ShowsItsSettingsListsByTypeAndTakesATypedName) {
  for (const char *name : {"a.OUT", "b.out", "c.txt"})
    kt::write_file(dir.path(name), OLD_CONTENT);
  Pane pane({"in.txt", "-"}, dir.root);
  EXPECT_EQ(drive({"dialog", "show"}), dialog_shows(""));
  // Open on a folder's name shows the folder.
  EXPECT_EQ(
      drive({"dialog", "name=" + kt::native_path(dir.root), "open", "files"}),
      "file: a.OUT\nfile: b.out\nfile: c.txt\nfile: in.txt\n");
  // "*.OUT" takes no account of case.
  EXPECT_EQ(drive({"dialog", "type=2", "files"}), "file: a.OUT\nfile: b.out\n");
  drive({"dialog", "name=" + windows_path("new.out"), "open", "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("new.out")), RECORDS);
  EXPECT_EQ(pane.err(), "");
  EXPECT_EQ(pane.out(), "\nProcessing input           in.txt ");
}

TEST_F(WindowsDialog, CancelBringsTheDialogBack) {
  Pane pane({"in.txt", "-"}, dir.root);
  EXPECT_EQ(drive({"dialog", "cancel", "closed", "dialog", "show"}),
            dialog_shows(""));
  drive({"dialog", "name=" + windows_path("out.txt"), "open", "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
  EXPECT_EQ(pane.err(), "");
}

// The first name is in a folder that does not exist. The folder is made
// during the Enter wait; the second dialog then starts in it, with the
// name, so Open alone takes the same path again.
TEST_F(WindowsDialog, TheSecondDialogStartsFromTheFailedPath) {
  Streams streams;
  streams.stderr_on_pane = true; // unbuffered there: the Enter wait shows
  Pane pane({"in.txt", "-"}, dir.root, streams);
  const std::string path = windows_path("sub/out.txt");
  drive({"dialog", "name=" + path, "open", "closed"});
  ASSERT_TRUE(pane.shows(ENTER_WAIT));
  EXPECT_NE(pane.screen().find("error opening output file " + path +
                               "\nreason: Path not found.\n" + ENTER_WAIT),
            std::string::npos)
      << pane.screen();
  std::filesystem::create_directory(dir.path("sub"));
  kt::write_file(dir.path("sub/mark.OUT"), "");
  pane.type("Enter");
  EXPECT_EQ(drive({"dialog", "show", "files"}),
            dialog_shows("out.txt") + "file: mark.OUT\n");
  drive({"dialog", "open", "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("sub/out.txt")), RECORDS);
}

// --- what the dialog takes and says
// ---------------------------------------------

// The file is opened for writing whatever a read-only box would say: the
// dialog has none.
TEST_F(WindowsDialog, HasNoReadOnlyBox) {
  Pane pane({"in.txt", "-"}, dir.root);
  EXPECT_EQ(drive({"dialog", "readonly", "name=" + windows_path("new.out"),
                   "open", "closed"}),
            "read-only box: hidden\n");
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("new.out")), RECORDS);
}

// With the manifest, a name outside the ANSI code page is the file it
// names: the question asks about it, and its look-alike is untouched.
TEST_F(WindowsDialog, ANameOutsideTheCodePageIsTheFileItNames) {
  kt::write_file(dir.path("Ωdlg.out"), OLD_CONTENT);
  kt::write_file(dir.path("Odlg.out"), OLD_CONTENT);
  Pane pane({"in.txt", "-"}, dir.root);
  const std::string path = windows_path("Ωdlg.out");
  drive({"dialog", "name=" + path, "open", "closed", "key=y"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(pane.err(), question(path));
  EXPECT_EQ(kt::read_file(dir.path("Ωdlg.out")), RECORDS);
  EXPECT_EQ(kt::read_file(dir.path("Odlg.out")), OLD_CONTENT);
}

// Without the manifest (code page 1252) the dialog refuses such a name,
// which would reach its look-alike, and asks again with it to be edited.
TEST_F(WindowsDialog, WithoutTheManifestANameTheCodePageLacksIsRefused) {
  kt::write_file(dir.path("Odlg.out"), OLD_CONTENT);
  Streams streams;
  streams.exe = KOBRAT_WINDOWS_NO_MANIFEST_EXE;
  Pane pane({"in.txt", "-"}, dir.root, streams);
  drive({"dialog", "name=" + windows_path("Ωdlg.out"), "open", "closed"});
  EXPECT_EQ(drive({"dialog", "show"}), dialog_shows("Ωdlg.out"));
  drive({"dialog", "name=" + windows_path("plain.out"), "open", "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(pane.err(),
            "\nThe name cannot be used: it has characters that this "
            "system's code page (1252) lacks, and would name another file.\n");
  EXPECT_EQ(kt::read_file(dir.path("Odlg.out")), OLD_CONTENT);
  EXPECT_EQ(kt::read_file(dir.path("plain.out")), RECORDS);
  EXPECT_FALSE(kt::file_exists(dir.path("Ωdlg.out")));
}

// In a window station that no screen shows (a service's), a dialog would
// wait unseen: the run ends at once with status 4 and says why.
TEST_F(WindowsDialog, InAWindowStationNobodySeesNoDialogIsShown) {
  kt::RunResult r =
      kt::run_binary(KOBRAT_WINE,
                     {KOBRAT_WINDOWS_DRIVER, "unseen",
                      kt::native_path(KOBRAT_WINDOWS_EXE), "in.txt", "-"},
                     dir.root);
  EXPECT_EQ(r.status, 0) << without_cr(r.err);
  EXPECT_NE(without_cr(r.out).find("status: 4\n"), std::string::npos)
      << without_cr(r.out);
  EXPECT_NE(without_cr(r.err).find(
                "\n\nno output file could be chosen: the file selection "
                "dialog would not be seen: this process runs in a window "
                "station that is not shown on a screen (as a service does)\n"),
            std::string::npos)
      << without_cr(r.err);
  EXPECT_EQ(folder_listing(dir.root), std::vector<std::string>{"in.txt"});
}

// --- the existing-file question ---------------------------------------------

using kt::Outcome;

struct KeyCase {
  const char *name;
  const char *key;
  bool in_pane; // typed into the pane; otherwise written into the console
  int status;
  Outcome outcome;
  bool read = true; // the key was read, so the line is ended
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class QuestionKey : public WindowsDialog,
                    public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QuestionKey, DecidesTheFile) {
  const KeyCase &c = GetParam();
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  Pane pane({"in.txt", "-"}, dir.root);
  const std::string path = windows_path("out.txt");
  // "raw": until kobrat.exe reads its console's keys one by one.
  drive({"dialog", "name=" + path, "open", "closed",
         c.in_pane ? "raw" : std::string("key=") + c.key});
  if (c.in_pane)
    pane.type(c.key);
  EXPECT_EQ(pane.wait_exit(), c.status);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")),
            kt::content_after(c.outcome, OLD_CONTENT, RECORDS));
  std::string asked = question(path);
  if (!c.read)
    asked.erase(asked.size() - 2);
  EXPECT_EQ(pane.err(), asked);
}

// Ctrl-C typed into the pane is the interrupt, also while the key is read
// raw: wine leaves the terminal's signal keys on. Written into the console,
// it is read as a key.
INSTANTIATE_TEST_SUITE_P(
    Keys, QuestionKey,
    ::testing::Values(
        KeyCase{"Y", "Y", true, 1, Outcome::OVERWRITTEN},
        KeyCase{"o", "o", false, 1, Outcome::OVERWRITTEN},
        KeyCase{"A", "A", false, 1, Outcome::APPENDED},
        KeyCase{"a", "a", true, 1, Outcome::APPENDED},
        KeyCase{"N", "N", false, 4, Outcome::UNTOUCHED},
        KeyCase{"q", "q", true, 4, Outcome::UNTOUCHED},
        KeyCase{"AnotherKey", "x", false, 1, Outcome::OVERWRITTEN},
        KeyCase{"Enter", "Enter", true, 1, Outcome::OVERWRITTEN},
        KeyCase{"F5", "F5", false, 1, Outcome::OVERWRITTEN},
        KeyCase{"CtrlC", "C-c", true, 2, Outcome::UNTOUCHED, false},
        KeyCase{"CtrlCReadAsAKey", "CtrlC", false, 2, Outcome::UNTOUCHED}),
    [](const auto &info) { return std::string(info.param.name); });

// Standard input holds "q"; the key, "a", comes from the console itself.
// (Wine gives the process a console only while a standard stream is a
// terminal: here standard output.)
TEST_F(WindowsDialog, TheKeyComesFromTheConsoleWithStandardInputRedirected) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::write_file(dir.path("answers"), "q\n");
  Streams streams;
  streams.stdin_path = dir.path("answers");
  streams.stdout_on_pane = true;
  Pane pane({"in.txt", "-"}, dir.root, streams);
  const std::string path = windows_path("out.txt");
  drive({"dialog", "name=" + path, "open", "closed", "key=a"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")),
            kt::content_after(Outcome::APPENDED, OLD_CONTENT, RECORDS));
  EXPECT_EQ(pane.err(), question(path));
}

// --- Ctrl-C -----------------------------------------------------------------

TEST_F(WindowsDialog, CtrlCInTheDialogEndsTheRun) {
  Pane pane({"in.txt", "-"}, dir.root);
  drive({"dialog"});
  pane.type("C-c");
  EXPECT_EQ(pane.wait_exit(), 2);
  EXPECT_EQ(pane.err(), "");
  EXPECT_EQ(folder_listing(dir.root), std::vector<std::string>{"in.txt"});
}

// A FIFO that feeds kobrat.exe. The test opens it for reading and writing
// before kobrat.exe opens it: so it always has a writer (without one, wine
// may read an immediate end of file) and the test's writes never block.
class Fifo {
public:
  explicit Fifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0600) == 0)
      fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
  }
  ~Fifo() { close(); }
  Fifo(const Fifo &) = delete;
  Fifo &operator=(const Fifo &) = delete;

  // Writes all of `bytes` unless `stop` is set first; false on a failure.
  bool write_all(const std::string &bytes,
                 const std::atomic<bool> *stop = nullptr) {
    auto end = Clock::now() + WAIT_LIMIT;
    for (std::size_t at = 0; at < bytes.size();) {
      if (stop != nullptr && *stop)
        return true;
      ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      if (stop == nullptr && Clock::now() > end)
        return false;
      pollfd ready = {fd_, POLLOUT, 0};
      poll(&ready, 1, 50);
    }
    return true;
  }

  // The bytes written that no one has read yet.
  int unread() const {
    int count = -1;
    ioctl(fd_, FIONREAD, &count);
    return count;
  }

  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

// Lines of input and their records, numbered from `first`.
void make_lines(int first, int count, std::string &lines,
                std::string &records) {
  for (int i = first; i < first + count; ++i) {
    std::string line = "line " + std::to_string(1000000 + i);
    lines += line + "\n";
    records += kt::record(line);
  }
}

// An input that keeps coming: numbered lines written into `fifo`, a
// thousand at a time, on a thread of its own until stop().
class KeepsDelivering {
public:
  explicit KeepsDelivering(Fifo &fifo)
      : writer_([this, &fifo] {
          for (int first = 0; !stop_; first += 1000) {
            std::string lines;
            make_lines(first, 1000, lines, records_);
            if (!fifo.write_all(lines, &stop_))
              return;
          }
        }) {}
  ~KeepsDelivering() { stop(); }
  KeepsDelivering(const KeepsDelivering &) = delete;
  KeepsDelivering &operator=(const KeepsDelivering &) = delete;

  // Stops the writer; the records of every line it wrote.
  const std::string &stop() {
    stop_ = true;
    if (writer_.joinable())
      writer_.join();
    return records_;
  }

private:
  std::atomic<bool> stop_ = false;
  std::string records_;
  std::thread writer_; // last: it starts once the rest is made
};

off_t size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool wait_for(const std::function<bool()> &done) {
  for (auto end = Clock::now() + WAIT_LIMIT; !done();) {
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What is left after Ctrl-C: some records, all whole, the first ones of the
// whole conversion.
void expect_whole_records_from_the_start(const std::string &written,
                                         const std::string &records) {
  EXPECT_FALSE(written.empty());
  EXPECT_TRUE(kt::whole_records(written));
  EXPECT_LE(written.size(), records.size());
  EXPECT_TRUE(written == records.substr(0, written.size()));
}

struct EnterWaitCase {
  const char *name;
  bool quiet_pipe; // standard input a pipe that never delivers
};

void PrintTo(const EnterWaitCase &c, std::ostream *os) { *os << c.name; }

class CtrlCAtTheEnterWait
    : public WindowsDialog,
      public ::testing::WithParamInterface<EnterWaitCase> {};

// The name is in a missing folder; Ctrl-C while the run waits for Enter
// ends it, whatever standard input is.
TEST_P(CtrlCAtTheEnterWait, EndsTheRun) {
  std::optional<Fifo> fifo;
  Streams streams;
  streams.stderr_on_pane = true; // unbuffered there: the Enter wait shows
  if (GetParam().quiet_pipe) {
    fifo.emplace(dir.path("quiet"));
    streams.stdin_path = dir.path("quiet");
    streams.stdout_on_pane = true; // so that the process has a console
  }
  Pane pane({"in.txt", "-"}, dir.root, streams);
  drive({"dialog", "name=" + windows_path("sub/out.txt"), "open", "closed"});
  ASSERT_TRUE(pane.shows(ENTER_WAIT));
  pane.type("C-c");
  EXPECT_EQ(pane.wait_exit(), 2);
  EXPECT_FALSE(kt::file_exists(dir.path("sub")));
}

INSTANTIATE_TEST_SUITE_P(Input, CtrlCAtTheEnterWait,
                         ::testing::Values(EnterWaitCase{"Console", false},
                                           EnterWaitCase{"QuietPipe", true}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

// Ctrl-C while the input keeps coming: the run ends with status 2, and
// the output holds the first records, each of them whole.
TEST_F(WindowsDialog, CtrlCDuringAConversionFromAPipeThatKeepsDelivering) {
  Fifo fifo(dir.path("input"));
  Pane pane({kt::native_path(dir.path("input")), "out.txt"}, dir.root);
  KeepsDelivering input(fifo);
  const std::string out = dir.path("out.txt");
  EXPECT_TRUE(wait_for([&] { return size_of(out) > 0; }));
  pane.type("C-c");
  int status = pane.wait_exit();
  const std::string &records = input.stop();
  EXPECT_EQ(status, 2);
  expect_whole_records_from_the_start(kt::read_file(out), records);
}

// Ctrl-C while the input is a pipe that has gone quiet: its writer keeps
// it open and writes nothing more. The run must end without waiting for
// the writer.
TEST_F(WindowsDialog, CtrlCWhileThePipeIsQuiet) {
  Fifo fifo(dir.path("input"));
  Pane pane({kt::native_path(dir.path("input")), "out.txt"}, dir.root);
  std::string lines, records;
  make_lines(0, 20000, lines, records);
  ASSERT_TRUE(fifo.write_all(lines));
  const std::string out = dir.path("out.txt");
  EXPECT_TRUE(wait_for([&] { return fifo.unread() == 0 && size_of(out) > 0; }));
  pane.type("C-c");
  int status = pane.wait_exit(10s);
  fifo.close(); // only now: the run ended by itself, or ends after this
  EXPECT_EQ(status, 2) << "the run went on while the pipe was open";
  if (status == -1)
    pane.wait_exit();
  expect_whole_records_from_the_start(kt::read_file(out), records);
}

// --- the Enter wait ---------------------------------------------------------

// The Enter wait reads the console, never standard input: here standard
// input is the input itself (a FIFO opened twice), whose bytes all become
// records.
TEST_F(WindowsDialog, TheEnterWaitReadsTheConsoleNotStandardInput) {
  Fifo fifo(dir.path("input"));
  std::string lines, records;
  make_lines(0, 3000, lines, records); // within the FIFO's room
  ASSERT_TRUE(fifo.write_all(lines));
  Streams streams;
  streams.stdin_path = dir.path("input");
  streams.stderr_on_pane = true; // a console, on which the prompt shows
  Pane pane({kt::native_path(dir.path("input")), "-"}, dir.root, streams);
  drive({"dialog", "name=" + windows_path("sub/out.txt"), "open", "closed"});
  ASSERT_TRUE(pane.shows(ENTER_WAIT));
  fifo.close(); // kobrat.exe holds the FIFO open: the input ends once read
  drive({"ahead=Enter", "dialog", "name=" + windows_path("out.txt"), "open",
         "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  const std::string written = kt::read_file(dir.path("out.txt"));
  EXPECT_TRUE(written == records)
      << written.size() << " bytes of " << records.size() << ", beginning \""
      << written.substr(0, 40) << "\"";
}

// Without a console (every standard stream elsewhere) there is no Enter to
// wait for: the dialog comes back at once, and standard input, a pipe that
// delivers nothing, is left alone.
TEST_F(WindowsDialog, WithoutAConsoleTheDialogComesBackAtOnce) {
  Fifo quiet(dir.path("quiet"));
  Streams streams;
  streams.stdin_path = dir.path("quiet");
  Pane pane({"in.txt", "-"}, dir.root, streams);
  drive({"dialog", "name=" + windows_path("sub/out.txt"), "open", "closed"});
  drive({"dialog", "name=" + windows_path("out.txt"), "open", "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
  EXPECT_NE(pane.err().find(ENTER_WAIT), std::string::npos) << pane.err();
}

// With standard error in a file, the Enter prompt shows on the console as
// well, where Enter is pressed.
// (Under wine the console shows what is written to it only while standard
// output goes to it.)
TEST_F(WindowsDialog,
       WithStandardErrorElsewhereTheEnterPromptShowsOnTheConsole) {
  Streams streams;
  streams.stdout_on_pane = true;
  Pane pane({"in.txt", "-"}, dir.root, streams);
  drive({"dialog", "name=" + windows_path("sub/out.txt"), "open", "closed"});
  ASSERT_TRUE(pane.shows(ENTER_WAIT));
  pane.type("Enter");
  drive({"dialog", "name=" + windows_path("out.txt"), "open", "closed"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
  EXPECT_NE(pane.err().find(ENTER_WAIT), std::string::npos) << pane.err();
}

// --- the question on the console -------------------------------------------

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++count;
  return count;
}

// With standard error in a file, the question shows on the console too,
// before its key is read; with standard error on the console, once.
TEST_F(WindowsDialog, TheQuestionShowsOnTheConsoleWhereItsKeyIsTyped) {
  for (bool stderr_on_console : {false, true}) {
    SCOPED_TRACE(stderr_on_console ? "standard error on the console"
                                   : "standard error in a file");
    kt::write_file(dir.path("out.txt"), OLD_CONTENT);
    Streams streams;
    streams.stdout_on_pane = true;
    streams.stderr_on_pane = stderr_on_console;
    Pane pane({"in.txt", "-"}, dir.root, streams);
    const std::string path = windows_path("out.txt");
    drive({"dialog", "name=" + path, "open", "closed", "raw"});
    ASSERT_TRUE(pane.shows("Enter a Y, Q, or A"));
    std::string screen = pane.screen();
    EXPECT_EQ(count_of(screen, path + " aleady exists"), 1u) << screen;
    EXPECT_EQ(count_of(screen, "Enter a Y, Q, or A"), 1u) << screen;
    drive({"key=y"});
    EXPECT_EQ(pane.wait_exit(), 1);
    EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
    if (!stderr_on_console) {
      EXPECT_EQ(pane.err(), question(path));
    }
  }
}

// Enter pressed twice while the dialog is open (the second one as a key
// typed ahead), then an existing file chosen: the question waits for a key
// pressed once it shows.
TEST_F(WindowsDialog, KeysTypedBeforeTheQuestionDoNotAnswerIt) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  Pane pane({"in.txt", "-"}, dir.root);
  const std::string path = windows_path("out.txt");
  drive({"dialog", "ahead=Enter", "ahead=Enter", "name=" + path, "open",
         "closed", "key=a"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")),
            kt::content_after(Outcome::APPENDED, OLD_CONTENT, RECORDS));
}

// --- the console as the output ----------------------------------------------

// "CON", and "con.txt", which names the console as well: the output is
// opened for writing only, so the name means the console's output, which
// shows the records.
TEST_F(WindowsDialog, TheConsoleIsAnOutput) {
  for (const char *name : {"CON", "con.txt"}) {
    SCOPED_TRACE(name);
    Streams streams;
    streams.stdout_on_pane = true;
    streams.hold_pane = true;
    Pane pane({"in.txt", name}, dir.root, streams);
    EXPECT_EQ(pane.wait_exit(), 1);
    EXPECT_EQ(pane.err(), "");
    std::string last = kt::record("gamma");
    EXPECT_TRUE(pane.shows(last.substr(0, last.size() - 2)));
    EXPECT_EQ(folder_listing(dir.root), std::vector<std::string>{"in.txt"});
  }
}

// --- Ctrl-C while a write waits ----------------------------------------------

struct FlowCase {
  const char *name;
  bool one_processor;
};

void PrintTo(const FlowCase &c, std::ostream *os) { *os << c.name; }

class CtrlCWhileAWriteWaits : public WindowsDialog,
                              public ::testing::WithParamInterface<FlowCase> {};

// The output is a FIFO whose reader has stopped reading: the write that
// waits for room is abandoned, and the run ends with status 2 at once,
// whether the writer's thread or the main flow makes the write.
TEST_P(CtrlCWhileAWriteWaits, EndsTheRun) {
  std::string lines, records;
  make_lines(0, 200000, lines, records); // far more than the FIFO's room
  kt::write_file(dir.path("big.txt"), lines);
  Fifo output(dir.path("output")); // the reader, which reads nothing
  Streams streams;
  streams.one_processor = GetParam().one_processor;
  Pane pane({"big.txt", kt::native_path(dir.path("output"))}, dir.root,
            streams);
  ASSERT_TRUE(wait_for([&] { return output.unread() >= 60000; }));
  pane.type("C-c");
  EXPECT_EQ(pane.wait_exit(10s), 2) << "the run went on after Ctrl-C";
}

INSTANTIATE_TEST_SUITE_P(Flow, CtrlCWhileAWriteWaits,
                         ::testing::Values(FlowCase{"WriterThread", false},
                                           FlowCase{"MainFlow", true}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

// --- Ctrl-Break, the console's close, the end of the session ---------------

// The status of a process that the console's close, a log-off or a second
// Ctrl-C ended, STATUS_CONTROL_C_EXIT, as the shell sees it under wine.
constexpr int ENDED_BY_THE_CONSOLE = 0xC000013A & 0xFF;

struct EventCase {
  const char *name;
  const char *step; // the driver's step that delivers the event
  int status;
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

const EventCase EVENTS[] = {
    {"CtrlBreak", "event=break", 2},
    {"ConsoleClosed", "event=close", ENDED_BY_THE_CONSOLE},
    {"LogOffToTheConsole", "event=logoff", ENDED_BY_THE_CONSOLE},
    {"ShutDownToTheConsole", "event=shutdown", ENDED_BY_THE_CONSOLE},
    {"LogOffToTheWindows", "endsession", ENDED_BY_THE_CONSOLE},
};

// The first mode in the modes of a hosted run.
std::string mode_line(const std::string &modes) {
  std::size_t at = modes.find("0x");
  return at == std::string::npos ? modes : first_line(modes.substr(at));
}

class EventAtTheQuestion : public WindowsDialog,
                           public ::testing::WithParamInterface<EventCase> {};

// At the question, which reads its key raw: the file is left as it is, and
// the console gets its mode back, as found (the console outlives the run:
// windows_driver.exe hosts it).
TEST_P(EventAtTheQuestion, LeavesTheFileAndGivesTheConsoleBack) {
  const EventCase &c = GetParam();
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  Streams streams;
  streams.hosted = true;
  Pane pane({"in.txt", "-"}, dir.root, streams);
  drive({"dialog", "name=" + windows_path("out.txt"), "open", "closed", "raw",
         c.step});
  EXPECT_EQ(pane.wait_exit(), c.status);
  const std::string modes = pane.modes();
  const std::string found = mode_line(modes);
  EXPECT_NE(found, "0x0") << modes;
  EXPECT_EQ(modes, "mode before: " + found + "\nmode after: " + found + "\n");
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), OLD_CONTENT);
}

INSTANTIATE_TEST_SUITE_P(Events, EventAtTheQuestion,
                         ::testing::ValuesIn(EVENTS), [](const auto &info) {
                           return std::string(info.param.name);
                         });

class EventDuringAConversion : public WindowsDialog,
                               public ::testing::WithParamInterface<EventCase> {
};

// While the input keeps coming: the write in progress finishes, and the
// output holds the first records, each of them whole.
TEST_P(EventDuringAConversion, LeavesWholeRecords) {
  const EventCase &c = GetParam();
  Fifo fifo(dir.path("input"));
  Pane pane({kt::native_path(dir.path("input")), "out.txt"}, dir.root);
  KeepsDelivering input(fifo);
  const std::string out = dir.path("out.txt");
  EXPECT_TRUE(wait_for([&] { return size_of(out) > 0; }));
  drive({c.step});
  int status = pane.wait_exit();
  const std::string &records = input.stop();
  EXPECT_EQ(status, c.status);
  expect_whole_records_from_the_start(kt::read_file(out), records);
}

INSTANTIATE_TEST_SUITE_P(Events, EventDuringAConversion,
                         ::testing::ValuesIn(EVENTS), [](const auto &info) {
                           return std::string(info.param.name);
                         });

// --- progress on the console
// ---------------------------------------------------

// A conversion that takes more than a second shows on the console how far
// it is, as on a Linux terminal, and the figures are taken away at the
// end: the screen ends as it would without them.
TEST_F(WindowsDialog, TheConsoleShowsHowFarTheConversionIsAndErasesIt) {
  Fifo fifo(dir.path("input"));
  Streams streams;
  streams.stdout_on_pane = true;
  streams.hold_pane = true;
  const std::string input = kt::native_path(dir.path("input"));
  Pane pane({input, "out.txt"}, dir.root, streams);
  std::string records;
  std::atomic<bool> shown = false;
  std::thread writer([&] {
    for (int first = 0; first < 400000 && !shown; first += 1000) {
      std::string lines;
      make_lines(first, 1000, lines, records);
      if (!fifo.write_all(lines))
        return;
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(pane.shows(" MiB read "));
  shown = true;
  writer.join();
  fifo.close();
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), records);
  std::string screen = pane.screen();
  EXPECT_EQ(screen.find("MiB"), std::string::npos) << screen;
  // The line as it would be without the figures, blanks at its end aside.
  std::string line = screen.substr(screen.find("Processing input "));
  line = line.substr(0, line.find('\n'));
  line.erase(line.find_last_not_of(' ') + 1);
  EXPECT_EQ(line, "Processing input " + input) << screen;
}

} // namespace
