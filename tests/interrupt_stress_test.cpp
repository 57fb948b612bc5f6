// SIGINT at random moments, through the real binary on a pseudo-terminal:
// during a conversion from a slow FIFO, of a large file, in the dialog and
// at the existing-file question. However the signal falls, the run ends
// with status 2, or with status 1 and the complete output when it came
// after the last check; the output holds whole records that begin the
// complete output, and the terminal is left in its mode. Some runs get a
// second SIGINT right after the first, which must end the process at once
// (by the signal, or with status 2 when the cleanup was already through),
// never leave it hanging, and still leave whole records behind and the
// terminal in its mode.
//
// The moments come from a seed, printed at the start; KOBRAT_STRESS_SEED
// repeats a run's choices (the timing of the machine still varies).
#include "harness.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kt::milliseconds;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

const char TITLE[] = "Output File Selection";
const char PROGRESS[] = "Processing input";
const std::string OLD_CONTENT = kt::record("kept from before");

// A second SIGINT follows the first in one run out of this many.
constexpr unsigned TWICE_ONE_IN = 4;
// How long a conversion of the large file may take before the test fails.
constexpr milliseconds LONG_RUN{60000};

unsigned stress_seed() {
  static const unsigned seed = [] {
    const char *given = std::getenv("KOBRAT_STRESS_SEED");
    unsigned chosen =
        given != nullptr && given[0] != '\0'
            ? static_cast<unsigned>(std::strtoul(given, nullptr, 0))
            : std::random_device{}();
    std::printf("interrupt stress seed %u (KOBRAT_STRESS_SEED=%u repeats "
                "it)\n",
                chosen, chosen);
    return chosen;
  }();
  return seed;
}

// The records a run is to write, and where each of them ends.
struct Records {
  std::string bytes;
  std::vector<std::size_t> ends{0};
  void add(const std::string &text) {
    bytes += kt::record(text);
    ends.push_back(bytes.size());
  }
};

// Lines of `bytes` in all and the records they become.
struct Text {
  std::string lines;
  Records records;
};

Text numbered_lines(std::size_t bytes) {
  Text text;
  for (int i = 0; text.lines.size() < bytes; ++i) {
    std::string line = "line " + std::to_string(1000000 + i) + " " +
                       std::string(static_cast<std::size_t>(i % 97), 'x');
    text.lines += line + (i % 3 ? "\n" : "\r\n");
    text.records.add(line);
  }
  return text;
}

// How many bytes at the start of the file `path` agree with `expected`
// (as many as it holds when all do), and its size: 0 and 0 when there is
// no file. Read in blocks: a large output is compared without a copy.
struct Agreement {
  std::size_t size = 0;
  std::size_t agreeing = 0;
};

Agreement compare_file(const std::string &path, const std::string &expected) {
  Agreement result;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return result;
  static std::vector<char> block(1 << 20);
  bool agree = true;
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) {
    std::size_t count = static_cast<std::size_t>(n);
    const char *want = expected.data() + result.size;
    std::size_t comparable = std::min(
        count, expected.size() - std::min(expected.size(), result.size));
    if (agree && (comparable < count ||
                  std::memcmp(block.data(), want, comparable) != 0)) {
      agree = false;
      std::size_t i = 0;
      while (i < comparable && block[i] == want[i])
        ++i;
      result.agreeing = result.size + i;
    }
    result.size += count;
  }
  close(fd);
  if (agree)
    result.agreeing = result.size;
  return result;
}

// One SIGINT, or two back to back.
struct Shot {
  microseconds delay; // after the moment the run says it is ready
  bool twice;
  microseconds gap; // between the two
};

Shot random_shot(std::mt19937 &rng, microseconds latest) {
  Shot shot;
  shot.delay =
      microseconds(std::uniform_int_distribution<long>(0, latest.count())(rng));
  shot.twice = rng() % TWICE_ONE_IN == 0;
  shot.gap = microseconds(rng() % 2 ? 0 : rng() % 300);
  return shot;
}

