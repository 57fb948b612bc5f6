// The terminal as kobrat leaves it, through the real binary on a
// pseudo-terminal: every end of a run (the normal one, a failure, Ctrl-C,
// the termination signals) gives back the terminal's mode and switches off
// every mode the line editor switched on; the suspend key stops the run
// with the terminal as found and the dialog or question comes back after
// it is continued; a terminal that goes away is no terminal; the question
// and the Enter prompt show on the terminal when standard error goes
// elsewhere; and a long conversion shows how far it is, then erases it.
#include "harness.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace {

using kt::milliseconds;

const char TITLE[] = "Output File Selection";
const char PROMPT[] = "File name: ";
const char QUESTION_END[] = "Enter a Y, Q, or A ";
const char ENTER_WAIT[] = "hit return to choose new output file";
const char NO_TERMINAL[] =
    "\n\nno output file could be chosen: the file selection dialog needs a "
    "terminal\n";

const char INPUT[] = "alpha\nbeta\r\n\ngamma";
const std::string RECORDS = kt::record("alpha") + kt::record("beta") +
                            kt::record("") + kt::record("gamma");
const std::string OLD_CONTENT = kt::record("kept from before");

// A terminal type for which readline switches modes on with escape
// sequences: bracketed paste, and the keypad when the user's settings ask.
const char XTERM[] = "TERM=xterm";

// Modes that escape sequences switch on, and what switches each off.
struct SwitchedMode {
  const char *name;
  const char *on;
  const char *off;
};
const SwitchedMode MODES[] = {
    {"bracketed paste", "\x1b[?2004h", "\x1b[?2004l"},
    {"cursor keys", "\x1b[?1h", "\x1b[?1l"},
    {"application keypad", "\x1b=", "\x1b>"},
    {"meta key", "\x1b[?1034h", "\x1b[?1034l"},
};

// What is wrong with the modes the screen shows switched: each mode must
// be switched off after every time it is switched on, before it is switched
// on again, and be off at the end.
std::string modes_left_on(const std::string &screen) {
  std::string wrong;
  for (const SwitchedMode &mode : MODES) {
    bool on = false;
    std::size_t at = 0;
    for (;;) {
      std::size_t next_on = screen.find(mode.on, at);
      std::size_t next_off = screen.find(mode.off, at);
      if (next_on == std::string::npos && next_off == std::string::npos)
        break;
      bool turning_on = next_on < next_off;
      if (turning_on && on)
        wrong += std::string(mode.name) + " switched on twice; ";
      on = turning_on;
      at = (turning_on ? next_on + std::strlen(mode.on)
                       : next_off + std::strlen(mode.off));
    }
    if (on)
      wrong += std::string(mode.name) + " left on; ";
  }
  return wrong;
}

// Whether the cursor stands at the start of a line: after the last line
// end, nothing but escape sequences and carriage returns.
bool at_line_start(const std::string &screen) {
  std::size_t end = screen.rfind('\n');
  if (end == std::string::npos)
    return false;
  for (std::size_t i = end + 1; i < screen.size(); ++i) {
    if (screen[i] == '\r')
      continue;
    if (screen[i] != '\x1b' || i + 1 == screen.size())
      return false;
    if (screen[++i] == '[') // a control sequence, up to its final byte
      while (i + 1 < screen.size() &&
             !(screen[i + 1] >= 0x40 && screen[i + 1] <= 0x7e))
        ++i;
    ++i;
  }
  return true;
}

using kt::reading_raw_key;

bool line_editing(const termios &mode) {
  return (mode.c_lflag & (ICANON | ECHO)) == 0 && (mode.c_lflag & ISIG) != 0;
}

using kt::count_of;

class TerminalTest : public ::testing::Test {
public:
  void SetUp() override { kt::write_file(dir.path("in.txt"), INPUT); }

  kt::PtyOptions options(std::vector<std::string> env = {XTERM}) const {
    kt::PtyOptions o;
    o.cwd = dir.root;
    o.env = std::move(env);
    return o;
  }

