// The parts of kobrat that talk to a terminal, through the real binary on
// a pseudo-terminal: the file-selection dialog, the question about an
// existing output file, the Enter wait between open attempts, and Ctrl-C
// at each of those moments and during a conversion. After every run the
// terminal must be in the mode it was in before, with nothing typed left
// unread.
#include "harness.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using kt::milliseconds;

const char TITLE[] = "Output File Selection";
const char PROMPT[] = "File name: ";
const char ALL_FILES_ACTIVE[] =
    "Files of type:  * All Files (*.*)    Data Files (*.OUT)";
const char DATA_FILES_ACTIVE[] =
    "Files of type:    All Files (*.*)  * Data Files (*.OUT)";
const char QUESTION_END[] = "Enter a Y, Q, or A ";
const char ENTER_WAIT[] = "hit return to choose new output file";

const char INPUT[] = "alpha\nbeta\r\n\ngamma";
const std::string RECORDS = kt::record("alpha") + kt::record("beta") +
                            kt::record("") + kt::record("gamma");
const std::string OLD_CONTENT = kt::record("kept from before");

using kt::reading_raw_key;

using kt::count_of;
using kt::folder_listing;

// A screen of `width` columns as xterm draws it: text wraps at the right
// edge (the cursor waits there until the next character), and the cursor
// moves and the line is edited by the control sequences a line editor
// sends for xterm.
struct XtermScreen {
  std::vector<std::string> lines;
  std::size_t width;
  std::size_t row = 0, column = 0;
  bool wrap_pending = false;

  // The line at the cursor, as wide as the screen.
  std::string &line() {
    while (lines.size() <= row)
      lines.emplace_back();
    std::string &l = lines[row];
    if (l.size() < width)
      l.resize(width, ' ');
    return l;
  }

  // A control sequence "ESC [ params final".
  void control(const std::string &params, char final_byte) {
    if (!params.empty() && params[0] == '?')
      return; // a mode switched
    std::size_t n = params.empty() ? 1 : std::stoul(params);
    wrap_pending = false;
    switch (final_byte) {
    case 'A':
      row -= std::min(row, n);
      break;
    case 'B':
      row += n;
      break;
    case 'C':
      column = std::min(width - 1, column + n);
      break;
    case 'D':
      column -= std::min(column, n);
      break;
    case 'K':
      line().replace(column, width - column, width - column, ' ');
      break;
    case 'P':
      line().erase(column, std::min(n, width - column)).resize(width, ' ');
      break;
    case '@':
      line().insert(column, std::min(n, width - column), ' ').resize(width);
      break;
    default: // colours and the like
      break;
    }
  }

  // A printable character at the cursor.
  void put(char c) {
    if (wrap_pending) {
      ++row;
      column = 0;
      wrap_pending = false;
    }
    line()[column] = c;
    if (column + 1 < width)
      ++column;
    else
      wrap_pending = true;
  }

  // A byte other than an escape: a cursor move or a character.
  void byte(unsigned char c) {
    if (c == '\r' || c == '\n' || c == '\b')
      wrap_pending = false;
    if (c == '\r')
      column = 0;
    else if (c == '\n')
      ++row;
    else if (c == '\b')
      column -= column > 0 ? 1 : 0;
    else if (c >= 0x20)
      put(static_cast<char>(c));
  }

  // Takes the escape at `i` in `bytes`; returns the index of its last byte.
  std::size_t escape(const std::string &bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[')
      return i + 1; // a two-byte escape (the keypad)
    std::size_t end = i + 2;
    while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e))
      ++end;
    control(bytes.substr(i + 2, end - i - 2),
            end < bytes.size() ? bytes[end] : '\0');
    return end;
  }
};

// The lines a terminal of `width` columns shows after `bytes`. `before` is
// what the screen showed until then (each line no wider than `width`), its
// cursor at the end of the last line.
std::vector<std::string> xterm_lines(std::vector<std::string> before,
                                     const std::string &bytes,
                                     std::size_t width) {
  XtermScreen screen{std::move(before), width};
  if (screen.lines.empty())
    screen.lines.emplace_back();
  screen.row = screen.lines.size() - 1;
  screen.column = screen.lines.back().size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b')
      i = screen.escape(bytes, i);
    else
      screen.byte(static_cast<unsigned char>(bytes[i]));
  }
  for (std::string &l : screen.lines)
    l.erase(l.find_last_not_of(' ') + 1);
  return screen.lines;
}

class TtyTest : public ::testing::Test {
protected:
  void SetUp() override { kt::write_file(dir.path("in.txt"), INPUT); }

  kt::PtyOptions in_dir() const {
    kt::PtyOptions options;
    options.cwd = dir.root;
    return options;
  }

