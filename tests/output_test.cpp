// Outputs where Linux differs from a console's plain files, through the
// real binary: a FIFO whose reader goes away, an output that is standard
// output or standard error, a full file system, a second writer at once,
// the reasons given in append mode, and names that cannot be reached. In
// each case nothing is lost or mixed: the status and the message say what
// happened, the output holds only whole records, the input is untouched.
#include "harness.h"
#include "model.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using kt::progress;
using kt::RunResult;
using std::chrono::milliseconds;

constexpr std::size_t FLUSH_THRESHOLD = 63488;

// Lines of every length up to 80, numbered so that no two records agree.
std::string numbered_lines(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "line " + std::to_string(i) + " " +
            std::string(static_cast<std::size_t>(i % 73), 'x') +
            (i % 3 ? "\n" : "\r\n");
  return text;
}

// Where the converter's blocks end in `records`: a block is written as soon
// as a record takes it past the threshold, and the rest at the end.
std::vector<std::size_t> block_ends(const std::string &records) {
  std::vector<std::size_t> ends;
  std::size_t at = 0, fill = 0;
  while (at < records.size()) {
    std::size_t length = std::stoul(records.substr(at, 4));
    at += length;
    fill += length;
    if (fill > FLUSH_THRESHOLD) {
      ends.push_back(at);
      fill = 0;
    }
  }
  if (fill > 0)
    ends.push_back(at);
  return ends;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Sets an environment variable for the runs started inside one scope, and
// gives it back its value (KOBRAT_UNDER_TEST may name the binary tested).
struct ScopedEnv {
  const char *name;
  std::optional<std::string> before;
  ScopedEnv(const char *n, const std::string &value) : name(n) {
    if (const char *was = std::getenv(name))
      before = was;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (before)
      setenv(name, before->c_str(), 1);
    else
      unsetenv(name);
  }
};

class OutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    input = numbered_lines(300000);
    kt::write_file(dir.path("in.txt"), input);
    records = kt::model(input);
  }

  // The input must be as it was, whatever happened to the output.
  void TearDown() override {
    EXPECT_EQ(kt::read_file(dir.path("in.txt")), input);
  }

  // Runs a command line of bash in the test's folder, with KOBRAT naming
  // the binary; a pipeline fails when kobrat in it does.
  RunResult shell(const std::string &line) {
    ScopedEnv env("KOBRAT", kt::kobrat_binary());
    return kt::run_binary("/bin/bash", {"-c", "set -o pipefail; " + line},
                          dir.root);
  }

  kt::TempDir dir;
  std::string input, records;
};

// --- a FIFO ------------------------------------------------------------------

// A reader of the FIFO that takes at most `limit` bytes and then goes.
std::string read_fifo(const std::string &path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string got;
  char buffer[65536];
  for (ssize_t n;
       got.size() < limit &&
       (n = read(fd, buffer, std::min(sizeof buffer, limit - got.size()))) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return got;
}

TEST_F(OutputTest, AFifoTakesTheRecordsAndItsReaderMayGo) {
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0) << std::strerror(errno);
  const struct {
    const char *what;
    std::size_t limit;
    int status;
    std::string out;
  } cases[] = {
      {"a reader that takes all", records.size() + 1, 1, progress("in.txt")},
      // The tool holds no read end of its own, so the reader's going is a
      // failed write, not a hang, and no signal ends the process unheard.
      {"a reader that goes after 50 bytes", 50, 9,
       progress("in.txt") +
           "\nerror writing output file fifo\nreason: Broken pipe\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    std::thread reader([&] { got = read_fifo(dir.path("fifo"), c.limit); });
    RunResult r = kt::run_kobrat({"in.txt", "fifo"}, dir.root);
    reader.join();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got, records.substr(0, std::min(c.limit, records.size())));
  }
}

// --- standard output and standard error ------------------------------------

