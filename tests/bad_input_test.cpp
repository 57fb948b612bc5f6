// Inputs and outputs of every awkward kind through the real binary: files
// of nothing but CRs, 0x1A or NULs, binary and random bytes, a FIFO, the
// null device, names with spaces and non-ASCII bytes, outputs that cannot
// be created or written, and lines of a gigabyte and more through a pipe.
// Each run must end with the right status and a message that names the
// file; what it writes must be whole records, equal to the model's.
#include "harness.h"
#include "model.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kt::failed_output;
using kt::progress;
using kt::RunResult;

// Lines of every kind: CR LF and LF, lone CRs, NULs, lines around and far
// past the piece limit.
std::string mixed_lines(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const std::size_t lengths[] = {0, 1, 80, 2046, 2047, 2048, 5000};
  std::string text;
  while (text.size() < bytes) {
    std::size_t length = lengths[rng() % std::size(lengths)];
    for (std::size_t i = 0; i < length; ++i) {
      unsigned r = rng() % 64;
      text += r == 0 ? '\r' : r == 1 ? '\0' : char('a' + r % 26);
    }
    text += rng() % 2 ? "\r\n" : "\n";
  }
  return text;
}

std::string random_bytes(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text(bytes, '\0');
  for (char &c : text)
    c = static_cast<char>(rng());
  return text;
}

std::string without(std::string text, char gone, char instead) {
  for (char &c : text)
    if (c == gone)
      c = instead;
  return text;
}

// Every byte value but 0x1A, three hundred times over (more than a block
// of input), then the 0x1A that ends the input and text after it.
std::string all_byte_values() {
  std::string text;
  for (int round = 0; round < 300; ++round)
    for (int b = 0; b < 256; ++b)
      if (b != 0x1a)
        text += static_cast<char>(b);
  return text + "\x1a" + "not read\r\n";
}

using kt::IgnoredSigpipe;