  // The end of every run: the status, then the terminal as it was found,
  // with no part of a key left for whoever reads the terminal next.
  void expect_end(kt::Pty &pty, int status) {
    EXPECT_EQ(pty.wait_exit(), status) << "the screen shows:\n"
                                       << kt::printable(pty.screen());
    EXPECT_EQ(pty.mode_change(), "");
    EXPECT_EQ(kt::printable(pty.unread_input()), "");
  }

  // The question about kept.out, answered Y: kept.out gets the records,
  // kept.txt stays as it was.
  void overwrite_kept(kt::Pty &pty) {
    ASSERT_TRUE(pty.expect("kept.out aleady exists"));
    ASSERT_TRUE(
        pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
    pty.send("y");
    expect_end(pty, 1);
    EXPECT_EQ(kt::read_file(dir.path("kept.out")), RECORDS);
    EXPECT_EQ(kt::read_file(dir.path("kept.txt")), OLD_CONTENT);
  }

  // Types a name into the dialog once it asks for one.
  bool choose(kt::Pty &pty, const std::string &name) {
    if (!pty.expect(PROMPT))
      return false;
    pty.send(name + "\r");
    return true;
  }

  kt::TempDir dir;
};

// --- the dialog ---------------------------------------------------------

TEST_F(TtyTest, TypedNameReceivesTheRecords) {
  std::filesystem::create_directory(dir.path("sub"));
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(choose(pty, "sub/out.txt"));
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("sub/out.txt")), RECORDS);
  EXPECT_EQ(count_of(pty.screen(), TITLE), 1);
}

TEST_F(TtyTest, CtrlTMovesTheMarkAndCompletionFollowsTheFilter) {
  kt::write_file(dir.path("kept.out"), OLD_CONTENT);
  kt::write_file(dir.path("kept.txt"), OLD_CONTENT);
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(pty.expect(ALL_FILES_ACTIVE));
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("\x14");
  ASSERT_TRUE(pty.expect(DATA_FILES_ACTIVE));
  pty.send("\x14");
  ASSERT_TRUE(pty.expect(ALL_FILES_ACTIVE));
  pty.send("\x14");
  ASSERT_TRUE(pty.expect(DATA_FILES_ACTIVE));
  // Of kept.out and kept.txt only the first matches *.OUT (case aside), so
  // Tab completes the name to it; Enter then takes exactly that file.
  pty.send("kep\t");
  ASSERT_TRUE(pty.expect("kept.out"));
  pty.send("\r");
  ASSERT_NO_FATAL_FAILURE(overwrite_kept(pty));
  EXPECT_EQ(folder_listing(dir.root),
            (std::vector<std::string>{"in.txt", "kept.out", "kept.txt"}));
}

struct EmptyAnswerCase {
  const char *name;
  const char *key;
  int titles; // how often the whole dialog was shown in all
};

void PrintTo(const EmptyAnswerCase &c, std::ostream *os) { *os << c.name; }

class EmptyAnswerTest : public TtyTest,
                        public ::testing::WithParamInterface<EmptyAnswerCase> {
};