  // The terminal as found: its mode, the modes switched by escape
  // sequences, nothing typed left unread.
  void expect_terminal_as_found(kt::Pty &pty) {
    EXPECT_EQ(pty.mode_change(), "");
    EXPECT_EQ(modes_left_on(pty.screen()), "") << kt::printable(pty.screen());
    EXPECT_EQ(kt::printable(pty.unread_input()), "");
  }

  // Answers the question A once the key is read raw; the records are then
  // appended, and the terminal is as found.
  void answer_append(kt::Pty &pty) {
    ASSERT_TRUE(
        pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
    pty.send("a");
    EXPECT_EQ(pty.wait_exit(), 1);
    expect_terminal_as_found(pty);
    EXPECT_EQ(output(), OLD_CONTENT + RECORDS);
  }

  bool choose(kt::Pty &pty, const std::string &name) {
    if (!pty.expect(PROMPT))
      return false;
    pty.send(name + "\r");
    return true;
  }

  // Chooses out.txt, which exists, and waits for the question's key.
  bool at_question(kt::Pty &pty) {
    return choose(pty, "out.txt") && pty.expect(QUESTION_END) &&
           pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key");
  }

  std::string output() const { return kt::read_file(dir.path("out.txt")); }

  kt::TempDir dir;
};

// --- every end of a run --------------------------------------------------

struct EndCase {
  const char *name;
  const char *inputrc; // the user's readline settings
  bool existing;       // out.txt is there before the run
  // Brings the run to its end: types, signals.
  void (*drive)(TerminalTest &test, kt::Pty &pty);
  int status;
  bool interrupted; // in the dialog or the question: the line is ended
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class EndTest : public TerminalTest,
                public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, LeavesTheTerminalAsFound) {
  const EndCase &c = GetParam();
  if (c.existing)
    kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::TempDir settings;
  kt::write_file(settings.path("inputrc"), c.inputrc);
  kt::Pty pty({"in.txt", "-"},
              options({XTERM, "INPUTRC=" + settings.path("inputrc")}));
  c.drive(*this, pty);
  EXPECT_EQ(pty.wait_exit(), c.status) << kt::printable(pty.screen());
  expect_terminal_as_found(pty);
  if (c.interrupted) {
    EXPECT_TRUE(at_line_start(pty.screen())) << kt::printable(pty.screen());
  }
  // The line editor did switch something on, to be switched off again.
  EXPECT_NE(pty.screen().find("\x1b[?2004h"), std::string::npos);
  if (c.existing) {
    EXPECT_EQ(output(), c.status == 1 ? RECORDS : OLD_CONTENT);
  }
}

void ctrl_c_in_dialog(TerminalTest &, kt::Pty &pty) {
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("half");
  ASSERT_TRUE(pty.expect("half"));
  pty.send("\x03");
}

void sigint_at_question(TerminalTest &test, kt::Pty &pty) {
  ASSERT_TRUE(test.at_question(pty));
  kill(pty.pid(), SIGINT);
}

void normal_end(TerminalTest &test, kt::Pty &pty) {
  ASSERT_TRUE(test.choose(pty, "out.txt"));
}

// Both attempts fail (no such folder): the final report ends the run.
void final_failure(TerminalTest &test, kt::Pty &pty) {
  ASSERT_TRUE(test.choose(pty, "sub/out.txt"));
  ASSERT_TRUE(pty.expect(ENTER_WAIT));
  pty.send("\r");
  ASSERT_TRUE(test.choose(pty, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndTest,
    ::testing::Values(
        EndCase{"CtrlCInDialog", "", false, ctrl_c_in_dialog, 2, true},
        // The user's settings switch the keypad on as well.
        EndCase{"CtrlCInDialogWithKeypad", "set enable-keypad on\n", false,
                ctrl_c_in_dialog, 2, true},
        EndCase{"SigintAtQuestion", "", true, sigint_at_question, 2, true},
        EndCase{"NormalEnd", "", false, normal_end, 1, false},
        EndCase{"NormalEndWithKeypad", "set enable-keypad on\n", false,
                normal_end, 1, false},
        EndCase{"FinalFailure", "", false, final_failure, 4, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the termination signals ---------------------------------------------

struct SignalCase {
  const char *name;
  int signal;
  const char *key; // typed instead of sending the signal, when not null
  bool question;   // at the existing-file question, not in the dialog
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalTest : public TerminalTest,
                   public ::testing::WithParamInterface<SignalCase> {};

// The process ends by the signal itself, at once, and gives the terminal
// back first: its mode, the line editor's modes, a new line.
TEST_P(SignalTest, EndsByTheSignalWithTheTerminalAsFound) {
  const SignalCase &c = GetParam();
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::Pty pty({"in.txt", "-"}, options());
  if (c.question) {
    ASSERT_TRUE(at_question(pty));
  } else {
    ASSERT_TRUE(pty.expect(PROMPT));
    pty.send("half");
    ASSERT_TRUE(pty.expect("half"));
    ASSERT_TRUE(pty.wait_for_mode(line_editing, "the line editor's mode"));
  }
  if (c.key != nullptr)
    pty.send(c.key);
  else
    kill(pty.pid(), c.signal);
  EXPECT_EQ(pty.wait_exit(), 128 + c.signal) << kt::printable(pty.screen());
  expect_terminal_as_found(pty);
  EXPECT_TRUE(at_line_start(pty.screen())) << kt::printable(pty.screen());
  EXPECT_EQ(output(), OLD_CONTENT);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(
        SignalCase{"SigtermInDialog", SIGTERM, nullptr, false},
        SignalCase{"SighupInDialog", SIGHUP, nullptr, false},
        SignalCase{"CtrlBackslashInDialog", SIGQUIT, "\x1c", false},
        SignalCase{"SigtermAtQuestion", SIGTERM, nullptr, true},
        SignalCase{"SighupAtQuestion", SIGHUP, nullptr, true},
        SignalCase{"SigquitAtQuestion", SIGQUIT, nullptr, true},
        // Read raw, the quit key is read as a character: it quits as the
        // terminal's own quit key would.
        SignalCase{"CtrlBackslashAtQuestion", SIGQUIT, "\x1c", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A termination signal during a conversion ends it at once too.
TEST_F(TerminalTest, SigtermDuringAConversionEndsItAtOnce) {
  std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  kt::Pty pty({"slow.fifo", "out.txt"}, options());
  kt::FifoFeed feed;
  feed.path = fifo;
  feed.bytes = std::string(100000, 'x') + "\n";
  feed.open_within = kt::PTY_TIMEOUT;
  feed.hold_open = true;
  kt::FifoFeeder feeder(feed);
  ASSERT_TRUE(pty.wait_until([&] { return feeder.all_written(); },
                             "the input is written"));
  kill(pty.pid(), SIGTERM);
  EXPECT_EQ(pty.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(pty.mode_change(), "");
  feeder.stop();
}

// A signal that ends the process during a conversion lets the write in
// progress finish first: the output ends with whole records, the space
// reserved ahead of the writes is given back, the terminal is as found,
// and the process ends by the signal. The writes are slowed in the fault
// build: the first block goes out in two writes, the second of them after
// a wait (a slow disk), and the signal comes during that wait; on one
// processor the single flow makes the write, on several the writer thread.
struct WriteEndCase {
  const char *name;
  int signal;
  bool one_processor;
};

void PrintTo(const WriteEndCase &c, std::ostream *os) { *os << c.name; }

class WriteEndTest : public TerminalTest,
                     public ::testing::WithParamInterface<WriteEndCase> {};

TEST_P(WriteEndTest, TheWriteInProgressFinishes) {
  const WriteEndCase &c = GetParam();
  std::string lines, records;
  for (int i = 0; lines.size() < 300000; ++i) {
    std::string line = "line " + std::to_string(100000 + i);
    lines += line + "\n";
    records += kt::record(line);
  }
  kt::write_file(dir.path("big.txt"), lines);
  const std::string under_test = kt::kobrat_binary();
  setenv("KOBRAT_UNDER_TEST", KOBRAT_FAULTS_BINARY, 1);
  std::optional<kt::OnOneProcessor> pinned;
  if (c.one_processor)
    pinned.emplace();
  kt::Pty pty({"big.txt", "out.txt"},
              options({"KOBRAT_FAULT=write:1:SHORT,write:2:SLOW"}));
  pinned.reset();
  setenv("KOBRAT_UNDER_TEST", under_test.c_str(), 1);
  const std::string out = dir.path("out.txt");
  ASSERT_TRUE(pty.wait_until(
      [&] {
        struct stat st;
        return stat(out.c_str(), &st) == 0 && st.st_size > 0;
      },
      "the first part of the first block is written"));
  kill(pty.pid(), c.signal);
  EXPECT_EQ(pty.wait_exit(), 128 + c.signal) << kt::printable(pty.screen());
  EXPECT_EQ(pty.mode_change(), "");
  std::string written = kt::read_file(out);
  EXPECT_GT(written.size(), 0u);
  EXPECT_TRUE(kt::whole_records(written))
      << "the output ends inside a record, at byte " << written.size();
  EXPECT_TRUE(written == records.substr(0, written.size()));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::size_t>(st.st_blocks) * 512,
            written.size() + (1 << 20))
      << "space is still reserved past the end of the file";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WriteEndTest,
    ::testing::Values(WriteEndCase{"Sigterm", SIGTERM, false},
                      WriteEndCase{"Sighup", SIGHUP, false},
                      WriteEndCase{"Sigquit", SIGQUIT, false},
                      WriteEndCase{"SigtermOnOneProcessor", SIGTERM, true},
                      WriteEndCase{"SighupOnOneProcessor", SIGHUP, true},
                      WriteEndCase{"SigquitOnOneProcessor", SIGQUIT, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the suspend key ------------------------------------------------------

// Ctrl-Z in the dialog stops the run with the terminal as found; once it
// is continued (the shell's fg), the dialog shows again with what had been
// typed, and takes the rest.
TEST_F(TerminalTest, CtrlZInDialogStopsAndTheDialogComesBack) {
  kt::PtyOptions o = options();
  o.job_control = true;
  kt::Pty pty({"in.txt", "-"}, o);
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("half");
  ASSERT_TRUE(pty.expect("half"));
  ASSERT_TRUE(pty.wait_for_mode(line_editing, "the line editor's mode"));
  pty.send("\x1a");
  ASSERT_TRUE(pty.wait_until([&] { return pty.stopped(); }, "it stops"));
  pty.take_screen();
  EXPECT_EQ(pty.mode_change(), "") << "while stopped";
  EXPECT_EQ(modes_left_on(pty.screen()), "") << "while stopped";
  EXPECT_TRUE(at_line_start(pty.screen())) << kt::printable(pty.screen());

  kill(pty.pid(), SIGCONT);
  ASSERT_TRUE(pty.expect(TITLE));
  ASSERT_TRUE(pty.expect(std::string(PROMPT) + "half"));
  ASSERT_TRUE(pty.wait_for_mode(line_editing, "the line editor's mode"));
  std::size_t resumed = pty.screen().size();
  pty.send(".txt\r");
  EXPECT_EQ(pty.wait_exit(), 1);
  expect_terminal_as_found(pty);
  EXPECT_EQ(kt::read_file(dir.path("half.txt")), RECORDS);
  // What is typed after the return shows once: the terminal does not echo
  // it beside the line editor.
  EXPECT_EQ(count_of(pty.screen().substr(resumed), ".txt"), 1)
      << kt::printable(pty.screen().substr(resumed));
}

// Ctrl-Z at the question suspends too; after it is continued the question
// waits again, and nothing has been answered.
TEST_F(TerminalTest, CtrlZAtQuestionStopsAndTheQuestionWaitsAgain) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::PtyOptions o = options();
  o.job_control = true;
  kt::Pty pty({"in.txt", "-"}, o);
  ASSERT_TRUE(at_question(pty));
  pty.send("\x1a");
  ASSERT_TRUE(pty.wait_until([&] { return pty.stopped(); }, "it stops"));
  pty.take_screen();
  EXPECT_EQ(pty.mode_change(), "") << "while stopped";
  EXPECT_TRUE(at_line_start(pty.screen())) << kt::printable(pty.screen());
  EXPECT_EQ(output(), OLD_CONTENT);

  kill(pty.pid(), SIGCONT);
  ASSERT_TRUE(pty.expect(QUESTION_END));
  answer_append(pty);
}

// --- a terminal that goes away --------------------------------------------

// Its window closed while the hang-up signal is ignored (nohup): the dialog
// has no terminal, and says so, instead of asking again without end.
TEST_F(TerminalTest, TerminalGoneInDialogEndsTheRun) {
  kt::TempDir io;
  kt::PtyOptions o = options();
  o.ignore_hangup = true;
  o.stderr_path = io.path("stderr");
  kt::Pty pty({"in.txt", "-"}, o);
  ASSERT_TRUE(pty.expect(PROMPT));
  pty.send("half");
  ASSERT_TRUE(pty.expect("half"));
  pty.hang_up();
  EXPECT_EQ(pty.wait_exit(milliseconds(2000)), 4);
  std::string err = kt::read_file(io.path("stderr"));
  EXPECT_NE(err.find(NO_TERMINAL), std::string::npos) << err;
  EXPECT_EQ(count_of(err, "no output file could be chosen"), 1) << err;
  EXPECT_FALSE(kt::file_exists(dir.path("half")));
}

// At the question a terminal that goes away is no key, which overwrites
// as any other key does.
TEST_F(TerminalTest, TerminalGoneAtQuestionIsNoKey) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::TempDir io;
  kt::PtyOptions o = options();
  o.ignore_hangup = true;
  o.stderr_path = io.path("stderr");
  kt::Pty pty({"in.txt", "-"}, o);
  ASSERT_TRUE(choose(pty, "out.txt"));
  ASSERT_TRUE(
      pty.wait_for_mode(reading_raw_key, "the terminal reads a raw key"));
  pty.hang_up();
  EXPECT_EQ(pty.wait_exit(milliseconds(2000)), 1);
  EXPECT_EQ(output(), RECORDS);
}

// --- standard error elsewhere ---------------------------------------------

// The question is read from the terminal, so it shows there too; standard
// error still gets all of it.
TEST_F(TerminalTest, QuestionShowsOnTheTerminalWhenStandardErrorIsAFile) {
  kt::write_file(dir.path("out.txt"), OLD_CONTENT);
  kt::TempDir io;
  kt::PtyOptions o = options();
  o.stderr_path = io.path("stderr");
  kt::Pty pty({"in.txt", "-"}, o);
  ASSERT_TRUE(choose(pty, "out.txt"));
  const std::string question =
      "\r\n\r\nout.txt aleady exists\r\nDo you wish to overwrite Y\r\n"
      "Do you wish to abort     Q\r\nDo you wish to append    A\r\n"
      "Enter a Y, Q, or A ";
  ASSERT_TRUE(pty.expect(question));
  answer_append(pty);
  EXPECT_EQ(kt::read_file(io.path("stderr")),
            "\n\nout.txt aleady exists\nDo you wish to overwrite Y\n"
            "Do you wish to abort     Q\nDo you wish to append    A\n"
            "Enter a Y, Q, or A \n\n");
}

// The Enter wait reads standard input, a terminal here: the prompt shows
// on it too.
TEST_F(TerminalTest, EnterPromptShowsOnTheTerminalWhenStandardErrorIsAFile) {
  kt::TempDir io;
  kt::PtyOptions o = options();
  o.stderr_path = io.path("stderr");
  kt::Pty pty({"in.txt", "-"}, o);
  ASSERT_TRUE(choose(pty, "sub/out.txt"));
  ASSERT_TRUE(pty.expect(ENTER_WAIT));
  pty.send("\r");
  ASSERT_TRUE(choose(pty, "\x15out.txt"));
  EXPECT_EQ(pty.wait_exit(), 1);
  expect_terminal_as_found(pty);
  EXPECT_EQ(output(), RECORDS);
  std::string err = kt::without_line_numbers(kt::read_file(io.path("stderr")));
  EXPECT_EQ(err,
            kt::attempt_report("sub/out.txt", "No such file or directory") +
                ENTER_WAIT);
}

// --- the last line ended ----------------------------------------------------

// On a terminal every end of a run leaves the cursor at the start of a
// line, for the shell's prompt: the progress line is ended, and so is the
// "^C" that the terminal echoes for the interrupt key. A line already
// ended gets no second line end.
TEST_F(TerminalTest, NormalEndEndsTheProgressLine) {
  kt::Pty pty({"in.txt", "out.txt"}, options({}));
  EXPECT_EQ(pty.wait_exit(), 1);
  EXPECT_EQ(kt::printable(pty.screen()),
            kt::printable("\r\nProcessing input           in.txt \r\n"));
  EXPECT_EQ(output(), RECORDS);
}

struct LineEndCase {
  const char *name;
  const char *output;  // "-" for the dialog, where out.txt is chosen
  bool typed;          // Ctrl-C typed, or SIGINT sent by kill(2)
  const char *ends_in; // what the screen ends in
};

void PrintTo(const LineEndCase &c, std::ostream *os) { *os << c.name; }

class LineEndTest : public TerminalTest,
                    public ::testing::WithParamInterface<LineEndCase> {};

// The interrupt during a conversion that waits for a slow input.
TEST_P(LineEndTest, InterruptedConversionEndsTheLine) {
  const LineEndCase &c = GetParam();
  std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  kt::Pty pty({"slow.fifo", c.output}, options({}));
  kt::FifoFeed feed;
  feed.path = fifo;
  feed.bytes = "line\n";
  feed.open_within = kt::PTY_TIMEOUT;
  feed.hold_open = true;
  kt::FifoFeeder feeder(feed);
  if (std::string(c.output) == "-") {
    ASSERT_TRUE(choose(pty, "out.txt"));
  }
  // The output is opened, and the conversion waits for more input.
  ASSERT_TRUE(pty.wait_until(
      [&] {
        return feeder.all_written() && kt::file_exists(dir.path("out.txt")) &&
               pty.waiting_for_keys();
      },
      "the conversion waits for input"));
  if (c.typed)
    pty.send("\x03");
  else
    kill(pty.pid(), SIGINT);
  EXPECT_EQ(pty.wait_exit(), 2);
  feeder.stop();
  const std::string &screen = pty.screen();
  const std::string end = c.ends_in;
  EXPECT_TRUE(screen.size() >= end.size() &&
              screen.compare(screen.size() - end.size(), end.size(), end) == 0)
      << kt::printable(screen);
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, LineEndTest,
    ::testing::Values(LineEndCase{"CtrlC", "out.txt", true, "slow.fifo ^C\r\n"},
                      LineEndCase{"Sigint", "out.txt", false, "slow.fifo \r\n"},
                      LineEndCase{"CtrlCAfterTheDialog", "-", true,
                                  "out.txt\r\n^C\r\n"},
                      LineEndCase{"SigintAfterTheDialog", "-", false,
                                  "File name: out.txt\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Ctrl-C at the Enter wait, where the terminal echoes it after the prompt.
TEST_F(TerminalTest, CtrlCAtTheEnterWaitEndsTheLine) {
  kt::Pty pty({"in.txt", "-"}, options({}));
  ASSERT_TRUE(choose(pty, "sub/out.txt"));
  ASSERT_TRUE(pty.expect(ENTER_WAIT));
  pty.send("\x03");
  EXPECT_EQ(pty.wait_exit(), 2);
  const std::string end = std::string(ENTER_WAIT) + "^C\r\n";
  EXPECT_EQ(pty.screen().substr(pty.screen().size() - end.size()), end)
      << kt::printable(pty.screen());
  expect_terminal_as_found(pty);
}

// --- progress on a terminal -------------------------------------------------

// The screen as a terminal shows it after `bytes`: its lines without
// trailing blanks, and where the cursor stands.
struct Screen {
  std::vector<std::string> lines{""};
  std::size_t row = 0, column = 0;
  bool operator==(const Screen &) const = default;
};

Screen emulate(const std::string &bytes) {
  Screen s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      s.column = 0;
    } else if (c == '\n') {
      if (++s.row == s.lines.size())
        s.lines.emplace_back();
    } else if (c == '\b') {
      s.column -= s.column > 0 ? 1 : 0;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      std::string &line = s.lines[s.row];
      if (line.size() <= s.column)
        line.resize(s.column + 1, ' ');
      line[s.column++] = c;
    }
  }
  for (std::string &line : s.lines)
    line.erase(line.find_last_not_of(' ') + 1);
  return s;
}

std::string describe(const Screen &s) {
  std::string text;
  for (const std::string &line : s.lines)
    text += "|" + line + "|\n";
  return text + "cursor at " + std::to_string(s.row) + "," +
         std::to_string(s.column);
}

// The lines of a slow input, and their records.
struct SlowInput {
  std::string lines, records;
  explicit SlowInput(std::size_t bytes) {
    for (int i = 0; lines.size() < bytes; ++i) {
      std::string line = "line " + std::to_string(100000 + i);
      lines += line + "\n";
      records += kt::record(line);
    }
  }
};

kt::FifoFeed slow_feed(const std::string &path, const std::string &bytes) {
  // Some 2 seconds: pieces of 1 to 4096 bytes, 5 ms apart.
  kt::FifoFeed feed;
  feed.path = path;
  feed.bytes = bytes;
  feed.largest_piece = 4096;
  feed.pause = milliseconds(5);
  feed.open_within = kt::PTY_TIMEOUT;
  return feed;
}

// A conversion from a slow pipe shows, after a second, how much it has
// read and how fast; at the end the screen is as it would be without.
TEST_F(TerminalTest, ProgressShowsWhileASlowPipeConvertsAndIsErased) {
  const SlowInput input(800000);
  std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  kt::Pty pty({"slow.fifo", "out.txt"}, options({}));
  kt::FifoFeeder feeder(slow_feed(fifo, input.lines));
  ASSERT_TRUE(pty.expect(kt::progress("slow.fifo")));
  EXPECT_TRUE(pty.expect(" MiB read ", milliseconds(4000)));
  EXPECT_TRUE(pty.expect(" MiB/s"));
  EXPECT_EQ(pty.wait_exit(), 1);
  EXPECT_EQ(output(), input.records);
  Screen without = emulate("\r\nProcessing input        slow.fifo \r\n");
  EXPECT_EQ(emulate(pty.screen()), without)
      << describe(emulate(pty.screen())) << "\n"
      << kt::printable(pty.screen());
}

// A regular input shows the part of its size read. Its reads are slowed
// down in the fault build (a slow disk).
TEST_F(TerminalTest, ProgressShowsThePercentageOfARegularInput) {
  const SlowInput input(700000);
  kt::write_file(dir.path("big.txt"), input.lines);
  const char *given = std::getenv("KOBRAT_UNDER_TEST");
  const std::string under_test = given != nullptr ? given : "";
  setenv("KOBRAT_UNDER_TEST", KOBRAT_FAULTS_BINARY, 1);
  kt::Pty pty({"big.txt", "out.txt"},
              options({"KOBRAT_FAULT=read:1:SLOW,read:2:SLOW,read:3:SLOW,"
                       "read:4:SLOW"}));
  if (given != nullptr)
    setenv("KOBRAT_UNDER_TEST", under_test.c_str(), 1);
  else
    unsetenv("KOBRAT_UNDER_TEST");
  ASSERT_TRUE(pty.expect(kt::progress("big.txt")));
  EXPECT_TRUE(pty.expect("%", milliseconds(4000)));
  EXPECT_TRUE(pty.expect(" MiB/s"));
  EXPECT_EQ(pty.wait_exit(), 1);
  EXPECT_EQ(output(), input.records);
  EXPECT_EQ(emulate(pty.screen()),
            emulate("\r\nProcessing input          big.txt \r\n"))
      << kt::printable(pty.screen());
}

// Standard output not a terminal: its bytes are the progress line alone.
TEST_F(TerminalTest, NoProgressWhenStandardOutputIsAFile) {
  const SlowInput input(500000);
  std::string fifo = dir.path("slow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  kt::TempDir io;
  kt::PtyOptions o = options({});
  o.stdout_path = io.path("stdout");
  kt::Pty pty({"slow.fifo", "out.txt"}, o);
  kt::FifoFeeder feeder(slow_feed(fifo, input.lines));
  EXPECT_EQ(pty.wait_exit(milliseconds(8000)), 1);
  EXPECT_EQ(output(), input.records);
  EXPECT_EQ(kt::printable(kt::read_file(io.path("stdout"))),
            kt::printable(kt::progress("slow.fifo")));
}

} // namespace