bool write_all(int fd, const char *bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

enum class Source { FILE, FIFO, ELSEWHERE };

struct Case {
  const char *name;
  Source source;
  std::string input;   // a name in the test's folder, or an absolute path
  std::string content; // what the file or FIFO holds
  std::string output;
  int status;
  std::string err = "";       // standard error, the line numbers as N
  std::string out_after = ""; // standard output after the progress line
};

class BadInput : public ::testing::Test {
protected:
  kt::TempDir dir;

  std::string absolute(const std::string &name) const {
    return name[0] == '/' ? name : dir.path(name);
  }
};

TEST_F(BadInput, TableOfInputsAndOutputs) {
  // Root may write anywhere the permission bits forbid, so a read-only
  // folder would not stop the tests (which run as root), and a read-only
  // bind mount needs rights a test may not have. Nothing, root included,
  // can create a file at the top of sysfs, and the refusal reads as a
  // read-only folder's would ("Permission denied"; /proc says "No such
  // file"). The reason expected is the one this process gets for the same
  // attempt.
  const std::string uncreatable = "/sys/kobrat-out";
  int probe = open(uncreatable.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_LT(probe, 0) << uncreatable << " could be created";
  const std::string uncreatable_reason = std::strerror(errno);
  const std::string no_such = "No such file or directory";

  const Case cases[] = {
      {"an empty file", Source::FILE, "empty.txt", "", "empty.out", 1},
      {"only CRs", Source::FILE, "crs.txt", std::string(5000, '\r'), "crs.out",
       1},
      {"only 0x1A", Source::FILE, "eofs.txt", std::string(100, '\x1a'),
       "eofs.out", 1},
      {"only NULs", Source::FILE, "nuls.txt", std::string(5000, '\0'),
       "nuls.out", 1},
      {"every byte value, 0x1A last", Source::FILE, "bytes.bin",
       all_byte_values(), "bytes.out", 1},
      {"random bytes", Source::FILE, "random.bin", random_bytes(200000, 1),
       "random.out", 1},
      {"random bytes without 0x1A", Source::FILE, "random2.bin",
       without(random_bytes(200000, 2), '\x1a', '\x1b'), "random2.out", 1},
      {"a FIFO written slowly", Source::FIFO, "slow.fifo",
       mixed_lines(300000, 3), "fifo.out", 1},
      {"the null device", Source::ELSEWHERE, "/dev/null", "", "null.out", 1},
      {"names with spaces", Source::FILE, "an input file.txt",
       mixed_lines(3000, 4), "the output file.out", 1},
      {"Latin-1 names", Source::FILE, "\xe9t\xe9.txt", mixed_lines(3000, 5),
       "\xe9t\xe9.out", 1},
      {"UTF-8 names", Source::FILE, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt",
       mixed_lines(3000, 6), "r\xc3\xa9sum\xc3\xa9.out", 1},
      {"a missing input with a non-ASCII name", Source::ELSEWHERE,
       "\xe9t\xe9 absent.txt", "", "absent.out", 3, "",
       "Can't open input file \xe9t\xe9 absent.txt\nreason: " + no_such + "\n"},
      {"an output where nothing can be created", Source::FILE, "in.txt",
       mixed_lines(3000, 7), uncreatable, 4,
       failed_output(uncreatable, uncreatable_reason)},
      {"an output in a missing folder, a non-ASCII name", Source::FILE,
       "in.txt", mixed_lines(3000, 8), "no such dir/\xe9t\xe9.out", 4,
       failed_output("no such dir/\xe9t\xe9.out", no_such)},
      {"a full file system, many blocks", Source::FILE, "in.txt",
       mixed_lines(300000, 9), "/dev/full", 9, "",
       "\nerror writing output file /dev/full\nreason: No space left on "
       "device\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<kt::FifoFeeder> feeder;
    if (c.source == Source::FILE) {
      kt::write_file(dir.path(c.input), c.content);
    } else if (c.source == Source::FIFO) {
      ASSERT_EQ(mkfifo(dir.path(c.input).c_str(), 0600), 0)
          << std::strerror(errno);
      // Pieces of up to 20,000 bytes with pauses: a slow input.
      kt::FifoFeed feed;
      feed.path = dir.path(c.input);
      feed.bytes = c.content;
      feed.largest_piece = 20000;
      feed.seed = 7;
      feed.pause = std::chrono::milliseconds(2);
      feeder.emplace(feed);
    }
    RunResult r = kt::run_kobrat({c.input, c.output}, dir.root);
    if (feeder) {
      kt::FeedEnd end = feeder->wait();
      EXPECT_EQ(end, kt::FeedEnd::ALL_WRITTEN) << kt::to_string(end);
    }

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, progress(c.input) + c.out_after);
    EXPECT_EQ(kt::without_line_numbers(r.err), c.err);
    std::string output = absolute(c.output);
    if (c.status == 1) {
      std::string written = kt::read_file(output);
      EXPECT_TRUE(kt::file_exists(output));
      EXPECT_TRUE(kt::whole_records(written));
      EXPECT_EQ(written, kt::model(c.content));
    } else if (c.status == 3 || c.status == 4) {
      EXPECT_FALSE(kt::file_exists(output));
    }
    if (c.source == Source::FILE) {
      EXPECT_EQ(kt::read_file(dir.path(c.input)), c.content);
    }
  }
}

// Names that hold control characters are shown with them escaped, as
// `ls -b` shows them (and a backslash among them doubled), in the progress
// line (aligned as shown), the tool's messages and the module's reports;
// they can neither move the cursor nor recolour the terminal. Other names,
// a backslash in them too, are shown as they are.
TEST_F(BadInput, ControlCharactersInNamesAreShownEscaped) {
  const std::string records = kt::model("abc\n");
  const struct {
    const char *what;
    std::string input; // created unless `status` says it is missing
    std::string output;
    int status;
    std::string out; // standard output
    std::string err; // standard error, line numbers as N
  } cases[] = {
      {"an escape sequence in the input's name", "in\x1b[31m.txt", "a.out", 1,
       progress("in\\033[31m.txt"), ""},
      {"a long input name", std::string("\x1b[2J") + std::string(20, 'x'),
       "b.out", 1, progress("\\033[2J" + std::string(20, 'x')), ""},
      {"a missing input", "a\tb\nc", "c.out", 3,
       progress("a\\tb\\nc") +
           "Can't open input file a\\tb\\nc\nreason: No such file or "
           "directory\n",
       ""},
      {"an output in a missing folder", "in.txt", "no\x7f/o\\ut\x01", 4,
       progress("in.txt"),
       failed_output("no\\177/o\\\\ut\\001", "No such file or directory")},
      {"a backslash alone", "back\\slash.txt", "d.out", 1,
       progress("back\\slash.txt"), ""},
      {"a C1 control in UTF-8",
       "c1\xc2\x9b"
       "31m.txt",
       "e.out", 1, progress("c1\\302\\23331m.txt"), ""},
      {"a byte 0x9B of no UTF-8 sequence",
       "raw\x9b"
       "31m.txt",
       "f.out", 1, progress("raw\\23331m.txt"), ""},
      {"letters above 0x7F", "\xc4\x81\xc3\xa9\xe4\xb8\xad.txt", "g.out", 1,
       progress("\xc4\x81\xc3\xa9\xe4\xb8\xad.txt"), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status != 3)
      kt::write_file(dir.path(c.input), "abc\n");
    RunResult r = kt::run_kobrat({c.input, c.output}, dir.root);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(kt::without_line_numbers(r.err), c.err);
    if (c.status == 1) {
      EXPECT_EQ(kt::read_file(dir.path(c.output)), records);
    }
  }
}

// --- a line of a gigabyte and more, through a pipe ---------------------------

// The line's text repeats the alphabet: the character at offset i of the
// line is 'a' + i % 26.
constexpr std::size_t ALPHABET = 26;

// Runs kobrat on /dev/stdin, fed from a pipe with a line of `length`
// characters and an LF, written in blocks as it is read: nothing of that
// size is ever in memory.
RunResult convert_line_from_pipe(const std::string &cwd,
                                 const std::string &output,
                                 std::uint64_t length) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20); // fewer switches; may fail
  kt::TempDir io;
  kt::Child child;
  child.argv = {kt::kobrat_binary(), "/dev/stdin", output};
  child.cwd = cwd;
  child.streams[0] = kt::descriptor(pipe_fds[0]);
  child.streams[1] = kt::write_to(io.path("stdout"));
  child.streams[2] = kt::write_to(io.path("stderr"));
  pid_t pid = kt::start_child(child);
  close(pipe_fds[0]);
  if (pid < 0) {
    close(pipe_fds[1]);
    return {};
  }
  {
    IgnoredSigpipe ignored;
    // A block whose length is a multiple of the alphabet, so each block
    // goes on where the last one ended.
    std::string block(ALPHABET * 40000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>('a' + i % ALPHABET);
    bool going = true;
    for (std::uint64_t left = length; going && left > 0;) {
      std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      going = write_all(pipe_fds[1], block.data(), n);
      left -= n;
    }
    going = going && write_all(pipe_fds[1], "\n", 1);
    EXPECT_TRUE(going) << "the program stopped reading the pipe";
    close(pipe_fds[1]);
  }
  RunResult result;
  std::optional<int> status = kt::wait_child(pid, std::chrono::minutes(5));
  EXPECT_TRUE(status) << "the program did not end";
  result.status = status.value_or(-1);
  result.out = kt::read_file(io.path("stdout"));
  result.err = kt::read_file(io.path("stderr"));
  return result;
}

// Reads the records of a line of `length` characters and an LF back in
// blocks: a full piece ("2053", 2,047 characters, CR LF) for every 2,047
// characters, then a record of the rest (empty when nothing is left), the
// text going on through the alphabet from record to record.
void expect_pieces_of_one_line(const std::string &path, std::uint64_t length) {
  constexpr std::size_t PIECE = 2047, FULL = PIECE + 6;
  const std::uint64_t records = length / PIECE + 1;
  const std::uint64_t size = length + 6 * records;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << std::strerror(errno);
  ASSERT_EQ(static_cast<std::uint64_t>(st.st_size), size)
      << "expected " << records << " records";

  std::string alphabet; // long enough for a piece starting at any letter
  for (std::size_t i = 0; i < PIECE + ALPHABET; ++i)
    alphabet += static_cast<char>('a' + i % ALPHABET);
  std::ifstream in(path, std::ios::binary);
  std::string buffer(FULL * 1024, '\0');
  std::uint64_t record = 0, text_at = 0, offset = 0;
  while (record < records) {
    std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), size - offset));
    in.read(buffer.data(), static_cast<std::streamsize>(bytes));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(bytes));
    offset += bytes;
    for (std::size_t at = 0; at < bytes; ++record) {
      const char *r = buffer.data() + at;
      std::size_t text = static_cast<std::size_t>(
          std::min<std::uint64_t>(PIECE, length - text_at));
      char prefix[8];
      std::snprintf(prefix, sizeof prefix, "%04zu", text + 6);
      ASSERT_TRUE(
          std::memcmp(r, prefix, 4) == 0 &&
          std::memcmp(r + 4, alphabet.data() + text_at % ALPHABET, text) == 0 &&
          std::memcmp(r + 4 + text, "\r\n", 2) == 0)
          << "record " << record + 1 << " of " << records;
      text_at += text;
      at += text + 6;
    }
  }
}

void convert_long_line(std::uint64_t length) {
  kt::TempDir dir;
  RunResult r = convert_line_from_pipe(dir.root, "out", length);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, progress("/dev/stdin"));
  EXPECT_EQ(r.err, "");
  expect_pieces_of_one_line(dir.path("out"), length);
}

TEST(LongLine, AGigabyteLineThroughAPipe) {
  // 2^30 characters: 524,544 full pieces and one of 256 characters.
  convert_long_line(std::uint64_t{1} << 30);
}

// Input and output past 4 GiB: no count of bytes wraps around. Too slow for
// the suite (tens of seconds, 4 GiB written to a scratch folder); run by
// scripts/huge-input.sh, which sets KOBRAT_HUGE_INPUT.
TEST(LongLine, MoreThanFourGibibytesThroughAPipe) {
  if (std::getenv("KOBRAT_HUGE_INPUT") == nullptr)
    GTEST_SKIP() << "set KOBRAT_HUGE_INPUT=1 to run it";
  convert_long_line((std::uint64_t{1} << 32) + 12345);
}

} // namespace