std::string describe(const Shot &shot) {
  std::string text =
      "SIGINT " + std::to_string(shot.delay.count()) + " us after the start";
  if (shot.twice)
    text += ", twice, " + std::to_string(shot.gap.count()) + " us apart";
  return text;
}

void wait_until(Clock::time_point when) {
  // Sleeps for the most of it, then spins: a sleep alone can overshoot by
  // more than the gaps chosen here.
  auto early = when - microseconds(200);
  if (Clock::now() < early)
    std::this_thread::sleep_until(early);
  while (Clock::now() < when) {
  }
}

void fire(pid_t pid, const Shot &shot, Clock::time_point ready) {
  wait_until(ready + shot.delay);
  kill(pid, SIGINT);
  if (shot.twice) {
    wait_until(Clock::now() + shot.gap);
    kill(pid, SIGINT);
  }
}

// How the runs of one kind ended, printed at the end of its test.
struct Tally {
  int completed = 0, interrupted = 0, killed = 0;
  void print(const char *kind) const {
    std::printf("%s: %d completed before the signal, %d ended with status 2, "
                "%d ended by a second signal\n",
                kind, completed, interrupted, killed);
  }
};

// The end of a run that was sent `shot`: its status, and the output file
// `path` held against `complete`, the records of a whole run, which status
// 1 must have left.
void expect_outcome(kt::Pty &pty, int status, const Shot &shot,
                    const std::string &path, const Records &complete,
                    Tally &tally) {
  SCOPED_TRACE(describe(shot));
  Agreement output = compare_file(path, complete.bytes);
  EXPECT_EQ(output.agreeing, output.size)
      << "the output is not the start of the complete output";
  if (status == 1) {
    ++tally.completed;
    EXPECT_EQ(output.size, complete.bytes.size())
        << "a complete run left a part of its output";
  } else if (status == 2 || (shot.twice && status == 128 + SIGINT)) {
    ++(status == 2 ? tally.interrupted : tally.killed);
    EXPECT_TRUE(std::binary_search(complete.ends.begin(), complete.ends.end(),
                                   output.size))
        << "the output ends inside a record, at byte " << output.size;
  } else {
    ADD_FAILURE() << "status " << status << "; the screen shows:\n"
                  << kt::printable(pty.screen());
  }
  // A second SIGINT, which ends the process by the default action, puts
  // the terminal's mode back first.
  EXPECT_EQ(pty.mode_change(), "");
}

class InterruptStress : public ::testing::Test {
protected:
  void SetUp() override {
    rng.seed(
        stress_seed() +
        static_cast<unsigned>(std::hash<std::string>{}(
            ::testing::UnitTest::GetInstance()->current_test_info()->name())));
  }

  kt::PtyOptions in_dir() const {
    kt::PtyOptions options;
    options.cwd = dir.root;
    return options;
  }

  std::string output_path() const { return dir.path("out.txt"); }

  kt::TempDir dir;
  std::mt19937 rng;
  Tally tally;
};

// --- a slow FIFO ------------------------------------------------------------

TEST_F(InterruptStress, SlowFifo) {
  const int runs = 13;
  const Text text = numbered_lines(200000);
  const std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  for (int run = 0; run < runs; ++run) {
    // The feed takes some 100 ms; a few signals come after it.
    Shot shot = random_shot(rng, microseconds(150000));
    std::remove(output_path().c_str());
    kt::Pty pty({"slow.fifo", "out.txt"}, in_dir());
    ASSERT_TRUE(pty.expect(PROGRESS));
    auto ready = Clock::now();
    // Pieces of up to 4 KiB a millisecond apart. A program that the signal
    // ended while it waited to open the FIFO never opens it: the feed is
    // stopped once the program has ended, and the run's own checks tell
    // what went wrong.
    kt::FifoFeed feed;
    feed.path = fifo;
    feed.bytes = text.lines;
    feed.largest_piece = 4096;
    feed.seed = rng();
    feed.pause = milliseconds(1);
    kt::FifoFeeder feeder(feed);
    fire(pty.pid(), shot, ready);
    int status = pty.wait_exit();
    feeder.stop();
    expect_outcome(pty, status, shot, output_path(), text.records, tally);
  }
  tally.print("slow FIFO");
}