TEST_F(OutputTest, TheStandardStreamsAreNoOutputFiles) {
  const struct {
    const char *what;
    std::string line; // run by bash; "f" is where the stream went
    int status;
    std::string reason; // "" when the run converts
  } cases[] = {
      {"standard output to a file", "$KOBRAT in.txt /dev/stdout >f", 4,
       "the output file is the standard output"},
      {"standard output to a pipe", "$KOBRAT in.txt /dev/stdout | cat >f", 4,
       "the output file is the standard output"},
      {"standard error to a file", "$KOBRAT in.txt /dev/stderr 2>f", 4,
       "the output file is the standard error"},
      {"both to one file", "$KOBRAT in.txt /dev/stderr >f 2>&1", 4,
       "the output file is the standard output"},
      {"the file itself, by its name", "$KOBRAT in.txt f >f", 4,
       "the output file is the standard output"},
      // A pipe of its own, and the null device, are outputs like any other.
      {"a pipe of its own",
       "$KOBRAT in.txt >(cat >f) >/dev/null; s=$?; wait $!; (exit $s)", 1, ""},
      {"the null device for both",
       "$KOBRAT in.txt /dev/null >/dev/null; s=$?; :>f; (exit $s)", 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.path("f"));
    RunResult r = shell(c.line + "; echo \"status $?\" >status");
    std::string status = kt::read_file(dir.path("status"));
    EXPECT_EQ(status, "status " + std::to_string(c.status) + "\n");
    std::string f = kt::read_file(dir.path("f"));
    std::string messages = r.out + r.err + f;
    if (c.reason.empty()) {
      EXPECT_EQ(messages.find("error"), std::string::npos) << messages;
      if (c.line.find(">(") != std::string::npos) {
        EXPECT_EQ(f, records);
      }
      continue;
    }
    EXPECT_TRUE(contains(messages, "\nreason: " + c.reason + "\n")) << messages;
    EXPECT_TRUE(contains(messages, "no output file could be chosen"))
        << messages;
    // Not a record reached the stream: it holds the messages alone.
    EXPECT_FALSE(contains(f, records.substr(0, 12))) << f;
  }
}

// A file that an attempt refuses is closed again untouched, also where
// that close fails: only an output that was emptied, moved to its end or
// written is cut back after a failed close.
TEST_F(OutputTest, ARefusedFileStaysAsItWasWhenItsCloseFails) {
  const std::string kept = kt::record("kept from before");
  kt::write_file(dir.path("f"), kept);
  ScopedEnv binary("KOBRAT", KOBRAT_FAULTS_BINARY);
  ScopedEnv fault("KOBRAT_FAULT", "close:1:EIO"); // the refused file's
  const struct {
    const char *what;
    std::string line; // run by bash
    std::string reason;
  } cases[] = {
      {"the input", "$KOBRAT in.txt in.txt",
       "the output file is the input file"},
      {"the file standard output goes to", "$KOBRAT in.txt f >>f",
       "the output file is the standard output"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = kt::run_binary("/bin/bash", {"-c", c.line}, dir.root);
    std::string f = kt::read_file(dir.path("f"));
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.out + r.err + f, "\nreason: " + c.reason + "\n"))
        << r.out << r.err << f;
    EXPECT_EQ(kt::read_file(dir.path("in.txt")), input);
    EXPECT_EQ(f.substr(0, kept.size()), kept);
  }
}

// --- a full file system -----------------------------------------------------

// Whether this process may mount a file system of its own in a private
// mount namespace.
bool can_mount_privately() {
  return std::system("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs "
                     "/mnt' >/dev/null 2>&1") == 0;
}

TEST_F(OutputTest, AFullFileSystemKeepsWholeRecords) {
  if (!can_mount_privately())
    GTEST_SKIP() << "a private mount namespace is not allowed here "
                    "(unshare -m, mount -t tmpfs)";
  std::filesystem::create_directory(dir.path("small"));
  // 200 KiB hold some blocks of the 300 KB input's records, not all. The
  // output is copied out before the namespace, and its mount, go.
  RunResult r =
      shell("unshare -m sh -c 'mount -t tmpfs -o size=200k tmpfs small && "
            "\"$KOBRAT\" in.txt small/out; s=$?; cp small/out kept; exit $s'");
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, progress("in.txt") +
                       "\nerror writing output file small/out\n"
                       "reason: No space left on device\n");
  std::string kept = kt::read_file(dir.path("kept"));
  std::vector<std::size_t> ends = block_ends(records);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), records.size());
  EXPECT_NE(std::find(ends.begin(), ends.end(), kept.size()), ends.end())
      << "the file ends inside a block, at byte " << kept.size();
  EXPECT_EQ(kept, records.substr(0, kept.size()));
}