// Ctrl-D on the empty line cancels: the dialog is shown again from the
// top. An empty line only asks for the name again.
TEST_P(EmptyAnswerTest, DialogAsksAgain) {
  const EmptyAnswerCase &c = GetParam();
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send(c.key);
  ASSERT_TRUE(choose(pty, "out.txt")); // at the second prompt
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
  EXPECT_EQ(count_of(pty.screen(), TITLE), c.titles);
  EXPECT_EQ(count_of(pty.screen(), PROMPT), 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, EmptyAnswerTest,
                         ::testing::Values(EmptyAnswerCase{"CtrlD", "\x04", 2},
                                           EmptyAnswerCase{"Enter", "\r", 1}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

struct CompletionCase {
  const char *name;
  const char *folder; // a folder in the working folder
  const char *typed;  // the start of its name, then Tab
};

void PrintTo(const CompletionCase &c, std::ostream *os) { *os << c.name; }

class CompletionTest : public TtyTest,
                       public ::testing::WithParamInterface<CompletionCase> {};

// The whole line is one name: Tab completes a folder whose name holds a
// space, "=", quotes, "&", ";" or begins with "-", from a start that holds
// them too, and the completed name stands in the line as it is, neither
// quoted nor escaped; Enter then takes a file in that folder.
TEST_P(CompletionTest, TabCompletesTheWholeLine) {
  const CompletionCase &c = GetParam();
  std::filesystem::create_directory(dir.path(c.folder));
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send(std::string(c.typed) + "\t");
  ASSERT_TRUE(pty.expect(std::string(c.folder) + "/"));
  pty.send("out.txt\r");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path(std::string(c.folder) + "/out.txt")),
            RECORDS);
  EXPECT_EQ(count_of(pty.screen(), "\a"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CompletionTest,
    ::testing::Values(CompletionCase{"Space", "sub dir", "sub d"},
                      CompletionCase{"Equals", "k=v", "k="},
                      CompletionCase{"Quotes", "it's \"q\"", "it's \""},
                      CompletionCase{"AmpersandSemicolon", "a&b;c", "a&b;"},
                      CompletionCase{"LeadingDash", "-dash", "-d"},
                      CompletionCase{"Backslash", "back\\slash", "back\\"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the line: home folders, folders, long names, the bell, settings ------

TEST_F(TtyTest, TildeNamesAFileInTheHomeFolder) {
  kt::TempDir home;
  kt::PtyOptions options = in_dir();
  options.env = {"HOME=" + home.root};
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(choose(pty, "~/x.out"));
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(home.path("x.out")), RECORDS);
  EXPECT_EQ(count_of(pty.screen(), "error opening"), 0);
  EXPECT_FALSE(kt::file_exists(dir.path("~")));
}

// "~user" is that user's home folder, and "~" without $HOME the home folder
// in the password file's entry of the user running kobrat: a folder, which
// opens in the prompt.
TEST_F(TtyTest, TildeUserIsThatUsersHomeFolder) {
  const passwd *me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  std::string home = me->pw_dir;
  if (!std::filesystem::is_directory(home) || home == "/")
    GTEST_SKIP() << "the home folder " << home << " is not a folder of its own";
  const struct {
    std::string typed;
    std::vector<std::string> env;
  } cases[] = {{std::string("~") + me->pw_name, {}}, {"~", {"HOME="}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    kt::PtyOptions options = in_dir();
    options.env = c.env;
    kt::Pty pty({"in.txt", "-"}, options);
    ASSERT_TRUE(choose(pty, c.typed));
    ASSERT_TRUE(pty.expect(std::string(PROMPT) + home + "/"));
    pty.send("\x15out.txt\r");
    expect_end(pty, 1);
    EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
    std::filesystem::remove(dir.path("out.txt"));
  }
}

// A folder's name opens the folder, as a file dialog does: the prompt comes
// back holding its path, and neither an attempt nor a question is spent.
TEST_F(TtyTest, FolderOpensInThePrompt) {
  std::filesystem::create_directory(dir.path("sub"));
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(choose(pty, "sub"));
  ASSERT_TRUE(pty.expect(std::string(PROMPT) + "sub/"));
  pty.send("out.txt\r");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("sub/out.txt")), RECORDS);
  EXPECT_EQ(count_of(pty.screen(), "aleady exists"), 0);
  EXPECT_EQ(count_of(pty.screen(), "error opening"), 0);
  EXPECT_EQ(count_of(pty.screen(), TITLE), 1);
}

// The dialog takes any path the system takes: one of 310 characters, in
// folders of 100 each.
TEST_F(TtyTest, LongPathIsTaken) {
  const std::string folders = std::string(100, 'd') + "/" +
                              std::string(100, 'e') + "/" +
                              std::string(100, 'f');
  std::filesystem::create_directories(dir.path(folders));
  const std::string name = folders + "/out.txt";
  ASSERT_EQ(name.size(), 310u);
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(choose(pty, name));
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path(name)), RECORDS);
  EXPECT_EQ(count_of(pty.screen(), "too long"), 0);
}

// A name longer than a path may be (PATH_MAX with its terminating NUL)
// stays in the prompt, to be shortened there.
TEST_F(TtyTest, TooLongNameStaysToBeEdited) {
  kt::Pty pty({"in.txt", "-"}, in_dir());
  std::string name = "out.txt";
  name.append(PATH_MAX - name.size(), 'n');
  ASSERT_TRUE(choose(pty, name));
  ASSERT_TRUE(pty.expect("The name is too long (at most " +
                         std::to_string(PATH_MAX - 1) + " characters)."));
  // Shown again (scrolled sideways on this terminal).
  ASSERT_TRUE(pty.expect(std::string(100, 'n')));
  // To its start, past "out.txt", and the rest cut away.
  std::string keys = "\x01";
  keys.append(7, '\x06');
  pty.send(keys + "\x0b\r");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
}

// A paste that ends in a line end (bracketed, as a terminal pastes for a
// line editor that asks for it) gives the name without it.
TEST_F(TtyTest, PastedLineEndIsNotPartOfTheName) {
  for (const char *end : {"\r", "\n", "\r\n"}) {
    SCOPED_TRACE(kt::printable(end));
    kt::TempDir folder;
    kt::write_file(folder.path("in.txt"), INPUT);
    kt::PtyOptions options = kt::in_folder(folder.root);
    options.env = {"TERM=xterm"};
    kt::Pty pty({"in.txt", "-"}, options);
    ASSERT_TRUE(pty.expect(PROMPT));
    pty.send(std::string("\x1b[200~pasted.out") + end + "\x1b[201~");
    ASSERT_TRUE(pty.expect("pasted.out"));
    pty.send("\r");
    expect_end(pty, 1);
    EXPECT_EQ(folder_listing(folder.root),
              (std::vector<std::string>{"in.txt", "pasted.out"}));
    EXPECT_EQ(kt::read_file(folder.path("pasted.out")), RECORDS);
  }
}

// A name that holds a control character, such as the line end inside a
// paste of two lines, is refused with a message and stays to be edited.
TEST_F(TtyTest, NameWithAControlCharacterStaysToBeEdited) {
  kt::PtyOptions options = in_dir();
  options.env = {"TERM=xterm"};
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("\x1b[200~one.out\rtwo.out\r\x1b[201~");
  ASSERT_TRUE(pty.expect("two.out"));
  pty.send("\r");
  ASSERT_TRUE(pty.expect(
      "The name may not hold control characters (one.out\\rtwo.out)."));
  // Shown again as it was, the line end as ^M.
  ASSERT_TRUE(pty.expect(std::string(PROMPT) + "one.out^Mtwo.out"));
  pty.send("\x15three.out\r");
  expect_end(pty, 1);
  EXPECT_EQ(folder_listing(dir.root),
            (std::vector<std::string>{"in.txt", "three.out"}));
  EXPECT_EQ(count_of(pty.screen(), TITLE), 1);
}

// A window made narrower reaches the line editor: a name that now wraps
// is edited where it is drawn. Ctrl-A, X puts the X after the prompt, at
// the start of the name, as it puts it in the name.
TEST_F(TtyTest, NarrowedWindowIsDrawnForItsWidth) {
  kt::PtyOptions options = in_dir();
  options.env = {"TERM=xterm"};
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.take_screen();
  std::size_t narrowed = pty.screen().size();
  pty.resize(50, 40);
  const std::string name(60, 'a');
  pty.send(name);
  ASSERT_TRUE(pty.expect(name.substr(30)));
  pty.send("\x01X");
  ASSERT_TRUE(pty.expect("X"));
  pty.take_screen();
  std::vector<std::string> lines =
      xterm_lines({PROMPT}, pty.screen().substr(narrowed), 40);
  std::string shown;
  for (const std::string &l : lines)
    shown += "|" + l + "|\n";
  ASSERT_EQ(lines.size(), 2u) << shown;
  EXPECT_EQ(lines[0], std::string(PROMPT) + "X" + std::string(28, 'a'))
      << shown;
  EXPECT_EQ(lines[1], std::string(32, 'a')) << shown;
  pty.send("\r");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("X" + name)), RECORDS);
}