// --- a large file -----------------------------------------------------------

TEST_F(InterruptStress, LargeFile) {
  const int runs = 13;
  const Text text = numbered_lines(50 << 20);
  kt::write_file(dir.path("big.txt"), text.lines);
  // One run without a signal tells how long a conversion takes here, so
  // that the signals fall all through it and a few after it.
  microseconds took;
  {
    kt::Pty pty({"big.txt", "out.txt"}, in_dir());
    ASSERT_TRUE(pty.expect(PROGRESS));
    auto start = Clock::now();
    ASSERT_EQ(pty.wait_exit(LONG_RUN), 1);
    took = std::chrono::duration_cast<microseconds>(Clock::now() - start);
  }
  Agreement first = compare_file(output_path(), text.records.bytes);
  ASSERT_TRUE(first.size == text.records.bytes.size() &&
              first.agreeing == first.size)
      << "the uninterrupted run";
  for (int run = 0; run < runs; ++run) {
    Shot shot = random_shot(rng, took * 6 / 5);
    kt::Pty pty({"big.txt", "out.txt"}, in_dir());
    ASSERT_TRUE(pty.expect(PROGRESS));
    fire(pty.pid(), shot, Clock::now());
    int status = pty.wait_exit(LONG_RUN);
    expect_outcome(pty, status, shot, output_path(), text.records, tally);
  }
  std::printf("an uninterrupted run took %lld ms\n",
              static_cast<long long>(took.count() / 1000));
  tally.print("large file");
}

// --- the dialog and the existing-file question ------------------------------

const char INPUT[] = "alpha\nbeta\r\n\ngamma";
const Records RECORDS = [] {
  Records records;
  for (const char *line : {"alpha", "beta", "", "gamma"})
    records.add(line);
  return records;
}();

// The name is typed at a random moment of the dialog's start, and the
// signal comes at another: before, while or after the name is taken, or
// during the short conversion that follows.
TEST_F(InterruptStress, Dialog) {
  const int runs = 12;
  kt::write_file(dir.path("in.txt"), INPUT);
  for (int run = 0; run < runs; ++run) {
    Shot shot = random_shot(rng, microseconds(60000));
    microseconds typing(rng() % 40000);
    std::remove(output_path().c_str());
    kt::Pty pty({"in.txt", "-"}, in_dir());
    ASSERT_TRUE(pty.expect(TITLE));
    auto ready = Clock::now();
    if (typing < shot.delay) {
      wait_until(ready + typing);
      pty.send("out.txt\r");
    }
    fire(pty.pid(), shot, ready);
    int status = pty.wait_exit();
    expect_outcome(pty, status, shot, output_path(), RECORDS, tally);
  }
  tally.print("dialog");
}

// No key answers the question, so every run ends by the signal: in the
// dialog still, while the question is shown, or while the key is awaited
// with the terminal in raw mode. The existing file stays as it was.
TEST_F(InterruptStress, ExistingFileQuestion) {
  const int runs = 12;
  kt::write_file(dir.path("in.txt"), INPUT);
  for (int run = 0; run < runs; ++run) {
    Shot shot = random_shot(rng, microseconds(40000));
    SCOPED_TRACE(describe(shot));
    kt::write_file(output_path(), OLD_CONTENT);
    kt::Pty pty({"in.txt", "-"}, in_dir());
    ASSERT_TRUE(pty.expect(TITLE));
    pty.send("out.txt\r");
    fire(pty.pid(), shot, Clock::now());
    int status = pty.wait_exit();
    if (status == 2)
      ++tally.interrupted;
    else if (shot.twice && status == 128 + SIGINT)
      ++tally.killed;
    else
      ADD_FAILURE() << "status " << status << "; the screen shows:\n"
                    << kt::printable(pty.screen());
    EXPECT_EQ(kt::read_file(output_path()), OLD_CONTENT);
    EXPECT_EQ(pty.mode_change(), "");
  }
  tally.print("existing-file question");
}

} // namespace
