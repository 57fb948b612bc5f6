// kobrat-check through the real binary: crafted files, damaged converted
// files, round trips of kobrat's output, usage errors and files that
// cannot be read.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

namespace {

using kt::record;
using kt::RunResult;
using namespace std::string_literals;

// Path of the kobrat-check binary, fixed at build time through the KOBRAT_CHECK_BINARY definition;
// every test here runs that binary as a separate process.
const char CHECK_BINARY[] = KOBRAT_CHECK_BINARY;

// Runs kobrat-check with the given arguments in the directory cwd, and returns what kt::run_binary
// collects: standard output, standard error and exit status.
RunResult run_check(const std::vector<std::string> &args,
                    const std::string &cwd) {
  return kt::run_binary(CHECK_BINARY, args, cwd);
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// --- the binary on crafted files ---------------------------------------------

struct FaultCase {
  // Label shown by SCOPED_TRACE, so a failing expectation names its case.
  const char *what;
  std::string bytes;
  std::string line; // standard output, without the name "f: "
  // Expected exit status: 0 when the file is sound, 1 when a fault is found.
  int status;
};

// Sizes count whole records, with the four-digit field and the CR LF: record("abc") is
// "0009abc\r\n", 9 bytes. So abc (9) + record("") (6) + record of "a\0\rb" (4+4+2 = 10) gives 25
// bytes, longest 10. A NUL or a lone CR in a text is no fault. Each faulty case shows only the
// first fault, at the record's offset, with unprintable field bytes escaped as \xNN.
TEST(CheckVerdicts, OneLinePerFileWithTheFirstFault) {
  const std::string abc = record("abc");
  const std::vector<FaultCase> cases = {
      {"empty file", "", "ok, 0 records, 0 bytes, longest 0", 0},
      {"one empty record", record(""), "ok, 1 record, 6 bytes, longest 6", 0},
      {"NUL and lone CR in a text", abc + record("") + record("a\0\rb"s),
       "ok, 3 records, 25 bytes, longest 10", 0},
      {"full piece", record(repeat('a', 2047)) + record(""),
       "ok, 2 records, 2059 bytes, longest 2053", 0},
      {"letter in the field", "00x9abc\r\n",
       "record 1 at byte 0: length field '00x9' is not four digits", 1},
      {"control bytes in the field", abc + "0\x01\r\nabc",
       "record 2 at byte 9: length field '0\\x01\\x0D\\x0A' is not four "
       "digits",
       1},
      {"quote, backslash, high byte", abc + "'\\\xff" + "0abcdef",
       "record 2 at byte 9: length field '\\'\\\\\\xFF0' is not four digits",
       1},
      {"space in the field", " 009abc\r\n",
       "record 1 at byte 0: length field ' 009' is not four digits", 1},
      {"length below 6", "0003\r\n",
       "record 1 at byte 0: length 0003 is below the smallest record, 6", 1},
      {"length 0", abc + "0000",
       "record 2 at byte 9: length 0000 is below the smallest record, 6", 1},
      {"length 2054", "2054" + repeat('a', 2048) + "\r\n",
       "record 1 at byte 0: length 2054 is above the largest record, 2053", 1},
      {"length 9999 at the end", abc + "9999",
       "record 2 at byte 9: length 9999 is above the largest record, 2053", 1},
      {"record past the end", abc + "0010abc\r\n",
       "record 2 at byte 9: record runs past the end of the file (length "
       "0010, 9 bytes left)",
       1},
      {"field cut short", abc + "00",
       "record 2 at byte 9: record runs past the end of the file (2 bytes "
       "left)",
       1},
      {"one byte of a field", "0",
       "record 1 at byte 0: record runs past the end of the file (1 byte "
       "left)",
       1},
      {"letter in a field cut short", abc + "0x",
       "record 2 at byte 9: length field '0x' is not four digits", 1},
      {"LF without CR", "0009abcd\n",
       "record 1 at byte 0: does not end in CR LF (ends in 'd\\x0A')", 1},
      {"LF CR", "0009abc\n\r",
       "record 1 at byte 0: does not end in CR LF (ends in '\\x0A\\x0D')", 1},
      {"length one short", abc + abc + abc + "0007ab\r\n",
       "record 4 at byte 27: does not end in CR LF (ends in 'b\\x0D')", 1},
      {"LF inside a text", abc + "0009a\nc\r\n",
       "record 2 at byte 9: an LF inside the text, at byte 14", 1},
      {"0x1A inside a text",
       abc + "0009\x1a"
             "bc\r\n",
       "record 2 at byte 9: a 0x1A inside the text, at byte 13", 1},
  };
  // One directory for all cases; each case overwrites the file f before the run.
  kt::TempDir dir;
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.what);
    kt::write_file(dir.path("f"), c.bytes);
    RunResult r = run_check({"f"}, dir.root);
    // The whole of standard output is compared, so a verdict is exactly one line and carries the
    // name given on the command line.
    EXPECT_EQ(r.out, "f: " + c.line + "\n");
    // In this mode a fault is a verdict on standard output, never a message on standard error.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// --- damaged converted files -------------------------------------------------

// kobrat's records of 7,000 lines of 94 characters: 100 bytes each, record
// n starting at byte 100 * (n - 1).
constexpr std::size_t LINES = 7000;
// 94 characters of text, plus a four-digit field and a CR LF, make 100 bytes per record.
constexpr std::size_t RECORD = 100;

// Builds the input whose conversion gives LINES records of exactly RECORD bytes, so the offset of
// any record is known in advance.
std::string lines_of_94() {
  std::string text;
  for (std::size_t n = 0; n < LINES; ++n) {
    // Letters cycle with n, so neighbouring lines differ and a misplaced record boundary shows in
    // the bytes.
    for (std::size_t i = 0; i < RECORD - 6; ++i)
      text += static_cast<char>('a' + (n + i) % 26);
    // Alternating LF and CR LF line ends both become CR LF in the records, so each record is still
    // 100 bytes.
    text += n % 2 == 0 ? "\n" : "\r\n";
  }
  return text;
}

enum class Damage { TRUNCATE_TEXT, TRUNCATE_FIELD, DIGIT, LETTER, CR_LF };

// Takes the file by value and returns a damaged copy; n is 1-based, and at is the first byte of
// record n, for example 262100 for record 2622.
std::string damaged(std::string file, std::size_t n, Damage damage) {
  std::size_t at = RECORD * (n - 1);
  switch (damage) {
  case Damage::TRUNCATE_TEXT:
    // The file now ends 50 bytes into record n: its field "0100" stays, but only 46 bytes of text
    // follow it.
    file.resize(at + 50);
    break;
  case Damage::TRUNCATE_FIELD:
    // Keeps just two digits of the length field, and nothing after them.
    file.resize(at + 2);
    break;
  case Damage::DIGIT:
    file[at + 3] = '7'; // "0107": its end falls inside the next record
    break;
  case Damage::LETTER:
    // The field "0100" becomes "0x00".
    file[at + 1] = 'x';
    break;
  case Damage::CR_LF:
    // Without its CR LF, record n still claims 100 bytes, so it takes the first two bytes of the
    // next record, "01", as its end; for the last record, only 98 bytes are left.
    file.erase(at + RECORD - 2, 2);
    break;
  }
  return file;
}

struct DamageCase {
  std::size_t record;
  Damage damage;
  std::string fault;
};

// Damages records of a real conversion, at the first record, at the last record and at records in
// between, and expects each verdict to name exactly that record and its offset.
TEST(CheckVerdicts, FindTheDamagedRecordOfAConvertedFile) {
  kt::TempDir dir;
  kt::write_file(dir.path("in"), lines_of_94());
  // kobrat ends a completed conversion with status 1, so 1 here means success.
  ASSERT_EQ(kt::run_kobrat({"in", "out"}, dir.root).status, 1);
  const std::string file = kt::read_file(dir.path("out"));
  ASSERT_EQ(file.size(), LINES * RECORD);
  ASSERT_EQ(run_check({"out"}, dir.root).out,
            "out: ok, 7000 records, 700000 bytes, longest 100\n");

  // Shared start of the past-the-end messages, followed by the length field (when it was read) and
  // the bytes left.
  const std::string past_end = "record runs past the end of the file ";
  const std::vector<DamageCase> cases = {
      {1, Damage::LETTER, "length field '0x00' is not four digits"},
      {2622, Damage::LETTER, "length field '0x00' is not four digits"},
      {5243, Damage::DIGIT, "does not end in CR LF (ends in '"},
      {LINES, Damage::DIGIT, past_end + "(length 0107, 100 bytes left)"},
      {1, Damage::CR_LF, "does not end in CR LF (ends in '01')"},
      {2622, Damage::CR_LF, "does not end in CR LF (ends in '01')"},
      {LINES, Damage::CR_LF, past_end + "(length 0100, 98 bytes left)"},
      {2622, Damage::TRUNCATE_TEXT, past_end + "(length 0100, 50 bytes left)"},
      {5243, Damage::TRUNCATE_FIELD, past_end + "(2 bytes left)"},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE("record " + std::to_string(c.record) + ": " + c.fault);
    kt::write_file(dir.path("bad"), damaged(file, c.record, c.damage));
    RunResult r = run_check({"bad"}, dir.root);
    // Example: record 2622 gives "bad: record 2622 at byte 262100: " followed by the fault.
    std::string expected =
        "bad: record " + std::to_string(c.record) + " at byte " +
        std::to_string(RECORD * (c.record - 1)) + ": " + c.fault;
    // Only the start of the line is compared: for DIGIT in a middle record, the two bytes named
    // come from the next record's text.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    // The verdict is still one full line even when only its start is checked.
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.status, 1);
  }
}

// --- texts back --------------------------------------------------------------

// The text as kobrat reads it: nothing from a 0x1A on, CR LF as LF, and an
// LF after a last line that has none.
std::string folded(const std::string &input) {
  // With no 0x1A, find gives npos and substr keeps the whole input.
  std::string text = input.substr(0, input.find('\x1a'));
  std::string out;
  // Drops a CR only when an LF follows it; a lone CR, even as the last byte, stays in the text.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  // An empty text stays empty. Example: "a\r\nb\x1ac" gives "a\nb\n".
  if (!out.empty() && out.back() != '\n')
    out += '\n';
  return out;
}

// Lines of the lengths where pieces begin and end, with CR LF or LF, lone
// CRs and NULs inside and at the edges of the pieces, now and then a 0x1A
// with bytes after it, and now and then no line end at the end.
std::string random_input(std::mt19937 &rng, std::size_t lines) {
  // Line lengths around the largest text of 2047 and its multiples (4094 = 2 × 2047, 6141 = 3 ×
  // 2047), so lines split into pieces exactly at a boundary, one byte before it and one byte after
  // it.
  static const std::size_t LENGTHS[] = {0,    1,    2,    2045, 2046, 2047,
                                        2048, 2049, 4093, 4094, 4095, 6141};
  std::string input;
  for (std::size_t n = 0; n < lines; ++n) {
    // One line in three is a short one, from 0 to 79 characters; the others take a length from the
    // table.
    std::size_t length = rng() % 3 == 0 ? rng() % 80 : LENGTHS[rng() % 12];
    std::string line(length, 'a');
    for (char &c : line) {
      // Each byte is a CR with a chance of 1 in 64, a NUL with a chance of 1 in 64, and otherwise
      // a letter.
      unsigned roll = rng() % 64;
      c = roll == 0   ? '\r'
          : roll == 1 ? '\0'
                      : static_cast<char>('a' + roll % 26);
    }
    input += line;
    // Line ends: LF with a chance of 4 in 8, CR LF with 3 in 8, and a lone CR with 1 in 8.
    unsigned end = rng() % 8;
    input += end < 4 ? "\n" : end < 7 ? "\r\n" : "\r";
  }
  if (rng() % 2 == 0)
    input.pop_back(); // the last line without its end (or a CR left alone)
  if (rng() % 8 == 0)
    input.insert(rng() % (input.size() + 1), "\x1a"
                                             "after\n");
  return input;
}

TEST(CheckTexts, ComeBackAsKobratReadThem) {
  // A fixed seed, so each round gets the same input on every run and a failure can be repeated.
  std::mt19937 rng(20261211);
  kt::TempDir dir;
  // Group 1 captures the byte count and group 2 the longest record, both checked against the file
  // below.
  const std::regex ok("out: ok, [0-9]+ records?, ([0-9]+) bytes, longest "
                      "([0-9]+)\n");
  for (int round = 0; round < 120; ++round) {
    // Every tenth input is large enough to span many reading blocks.
    std::string input = random_input(rng, round % 10 == 0 ? 400 : 12);
    SCOPED_TRACE("round " + std::to_string(round));
    kt::write_file(dir.path("in"), input);
    ASSERT_EQ(kt::run_kobrat({"in", "out"}, dir.root).status, 1);
    RunResult text = run_check({"--text", "out"}, dir.root);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // EXPECT_TRUE on ==, so a mismatch prints "texts differ" and not the large texts themselves.
    EXPECT_TRUE(text.out == folded(input)) << "texts differ";
    RunResult check = run_check({"out"}, dir.root);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(check.out, m, ok)) << check.out;
    // The verdict's byte count must match the size of the converted file.
    EXPECT_EQ(std::stoull(m[1]), kt::read_file(dir.path("out")).size());
    EXPECT_LE(std::stoul(m[2]), 2053u);
    EXPECT_EQ(check.status, 0);
  }
}