// A completion that finds nothing rings the bell: on the terminal, not in
// the file that standard error goes to.
TEST_F(TtyTest, BellRingsOnTheTerminal) {
  kt::TempDir io;
  kt::PtyOptions options = in_dir();
  options.stderr_path = io.path("stderr");
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("zzz\t");
  ASSERT_TRUE(pty.expect("\a"));
  pty.send("\x15out.txt\r");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(io.path("stderr")).find('\a'), std::string::npos);
}

// With the user's settings in vi mode, the dialog's keys work in its
// insertion and command modes alike.
TEST_F(TtyTest, DialogKeysWorkInViMode) {
  kt::write_file(dir.path("kept.out"), OLD_CONTENT);
  kt::write_file(dir.path("kept.txt"), OLD_CONTENT);
  kt::TempDir settings;
  kt::write_file(settings.path("inputrc"),
                 "set editing-mode vi\nset keyseq-timeout 20\n");
  kt::PtyOptions options = in_dir();
  options.env = {"INPUTRC=" + settings.path("inputrc")};
  kt::Pty pty({"in.txt", "-"}, options);
  // Escape switches to command mode once no more keys follow it.
  auto escape = [&] {
    pty.send("\x1b");
    std::this_thread::sleep_for(milliseconds(150));
  };
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("\x14"); // in insertion mode
  ASSERT_TRUE(pty.expect(DATA_FILES_ACTIVE));
  escape();
  pty.send("\x14"); // in command mode
  ASSERT_TRUE(pty.expect(ALL_FILES_ACTIVE));
  pty.send("\x04"); // Ctrl-D on the empty line, in command mode
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("\x04"); // and in insertion mode
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("\x14");
  ASSERT_TRUE(pty.expect(DATA_FILES_ACTIVE));
  pty.send("kep\t");
  ASSERT_TRUE(pty.expect("kept.out"));
  escape();
  pty.send("\r"); // Enter in command mode
  ASSERT_NO_FATAL_FAILURE(overwrite_kept(pty));
  EXPECT_EQ(count_of(pty.screen(), TITLE), 3);
}