// Through the fault seam: a short write and then a full disk, or a failed
// close. The file is cut back to where the failing block began.
TEST_F(OutputTest, AFailedWriteOrCloseLeavesTheBlocksBeforeIt) {
  std::vector<std::size_t> ends = block_ends(records);
  ASSERT_GE(ends.size(), 4u);
  const struct {
    const char *fault;
    std::string message;
    std::size_t kept; // bytes left in the file
  } cases[] = {
      {"write:3:SHORT,write:4:ENOSPC",
       "error writing output file out.dat\nreason: No space left on device",
       ends[1]},
      {"write:1:ENOSPC",
       "error writing output file out.dat\nreason: No space left on device", 0},
      {"close:2:EIO",
       "error closing output file out.dat\nreason: "
       "Input/output error",
       ends[ends.size() - 2]},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    std::filesystem::remove(dir.path("out.dat"));
    ScopedEnv fault("KOBRAT_FAULT", c.fault);
    RunResult r =
        kt::run_binary(KOBRAT_FAULTS_BINARY, {"in.txt", "out.dat"}, dir.root);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, progress("in.txt") + "\n" + c.message + "\n");
    EXPECT_EQ(kt::read_file(dir.path("out.dat")), records.substr(0, c.kept));
  }
}

// In append mode the old content stays, with the whole blocks written
// after it. The file is chosen in the dialog and appended to.
TEST_F(OutputTest, AFailedWriteInAppendModeKeepsTheOldContent) {
  const std::string old = kt::record("kept from before");
  kt::write_file(dir.path("old.dat"), old);
  ScopedEnv binary("KOBRAT_UNDER_TEST", KOBRAT_FAULTS_BINARY);
  ScopedEnv fault("KOBRAT_FAULT", "write:2:SHORT,write:3:ENOSPC");
  kt::Pty pty({"in.txt", "-"}, kt::in_folder(dir.root));
  ASSERT_TRUE(pty.expect("File name: "));
  pty.send("old.dat\r");
  ASSERT_TRUE(pty.answer_question("a"));
  ASSERT_TRUE(pty.expect("reason: No space left on device"));
  EXPECT_EQ(pty.wait_exit(), 9);
  EXPECT_EQ(kt::read_file(dir.path("old.dat")),
            old + records.substr(0, block_ends(records)[0]));
}

// --- a second writer
// ----------------------------------------------------------

// Whether a process holds a lock of flock(2) on the file, as /proc/locks
// tells (asking by taking one could make the lock's owner fail).
bool locked_by_another(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return false;
  std::ifstream locks("/proc/locks");
  char inode[32];
  std::snprintf(inode, sizeof inode, ":%llu ",
                static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);)
    if (contains(line, "FLOCK") && contains(line, inode))
      return true;
  return false;
}