// With CR LF line ends the texts convert to the same records again, byte
// for byte: also a text that ends in a CR, a last line that ends in a lone
// CR, and a last piece of a full 2,047 characters with no line end after it.
TEST(CheckTexts, CrLfLinesConvertToTheSameRecords) {
  // A seed of its own, different from the other test's, so the random inputs differ too.
  std::mt19937 rng(20261212);
  kt::TempDir dir;
  const std::vector<std::string> edges = {
      "abc\r\r\nde\r",
      "\r",
      repeat('f', 2047),
      repeat('g', 2046) + "\r",
      repeat('h', 4094) + "\r\n",
      "x\n\n\r\n" + repeat('i', 2047) + "\n",
  };
  // The first edges.size() rounds take the fixed edge cases, and the 80 rounds after them take
  // random inputs.
  for (int round = 0; round < 80 + static_cast<int>(edges.size()); ++round) {
    std::size_t edge = static_cast<std::size_t>(round);
    std::string input = edge < edges.size()
                            ? edges[edge]
                            : random_input(rng, round % 10 == 0 ? 300 : 12);
    SCOPED_TRACE("round " + std::to_string(round));
    kt::write_file(dir.path("in"), input);
    ASSERT_EQ(kt::run_kobrat({"in", "records"}, dir.root).status, 1);
    // --crlf writes the recovered text with CR LF line ends, which kobrat reads back as the same
    // lines.
    RunResult text = run_check({"--text", "--crlf", "records"}, dir.root);
    ASSERT_EQ(text.status, 0) << text.err;
    kt::write_file(dir.path("text"), text.out);
    // Converting the recovered text must give back the first records exactly, so the round trip
    // loses no byte.
    ASSERT_EQ(kt::run_kobrat({"text", "again"}, dir.root).status, 1);
    EXPECT_TRUE(kt::read_file(dir.path("again")) ==
                kt::read_file(dir.path("records")))
        << "the records differ";
  }
}