// A name that holds control characters shows in the question with them
// escaped: here the home folder's name holds an escape sequence.
TEST_F(TtyTest, QuestionShowsControlCharactersEscaped) {
  const std::string home = dir.path("h\x1b[31m");
  std::filesystem::create_directory(home);
  kt::write_file(home + "/kept.out", OLD_CONTENT);
  kt::PtyOptions options = in_dir();
  options.env = {"HOME=" + home};
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(choose(pty, "~/kept.out"));
  ASSERT_TRUE(pty.expect(dir.root + "/h\\033[31m/kept.out aleady exists"));
  ASSERT_TRUE(
      pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
  pty.send("y");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(home + "/kept.out"), RECORDS);
  EXPECT_EQ(pty.screen().find("\x1b[31m"), std::string::npos)
      << kt::printable(pty.screen());
}

// --- a failed open: the Enter wait, and the second dialog ----------------

struct RetryCase {
  const char *name;
  bool make_folder; // whether the missing folder exists by the second try
  int status;
};

void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class RetryTest : public TtyTest,
                  public ::testing::WithParamInterface<RetryCase> {};

// The first name is in a folder that does not exist. After Enter the second
// dialog starts from that name, so Enter alone tries it again.
TEST_P(RetryTest, SecondDialogStartsFromTheFailedName) {
  const RetryCase &c = GetParam();
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(choose(pty, "sub/out.txt"));
  ASSERT_TRUE(pty.expect("error opening output file sub/out.txt"));
  ASSERT_TRUE(pty.expect("reason: No such file or directory"));
  ASSERT_TRUE(pty.expect(ENTER_WAIT));
  // The second dialog waits for Enter.
  EXPECT_FALSE(pty.appears(TITLE, milliseconds(200)));
  if (c.make_folder)
    std::filesystem::create_directory(dir.path("sub"));
  pty.send("\r");
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(pty.expect(std::string(PROMPT) + "sub/out.txt"));
  pty.send("\r");
  if (!c.make_folder) {
    EXPECT_TRUE(pty.expect("reason: No such file or directory"));
    EXPECT_TRUE(pty.expect("error opening output file sub/out.txt"));
  }
  expect_end(pty, c.status);
  if (c.make_folder)
    EXPECT_EQ(kt::read_file(dir.path("sub/out.txt")), RECORDS);
  else
    EXPECT_FALSE(kt::file_exists(dir.path("sub")));
  EXPECT_EQ(count_of(pty.screen(), ENTER_WAIT), 1);
}