// A run that reads a FIFO which the test keeps open, so that it holds its
// output for as long as the test wants; it ends when the feed is closed,
// at the latest when the object goes.
struct HeldRun {
  HeldRun(const kt::TempDir &dir, const std::string &output) {
    fifo = dir.path("held.fifo");
    if (mkfifo(fifo.c_str(), 0600) != 0)
      return;
    run = std::thread([this, &dir, output] {
      result = kt::run_kobrat({fifo, output}, dir.root);
    });
    feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~HeldRun() { finish(); }
  bool write(const std::string &bytes) {
    return feed >= 0 && ::write(feed, bytes.data(), bytes.size()) ==
                            static_cast<ssize_t>(bytes.size());
  }
  void finish() {
    if (feed >= 0)
      close(feed);
    feed = -1;
    if (run.joinable())
      run.join();
  }
  std::string fifo;
  std::thread run;
  int feed = -1;
  RunResult result;
};

TEST_F(OutputTest, ASecondWriterIsRefusedAndReadersAreNot) {
  HeldRun first(dir, "out.dat");
  const std::string head = input.substr(0, 100000);
  ASSERT_TRUE(first.write(head));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!locked_by_another(dir.path("out.dat")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_TRUE(locked_by_another(dir.path("out.dat")));

  RunResult second = kt::run_kobrat({"in.txt", "out.dat"}, dir.root);
  EXPECT_EQ(second.status, 4);
  EXPECT_TRUE(contains(second.err, "error opening output file out.dat\n"
                                   "reason: the output file is in use by "
                                   "another process\n"))
      << second.err;
  // A reader opens and reads what is there.
  EXPECT_TRUE(kt::whole_records(kt::read_file(dir.path("out.dat"))));

  ASSERT_TRUE(first.write(input.substr(head.size())));
  first.finish();
  EXPECT_EQ(first.result.status, 1);
  EXPECT_EQ(kt::read_file(dir.path("out.dat")), records);
}

// --- the dialog's names
// --------------------------------------------------------

// Runs kobrat as the unprivileged user nobody, where permission bits stop
// it (the tests run as root, which they do not stop): a script in place of
// the binary, for the runs that start the binary themselves.
class AsNobody {
public:
  explicit AsNobody(const kt::TempDir &dir) {
    std::string script = dir.path("as-nobody");
    kt::write_file(script, "#!/bin/sh\nexec setpriv --reuid=65534 "
                           "--regid=65534 --clear-groups -- " +
                               std::string(kt::kobrat_binary()) + " \"$@\"\n");
    chmod(script.c_str(), 0755);
    chmod(dir.root.c_str(), 0777);
    usable_ = std::system(("setpriv --reuid=65534 --regid=65534 "
                           "--clear-groups -- test -x " +
                           std::string(kt::kobrat_binary()))
                              .c_str()) == 0;
    if (usable_)
      under_test_.emplace("KOBRAT_UNDER_TEST", script);
  }
  AsNobody(const AsNobody &) = delete;
  AsNobody &operator=(const AsNobody &) = delete;
  bool usable() const { return usable_; }

private:
  bool usable_ = false;
  std::optional<ScopedEnv> under_test_;
};

struct NameCase {
  const char *what;
  std::string name;   // typed into the dialog
  bool as_nobody;     // run as an unprivileged user
  bool asked;         // whether the existing-file question comes
  std::string report; // the report of the failed attempt
  std::string reason;
};

// A name chosen in the dialog that cannot be taken: the attempt fails with
// the reason that says why, and nothing at the path is changed. The run is
// then ended with Ctrl-C at the Enter wait.
void expect_failed_choice(const kt::TempDir &dir, const NameCase &c) {
  SCOPED_TRACE(c.what);
  std::optional<AsNobody> nobody;
  if (c.as_nobody) {
    nobody.emplace(dir);
    if (!nobody->usable()) {
      std::printf("skipped \"%s\": setpriv cannot run kobrat as nobody here\n",
                  c.what);
      return;
    }
  }
  kt::Pty pty({"in.txt", "-"}, kt::in_folder(dir.root));
  ASSERT_TRUE(pty.expect("File name: "));
  pty.send(c.name + "\r");
  if (c.asked) {
    ASSERT_TRUE(pty.answer_question("a"));
  }
  ASSERT_TRUE(pty.expect(c.report + " " + c.name));
  ASSERT_TRUE(pty.expect("reason: " + c.reason));
  ASSERT_TRUE(pty.expect("hit return to choose new output file"));
  pty.send("\x03");
  EXPECT_EQ(pty.wait_exit(), 2);
  EXPECT_EQ(contains(pty.screen(), "aleady exists"), c.asked);
  EXPECT_EQ(pty.mode_change(), "");
}

// (A folder would open in the dialog rather than be chosen: a socket is
// there and cannot be opened.)
TEST_F(OutputTest, AppendModeGivesTheReasonThatSaysWhy) {
  int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                dir.path("socket").c_str());
  ASSERT_EQ(
      bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address),
      0)
      << std::strerror(errno);
  kt::write_file(dir.path("private.dat"), "secret");
  chmod(dir.path("private.dat").c_str(), 0600);
  chmod(dir.path("in.txt").c_str(), 0644);
  const std::string creating = "error opening/creating output file";
  const NameCase cases[] = {
      {"a socket", "socket", false, true, creating,
       "No such device or address"},
      {"the input", "in.txt", false, true, creating,
       "the output file is the input file"},
      {"a file that may not be written", "private.dat", true, true, creating,
       "Permission denied"},
  };
  for (const NameCase &c : cases)
    expect_failed_choice(dir, c);
  EXPECT_EQ(kt::read_file(dir.path("private.dat")), "secret");
  close(socket_fd);
}