// out and err hold the expected standard output and standard error; an empty err means nothing may
// be written to standard error.
struct TextCase {
  const char *what;
  std::string bytes;
  std::string out;
  std::string err; // without the name "f: "
  int status;
};

// In --text mode, records up to a fault are written as text, with full pieces of 2047 characters
// joined into one line; the fault then goes to standard error, and the exit status is 1. In "fault
// after a piece", record 2 starts at byte 2053, after one full record.
TEST(CheckTexts, JoinPiecesAndStopAtAFault) {
  const std::string a = repeat('a', 2047);
  const std::vector<TextCase> cases = {
      {"a piece and an empty record", record(a) + record(""), a + "\n", "", 0},
      {"a piece last", record("x") + record(a), "x\n" + a + "\n", "", 0},
      {"two pieces and a rest", record(a) + record(a) + record("b"),
       a + a + "b\n", "", 0},
      {"fault after a record", record("abc") + "00x9abc\r\n", "abc\n",
       "record 2 at byte 9: length field '00x9' is not four digits", 1},
      {"fault after a piece", record(a) + "0010ab", a + "\n",
       "record 2 at byte 2053: record runs past the end of the file (length "
       "0010, 6 bytes left)",
       1},
      {"fault first", "0009abc\n\r", "",
       "record 1 at byte 0: does not end in CR LF (ends in '\\x0A\\x0D')", 1},
      // Two lines, to a reader of the text, were the record taken as sound.
      {"an LF inside a text", record("abc") + "0009a\nc\r\n", "abc\n",
       "record 2 at byte 9: an LF inside the text, at byte 14", 1},
  };
  kt::TempDir dir;
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.what);
    kt::write_file(dir.path("f"), c.bytes);
    RunResult r = run_check({"--text", "f"}, dir.root);
    EXPECT_TRUE(r.out == c.out) << "texts differ";
    // A nonempty expected message gets the "f: " prefix and a final LF.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "f: " + c.err + "\n");
    EXPECT_EQ(r.status, c.status);
  }
}