INSTANTIATE_TEST_SUITE_P(Attempts, RetryTest,
                         ::testing::Values(RetryCase{"SecondSucceeds", true, 1},
                                           RetryCase{"BothFail", false, 4}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

struct PipedInputCase {
  const char *name;
  const char *output;    // the output name given
  const char *first_key; // typed into a first dialog; none without one
};

void PrintTo(const PipedInputCase &c, std::ostream *os) { *os << c.name; }

class PipedInputTest : public TtyTest,
                       public ::testing::WithParamInterface<PipedInputCase> {};

// The input is standard input, a pipe (`seq 1 100000 | kobrat /dev/stdin
// ...`). The Enter wait after a failed attempt reads its Enter from the
// terminal and leaves the pipe's bytes alone: every line of the input
// becomes a record.
TEST_P(PipedInputTest, EnterWaitLeavesTheInputWhole) {
  const PipedInputCase &c = GetParam();
  std::string lines, records;
  for (int i = 1; i <= 100000; ++i) {
    lines += std::to_string(i) + "\n";
    records += kt::record(std::to_string(i));
  }
  std::string fifo = dir.path("stdin.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Standard input is opened as the program starts: the feed is there
  // before it.
  kt::FifoFeed feed;
  feed.path = fifo;
  feed.bytes = lines;
  kt::FifoFeeder feeder(feed);
  kt::PtyOptions options = in_dir();
  options.stdin_path = fifo;
  kt::Pty pty({"/dev/stdin", c.output}, options);
  if (c.first_key != nullptr) {
    ASSERT_TRUE(choose(pty, c.first_key));
  }
  ASSERT_TRUE(pty.expect("error opening output file sub/out.txt"));
  ASSERT_TRUE(pty.expect(ENTER_WAIT));
  // The wait waits for Enter.
  EXPECT_FALSE(pty.appears(TITLE, milliseconds(200)));
  pty.send("\r");
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(choose(pty, "\x15out.txt"));
  EXPECT_EQ(pty.wait_exit(), 1) << kt::printable(pty.screen());
  EXPECT_EQ(pty.mode_change(), "");
  std::string written = kt::read_file(dir.path("out.txt"));
  EXPECT_TRUE(written == records)
      << written.size() << " bytes of the " << records.size()
      << " expected, beginning " << kt::printable(written.substr(0, 40));
  EXPECT_EQ(feeder.wait(), kt::FeedEnd::ALL_WRITTEN);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PipedInputTest,
    ::testing::Values(PipedInputCase{"NamedOutput", "sub/out.txt", nullptr},
                      PipedInputCase{"ChosenInTheDialog", "-", "sub/out.txt"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the existing-file question -----------------------------------------

using kt::Outcome;

struct KeyCase {
  const char *name;
  const char *keys; // what the key sends
  int status;
  Outcome outcome;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class QuestionKeyTest : public TtyTest,
                        public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QuestionKeyTest, KeyDecides) {
  const KeyCase &c = GetParam();
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::Pty pty({"in.txt", "-"}, in_dir());
  ASSERT_TRUE(choose(pty, "out.txt"));
  ASSERT_TRUE(pty.expect("out.txt aleady exists"));
  ASSERT_TRUE(pty.expect(QUESTION_END));
  ASSERT_TRUE(
      pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
  pty.send(c.keys);
  expect_end(pty, c.status);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")),
            kt::content_after(c.outcome, OLD_CONTENT, RECORDS));
  // The question shows once: standard error is the terminal.
  EXPECT_EQ(count_of(pty.screen(), "aleady exists"), 1);
  // The key is read without echo, and nothing of a longer key shows later.
  std::string after = pty.screen().substr(pty.screen().rfind(QUESTION_END) +
                                          std::strlen(QUESTION_END));
  EXPECT_EQ(after.find_first_not_of("\r\n"), std::string::npos)
      << kt::printable(after);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuestionKeyTest,
    ::testing::Values(KeyCase{"Y", "Y", 1, Outcome::OVERWRITTEN},
                      KeyCase{"y", "y", 1, Outcome::OVERWRITTEN},
                      KeyCase{"O", "O", 1, Outcome::OVERWRITTEN},
                      KeyCase{"o", "o", 1, Outcome::OVERWRITTEN},
                      KeyCase{"A", "A", 1, Outcome::APPENDED},
                      KeyCase{"a", "a", 1, Outcome::APPENDED},
                      KeyCase{"N", "N", 4, Outcome::UNTOUCHED},
                      KeyCase{"n", "n", 4, Outcome::UNTOUCHED},
                      KeyCase{"Q", "Q", 4, Outcome::UNTOUCHED},
                      KeyCase{"q", "q", 4, Outcome::UNTOUCHED},
                      KeyCase{"Enter", "\r", 1, Outcome::OVERWRITTEN},
                      KeyCase{"Escape", "\x1b", 1, Outcome::OVERWRITTEN},
                      KeyCase{"ArrowUp", "\x1b[A", 1, Outcome::OVERWRITTEN},
                      KeyCase{"CtrlD", "\x04", 1, Outcome::OVERWRITTEN},
                      KeyCase{"CtrlC", "\x03", 2, Outcome::UNTOUCHED}),
    [](const auto &info) { return std::string(info.param.name); });

// Keys typed before the question shows (a second Enter after the name, a
// key typed ahead) are dropped: only a key pressed once it shows answers
// it. Here that is A, which appends.
TEST_F(TtyTest, KeysTypedAheadDoNotAnswerTheQuestion) {
  // A key sent with the name's Enter, or a moment after the question
  // shows, as a second Enter pressed by hand comes.
  const struct {
    const char *ahead;
    bool after_the_question;
  } cases[] = {{"\r", false}, {"q", false}, {"y", false},
               {"\r", true},  {"q", true},  {"y", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(kt::printable(c.ahead) +
                 (c.after_the_question ? " after the question" : ""));
    kt::write_file(dir.path("out.txt"), OLD_CONTENT);
    kt::Pty pty({"in.txt", "-"}, in_dir());
    ASSERT_TRUE(pty.expect(PROMPT));
    if (c.after_the_question) {
      pty.send("out.txt\r");
      ASSERT_TRUE(pty.expect(QUESTION_END));
      std::this_thread::sleep_for(milliseconds(30));
      pty.send(c.ahead);
    } else {
      pty.send(std::string("out.txt\r") + c.ahead);
      ASSERT_TRUE(pty.expect(QUESTION_END));
    }
    ASSERT_TRUE(
        pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
    EXPECT_FALSE(pty.ended());
    pty.send("a");
    expect_end(pty, 1);
    EXPECT_EQ(kt::read_file(dir.path("out.txt")), OLD_CONTENT + RECORDS);
  }
}

// The arrow key answers a question about a file that another process
// holds locked: the overwrite fails, and the Enter wait, then the second
// dialog, read the terminal. The rest of the arrow's sequence must not
// reach them; nor is the Enter taken from standard input (a file that
// holds a line end).
TEST_F(TtyTest, RestOfAnArrowKeyDoesNotReachTheNextDialog) {
  kt::write_file(dir.path("held.txt"), OLD_CONTENT);
  int held = open(dir.path("held.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  ASSERT_EQ(flock(held, LOCK_EX), 0) << std::strerror(errno);
  kt::TempDir io;
  kt::write_file(io.path("stdin"), "\n");
  kt::PtyOptions options = in_dir();
  options.stdin_path = io.path("stdin");
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(choose(pty, "held.txt"));
  ASSERT_TRUE(pty.expect(QUESTION_END));
  ASSERT_TRUE(
      pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
  pty.send("\x1b[A");
  ASSERT_TRUE(pty.expect("error opening output file held.txt"));
  ASSERT_TRUE(pty.expect(ENTER_WAIT));
  EXPECT_FALSE(pty.appears(TITLE, milliseconds(200)));
  pty.send("\r");
  ASSERT_TRUE(pty.expect(std::string(PROMPT) + "held.txt"));
  // Ctrl-U empties the line; a leaked "[A" would have been read before it.
  pty.send("\x15out.txt\r");
  expect_end(pty, 1);
  close(held);
  std::size_t second_prompt =
      pty.screen().rfind(std::string(PROMPT) + "held.txt");
  EXPECT_EQ(pty.screen().find("[A", second_prompt), std::string::npos)
      << kt::printable(pty.screen().substr(second_prompt));
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
  EXPECT_EQ(kt::read_file(dir.path("held.txt")), OLD_CONTENT);
}

// With all three standard streams on files, the dialog is still drawn on
// the terminal and the question's key still comes from it: the "q" on
// standard input is never read as the answer. The question goes to the
// standard error file, and shows on the terminal too.
TEST_F(TtyTest, DialogAndKeyUseTheTerminalWhenStreamsAreFiles) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::TempDir io;
  kt::write_file(io.path("stdin"), "q");
  kt::PtyOptions options = in_dir();
  options.stdin_path = io.path("stdin");
  options.stdout_path = io.path("stdout");
  options.stderr_path = io.path("stderr");
  kt::Pty pty({"in.txt", "-"}, options);
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(pty.expect(ALL_FILES_ACTIVE));
  ASSERT_TRUE(choose(pty, "out.txt"));
  ASSERT_TRUE(
      pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
  pty.send("y");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), RECORDS);
  std::string err = kt::read_file(io.path("stderr"));
  EXPECT_NE(err.find("out.txt aleady exists\n"), std::string::npos) << err;
  EXPECT_NE(err.find(QUESTION_END), std::string::npos) << err;
  EXPECT_EQ(count_of(pty.screen(), "out.txt aleady exists\r\n"), 1);
  EXPECT_EQ(count_of(pty.screen(), QUESTION_END), 1);
  EXPECT_NE(kt::read_file(io.path("stdout")).find("Processing input"),
            std::string::npos);
}

// --- Ctrl-C -------------------------------------------------------------

struct Step {
  const char *shown; // wait for this on the screen
  const char *keys;  // then type this
};

struct InterruptCase {
  const char *name;
  std::vector<Step> steps; // the last one types Ctrl-C
};

void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }

class InterruptTest : public TtyTest,
                      public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, EndsWithStatus2AndCreatesNothing) {
  kt::Pty pty({"in.txt", "-"}, in_dir());
  for (const Step &step : GetParam().steps) {
    ASSERT_TRUE(pty.expect(step.shown));
    pty.send(step.keys);
  }
  expect_end(pty, 2);
  EXPECT_EQ(folder_listing(dir.root), std::vector<std::string>{"in.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, InterruptTest,
    ::testing::Values(
        InterruptCase{"EmptyDialog", {{PROMPT, "\x03"}}},
        InterruptCase{"HalfTypedName", {{PROMPT, "half"}, {"half", "\x03"}}},
        InterruptCase{"EnterWait",
                      {{PROMPT, "sub/out.txt\r"}, {ENTER_WAIT, "\x03"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Where the interrupt is ignored as kobrat starts (a script's background
// job: `trap "" INT`), it stays ignored: Ctrl-C in the dialog and at the
// question does nothing, and a SIGINT during a conversion does not end it.
class IgnoredInterruptTest : public TtyTest {
protected:
  void SetUp() override {
    TtyTest::SetUp();
    script = scripts.path("ignoring-interrupt");
    kt::write_file(script, "#!/bin/sh\ntrap '' INT\nexec " +
                               std::string(kt::kobrat_binary()) + " \"$@\"\n");
    chmod(script.c_str(), 0755);
  }

  kt::TempDir scripts;
  std::string script;
};

TEST_F(IgnoredInterruptTest, CtrlCDoesNothingInTheDialogAndAtTheQuestion) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  const std::string under_test = kt::kobrat_binary();
  setenv("KOBRAT_UNDER_TEST", script.c_str(), 1);
  kt::Pty pty({"in.txt", "-"}, in_dir());
  setenv("KOBRAT_UNDER_TEST", under_test.c_str(), 1);
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("\x03");
  pty.send("out.txt\r");
  ASSERT_TRUE(pty.expect(QUESTION_END));
  ASSERT_TRUE(
      pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
  pty.send("\x03");
  // Read, and the moment past in which the rest of a longer key would be
  // dropped with it.
  ASSERT_TRUE(
      pty.wait_until([&] { return pty.waiting_for_keys(); }, "Ctrl-C is read"));
  std::this_thread::sleep_for(milliseconds(100));
  pty.send("a");
  expect_end(pty, 1);
  EXPECT_EQ(kt::read_file(dir.path("out.txt")), OLD_CONTENT + RECORDS);
}

TEST_F(IgnoredInterruptTest, SigintDoesNotEndAConversion) {
  std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::string lines, records;
  for (int i = 0; i < 8000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    records += kt::record("line " + std::to_string(i));
  }
  kt::TempDir io;
  kt::Child child;
  child.argv = {script, "slow.fifo", "out.txt"};
  child.cwd = dir.root;
  child.streams[0] = kt::read_from("/dev/null");
  child.streams[1] = kt::write_to(io.path("stdout"));
  child.streams[2] = kt::write_to(io.path("stderr"));
  pid_t pid = kt::start_child(child);
  ASSERT_GT(pid, 0);
  kt::FifoFeed feed;
  feed.path = fifo;
  feed.bytes = lines;
  feed.hold_open = true;
  kt::FifoFeeder feeder(feed);
  // The conversion waits for more input, its first block written.
  std::string out = dir.path("out.txt");
  auto waiting = [&] {
    struct stat st;
    return feeder.all_written() && stat(out.c_str(), &st) == 0 &&
           st.st_size > 0;
  };
  for (int i = 0; i < 5000 && !waiting(); ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(waiting());
  kill(pid, SIGINT);
  // Had the signal ended the run, it would have by now.
  std::this_thread::sleep_for(milliseconds(200));
  feeder.stop(); // the end of the input
  EXPECT_EQ(kt::wait_child(pid, milliseconds(5000)), 1)
      << kt::read_file(io.path("stdout"));
  std::string written = kt::read_file(out);
  EXPECT_TRUE(written == records)
      << written.size() << " bytes of the " << records.size() << " expected";
}

// Ctrl-C while the conversion waits for more of a slow input: the output
// keeps the records written so far, each of them whole.
TEST_F(TtyTest, InterruptDuringSlowInputKeepsWholeRecords) {
  std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::string lines, records;
  for (int i = 0; i < 8000; ++i) {
    std::string line = "line " + std::to_string(100000 + i);
    lines += line + "\n";
    records += kt::record(line);
  }
  ASSERT_GT(lines.size(), 64u * 1024);

  kt::Pty pty({"slow.fifo", "out.txt"}, in_dir());
  kt::FifoFeed feed;
  feed.path = fifo;
  feed.bytes = lines;
  feed.open_within = kt::PTY_TIMEOUT;
  feed.hold_open = true;
  kt::FifoFeeder feeder(feed);
  // The input stays open, so the conversion waits for more; it has written
  // a block of records once the output has any bytes.
  std::string out = dir.path("out.txt");
  EXPECT_TRUE(pty.wait_until(
      [&] {
        struct stat st;
        return feeder.all_written() && stat(out.c_str(), &st) == 0 &&
               st.st_size > 0;
      },
      "all lines are written and the output has records"));
  pty.send("\x03");
  expect_end(pty, 2);
  kt::FeedEnd end = feeder.stop();
  EXPECT_EQ(end, kt::FeedEnd::ALL_WRITTEN) << kt::to_string(end);

  std::string written = kt::read_file(out);
  EXPECT_FALSE(written.empty());
  EXPECT_TRUE(kt::whole_records(written));
  EXPECT_LT(written.size(), records.size());
  EXPECT_EQ(written, records.substr(0, written.size()));
}

} // namespace