TEST_F(OutputTest, APathThatCannotBeReachedIsNotAskedAbout) {
  std::filesystem::create_directory(dir.path("closed"));
  kt::write_file(dir.path("closed/x.out"), "kept");
  chmod(dir.path("closed").c_str(), 0700);
  chmod(dir.path("in.txt").c_str(), 0644);
  ASSERT_EQ(symlink("loop", dir.path("loop").c_str()), 0);
  const std::string opening = "error opening output file";
  const NameCase cases[] = {
      {"a folder that may not be searched", "closed/x.out", true, false,
       opening, "Permission denied"},
      {"a name too long", std::string(252, 'n') + ".out", false, false, opening,
       "File name too long"},
      {"a loop of links", "loop/x.out", false, false, opening,
       "Too many levels of symbolic links"},
  };
  for (const NameCase &c : cases)
    expect_failed_choice(dir, c);
  EXPECT_EQ(kt::read_file(dir.path("closed/x.out")), "kept");
}

// Only a test that fails for another reason (an I/O error) still counts as
// "there": the question is asked rather than a file emptied unasked.
TEST_F(OutputTest, AFailedExistenceTestStillAsks) {
  ScopedEnv binary("KOBRAT_UNDER_TEST", KOBRAT_FAULTS_BINARY);
  ScopedEnv fault("KOBRAT_FAULT", "exists:1:EIO");
  kt::Pty pty({"in.txt", "-"}, kt::in_folder(dir.root));
  ASSERT_TRUE(pty.expect("File name: "));
  pty.send("new.dat\r");
  ASSERT_TRUE(pty.expect("new.dat aleady exists"));
  ASSERT_TRUE(pty.answer_question("q"));
  EXPECT_EQ(pty.wait_exit(), 4);
  EXPECT_FALSE(kt::file_exists(dir.path("new.dat")));
}

// --- a file that may be written but not read -------------------------------

// A file that may be written but not read (mode 222), as `echo x > f` takes
// it, is an output like any other: nothing reads the output, so it is
// opened for writing only, whether named directly or chosen and appended
// to.
TEST_F(OutputTest, AFileThatMayNotBeReadIsWritten) {
  AsNobody nobody(dir);
  if (!nobody.usable())
    GTEST_SKIP() << "setpriv cannot run kobrat as nobody here";
  chmod(dir.path("in.txt").c_str(), 0644);
  const std::string old = kt::record("kept from before");
  const std::string out = dir.path("wo.out");
  kt::write_file(out, old);
  chmod(out.c_str(), 0222);
  RunResult r = kt::run_kobrat({"in.txt", "wo.out"}, dir.root);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(kt::read_file(out) == records) << "named directly";

  kt::write_file(out, old);
  kt::Pty pty({"in.txt", "-"}, kt::in_folder(dir.root));
  ASSERT_TRUE(pty.expect("File name: "));
  pty.send("wo.out\r");
  ASSERT_TRUE(pty.answer_question("a"));
  EXPECT_EQ(pty.wait_exit(), 1) << kt::printable(pty.screen());
  EXPECT_TRUE(kt::read_file(out) == old + records) << "appended to";
}

// --- a symbolic link whose target is not there -----------------------------