// --- the command line --------------------------------------------------------

struct UsageCase {
  std::vector<std::string> args;
  int status;
  std::string out_begins; // the start of standard output
  // Expected to be found anywhere in standard error, not only at its start.
  std::string err_has;    // a part of standard error
};

TEST(CheckCommandLine, HelpVersionAndUsageErrors) {
  const std::string try_help = "Try 'kobrat-check --help'";
  const std::vector<UsageCase> cases = {
      {{"--help"}, 0, "Usage: kobrat-check FILE...\n", ""},
      {{"-h", "f"}, 0, "Usage: kobrat-check FILE...\n", ""},
      {{"--version"}, 0, "kobrat-check " KOBRAT_VERSION "\n", ""},
      {{}, 2, "", "kobrat-check: no file named\n" + try_help},
      {{"--text"}, 2, "", "no file named"},
      {{"--text", "f", "f"}, 2, "", "--text takes one file\n" + try_help},
      {{"--crlf", "f"}, 2, "", "--crlf goes with --text\n" + try_help},
      {{"--bogus", "f"}, 2, "", "'--bogus'"},
      {{"-x", "f"}, 2, "", "'x'"},
      {{"--text=yes", "f"}, 2, "", "'--text'"},
  };
  kt::TempDir dir;
  // The file f exists, so each usage error comes from the options themselves and not from a
  // missing file.
  kt::write_file(dir.path("f"), record("abc"));
  for (const UsageCase &c : cases) {
    std::string shown;
    for (const std::string &a : c.args)
      shown += a + " ";
    SCOPED_TRACE("args: " + shown);
    RunResult r = run_check(c.args, dir.root);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out_begins.size()), c.out_begins);
    // Cases with no expected output require standard output to be empty, not only to begin with
    // "".
    if (c.out_begins.empty()) {
      EXPECT_EQ(r.out, "");
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    // Every usage error, exit status 2, must also point the user to --help.
    if (c.status == 2) {
      EXPECT_NE(r.err.find(try_help), std::string::npos) << r.err;
    }
  }
}

// Checking goes on past a file that cannot be read: the verdicts go to standard output, the
// reasons for unreadable files go to standard error, and such a file raises the exit status to 2,
// above the 1 that a fault gives.
TEST(CheckCommandLine, FilesThatCannotBeReadAreNamedWithTheReason) {
  kt::TempDir dir;
  kt::write_file(dir.path("good"), record("abc"));
  kt::write_file(dir.path("bad"), "00x9abc\r\n");
  std::filesystem::create_directory(dir.path("folder"));

  RunResult r = run_check({"good", "missing", "bad", "folder"}, dir.root);
  EXPECT_EQ(r.out, "good: ok, 1 record, 9 bytes, longest 9\n"
                   "bad: record 1 at byte 0: length field '00x9' is not four "
                   "digits\n");
  EXPECT_EQ(r.err, "kobrat-check: missing: No such file or directory\n"
                   "kobrat-check: folder: Is a directory\n");
  EXPECT_EQ(r.status, 2);

  // With only readable files, a fault alone gives status 1.
  r = run_check({"good", "bad"}, dir.root);
  EXPECT_EQ(r.status, 1);

  r = run_check({"--text", "missing"}, dir.root);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kobrat-check: missing: No such file or directory\n");
  EXPECT_EQ(r.status, 2);
}