// Appending to a link whose target is not there creates the target, as the
// shell's ">>" does: the link is followed (from its own folder, link after
// link), never replaced.
TEST_F(OutputTest, AppendToADanglingLinkCreatesItsTarget) {
  std::filesystem::create_directory(dir.path("sub"));
  const struct {
    const char *what;
    std::string link;      // chosen in the dialog
    std::string points_to; // what the link holds
    std::string created;   // the file that gets the records
    std::string next_link; // a second link: the first points to it
    std::string next_to;
  } cases[] = {
      {"a link to a name beside it", "link.out", "target.out", "target.out", "",
       ""},
      {"a link in a folder", "sub/link.out", "made.out", "sub/made.out", "",
       ""},
      {"an absolute link", "abs.out", dir.path("abs-target.out"),
       "abs-target.out", "", ""},
      {"a chain of links", "first.out", "second.out", "last.out", "second.out",
       "last.out"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(symlink(c.points_to.c_str(), dir.path(c.link).c_str()), 0)
        << std::strerror(errno);
    if (!c.next_link.empty()) {
      ASSERT_EQ(symlink(c.next_to.c_str(), dir.path(c.next_link).c_str()), 0);
    }
    kt::Pty pty({"in.txt", "-"}, kt::in_folder(dir.root));
    ASSERT_TRUE(pty.expect("File name: "));
    pty.send(c.link + "\r");
    ASSERT_TRUE(pty.expect(c.link + " aleady exists"));
    ASSERT_TRUE(pty.answer_question("a"));
    EXPECT_EQ(pty.wait_exit(), 1) << kt::printable(pty.screen());
    EXPECT_TRUE(kt::read_file(dir.path(c.created)) == records);
    struct stat st;
    EXPECT_TRUE(lstat(dir.path(c.link).c_str(), &st) == 0 &&
                S_ISLNK(st.st_mode))
        << "the link is still a link";
  }
  // A link into a folder that is not there: the creation says why it fails,
  // not that the link exists.
  ASSERT_EQ(symlink("missing/t.out", dir.path("nowhere.out").c_str()), 0);
  expect_failed_choice(dir, {"a link into a folder not there", "nowhere.out",
                             false, true, "error opening/creating output file",
                             "No such file or directory"});
}

// --- the file size limit ----------------------------------------------------

// A write past the limit on a file's size (ulimit -f) fails with "File too
// large", like a full disk: status 9 and whole records, on one processor,
// where the single flow writes, as on several.
TEST_F(OutputTest, AFileSizeLimitIsAFailedWrite) {
  if (std::system("prlimit --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit (util-linux) is not there";
  const std::size_t limit = 102400;
  ASSERT_GT(records.size(), limit);
  for (bool one : {false, true}) {
    SCOPED_TRACE(one ? "one processor" : "every processor");
    std::optional<kt::OnOneProcessor> pinned;
    if (one)
      pinned.emplace();
    std::filesystem::remove(dir.path("out.txt"));
    RunResult r = kt::run_binary("prlimit",
                                 {"--fsize=" + std::to_string(limit), "--",
                                  kt::kobrat_binary(), "in.txt", "out.txt"},
                                 dir.root);
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, progress("in.txt") +
                         "\nerror writing output file out.txt\n"
                         "reason: File too large\n");
    std::string out = kt::read_file(dir.path("out.txt"));
    std::vector<std::size_t> ends = block_ends(records);
    EXPECT_LE(out.size(), limit);
    EXPECT_NE(std::find(ends.begin(), ends.end(), out.size()), ends.end())
        << "the file ends inside a block, at byte " << out.size();
    EXPECT_TRUE(out == records.substr(0, out.size()));
  }
}

// --- a reader that stopped reading -----------------------------------------

struct StuckCase {
  const char *name;
  bool device;        // a terminal nobody reads, instead of a FIFO
  bool one_processor; // the single flow writes
};

void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

class StuckReaderTest : public OutputTest,
                        public ::testing::WithParamInterface<StuckCase> {};

// How many bytes wait in `fd` to be read.
int waiting_bytes(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// The output's reader has stopped reading (`sleep 300 < fifo`, a terminal
// whose output nobody takes), so the write waits for room. Ctrl-C still
// ends the run with status 2, on one processor as on several: the write
// that waits is abandoned, as there is no file to keep whole.
TEST_P(StuckReaderTest, CtrlCEndsTheRun) {
  const StuckCase &c = GetParam();
  // More than the pipe, the terminal and the writer's ring hold.
  kt::write_file(dir.path("big.txt"), numbered_lines(3 << 20));
  std::string output = "stuck.fifo";
  int reader = -1;
  if (c.device) {
    reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(reader), 0);
    ASSERT_EQ(unlockpt(reader), 0);
    output = ptsname(reader);
  } else {
    ASSERT_EQ(mkfifo(dir.path(output).c_str(), 0600), 0)
        << std::strerror(errno);
    reader = open(dir.path(output).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
  }
  std::optional<kt::OnOneProcessor> pinned;
  if (c.one_processor)
    pinned.emplace();
  kt::Pty pty({"big.txt", output}, kt::in_folder(dir.root));
  pinned.reset();
  ASSERT_TRUE(pty.wait_until([&] { return waiting_bytes(reader) > 0; },
                             "records reach the reader"));
  // The rest of what the reader holds fills meanwhile, and the writes wait.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(pty.ended());
  pty.send("\x03");
  EXPECT_EQ(pty.wait_exit(), 2) << kt::printable(pty.screen());
  EXPECT_EQ(pty.mode_change(), "");
  close(reader);
  std::filesystem::remove(dir.path("big.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, StuckReaderTest,
    ::testing::Values(StuckCase{"Fifo", false, false},
                      StuckCase{"FifoOnOneProcessor", false, true},
                      StuckCase{"Terminal", true, false},
                      StuckCase{"TerminalOnOneProcessor", true, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