// A name's control characters are shown escaped, as kobrat shows them: a
// verdict stays one line, and a name cannot act on the terminal.
TEST(CheckCommandLine, NamesAreShownWithTheirControlCharactersEscaped) {
  kt::TempDir dir;
  kt::write_file(dir.path("a\x1b[31mred"), record("abc"));
  kt::write_file(dir.path("new\nline"), "00x9abc\r\n");
  // The literal is split after "\xc2\x9b" so that the hex escape does not take in the following
  // digits "31".
  RunResult r = run_check({"a\x1b[31mred", "new\nline", "gone\x1b[2J",
                           "c1\xc2\x9b"
                           "31m"},
                          dir.root);
  EXPECT_EQ(r.out, "a\\033[31mred: ok, 1 record, 9 bytes, longest 9\n"
                   "new\\nline: record 1 at byte 0: length field '00x9' is "
                   "not four digits\n");
  // Bytes 0xC2 0x9B are shown in octal as \302\233, in the same way that ESC is shown as \033.
  EXPECT_EQ(r.err, "kobrat-check: gone\\033[2J: No such file or directory\n"
                   "kobrat-check: c1\\302\\23331m: No such file or "
                   "directory\n");
  EXPECT_EQ(r.status, 2);
}

// A verdict, a text or a help that cannot be written is a failure of the
// run, named with its reason: standard output full, or closed (`>&-`). An
// output that has nothing to write to it is no failure.
TEST(CheckCommandLine, OutputThatCannotBeWrittenIsAFailure) {
  kt::TempDir dir;
  kt::write_file(dir.path("f"), record("abc"));
  // An empty file in --text mode writes nothing, so it cannot hit the failed output.
  kt::write_file(dir.path("empty"), "");
  const struct {
    const char *what;
    kt::ChildStream out;
    const char *reason;
  } outputs[] = {{"full", kt::write_to("/dev/full"), "No space left on device"},
                 {"closed", kt::closed(), "Bad file descriptor"}};
  const struct {
    std::vector<std::string> args;
    bool writes;
  } runs[] = {{{"f"}, true},
              {{"--text", "f"}, true},
              {{"--help"}, true},
              {{"--version"}, true},
              {{"--text", "empty"}, false}};
  // Every run is tried against both broken outputs: 2 × 5 = 10 child processes.
  for (const auto &output : outputs)
    for (const auto &run : runs) {
      SCOPED_TRACE(std::string(output.what) + " " + run.args[0]);
      kt::Child child;
      child.argv = {CHECK_BINARY};
      child.argv.insert(child.argv.end(), run.args.begin(), run.args.end());
      child.cwd = dir.root;
      // Standard input is /dev/null, and standard error goes to a file whose text is checked after
      // the run.
      child.streams[0] = kt::read_from("/dev/null");
      child.streams[1] = output.out;
      child.streams[2] = kt::write_to(dir.path("err"));
      pid_t pid = kt::start_child(child);
      ASSERT_GT(pid, 0);
      // A run that has to write output ends with status 2; a run with nothing to write ends with
      // 0.
      EXPECT_EQ(kt::wait_child(pid, std::chrono::seconds(60)),
                run.writes ? 2 : 0);
      EXPECT_EQ(kt::read_file(dir.path("err")),
                run.writes ? "kobrat-check: standard output: " +
                                 std::string(output.reason) + "\n"
                           : "");
    }
}

} // namespace
