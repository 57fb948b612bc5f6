// Every failing system call, in turn: the fault build of kobrat makes the
// Nth call of one operation fail (or come back short) and the tests check
// that the run says so, with the right status and the file's name, that
// the output holds only whole records, and that a run that ends with
// status 1 has lost nothing.
#include "harness.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using kt::RunResult;

const char *const FAULTS_BINARY = KOBRAT_FAULTS_BINARY;

// Sets an environment variable for the runs started inside one scope.
struct ScopedEnv {
  const char *name;
  ScopedEnv(const char *n, const std::string &value) : name(n) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name); }
};

std::map<std::string, unsigned> read_counts(const std::string &path) {
  std::map<std::string, unsigned> counts;
  std::ifstream in(path);
  std::string op;
  unsigned n;
  while (in >> op >> n)
    counts[op] = n;
  return counts;
}

bool is_prefix(const std::string &part, const std::string &whole) {
  return whole.compare(0, part.size(), part) == 0;
}

// The statuses a run may end with when the given operation fails for real.
// A failed close may be the input's, which loses nothing.
std::vector<int> statuses_for(const std::string &op) {
  static const std::map<std::string, std::vector<int>> table = {
      {"open_input", {3}}, {"read", {11}},  {"open_output", {4}},
      {"truncate", {4}},   {"write", {9}},  {"close", {1, 9}},
      {"seek", {4}},       {"exists", {1}}, {"terminal", {1, 4}},
      {"reserve", {1}},    // space reserved ahead: the writes go on without
      {"stat", {1, 3, 4}}, // the input's, the output's, or the reserve's
      {"poll", {1}},       // the read that follows reports a real fault
      {"lock", {4}},
  };
  return table.at(op);
}

struct Conversion : ::testing::Test {
  kt::TempDir dir;
  std::string expected;

  void SetUp() override {
    std::string input;
    for (int i = 0; i < 9000; ++i)
      input += "line " + std::to_string(i) + std::string(i % 40, 'x') +
               (i % 3 ? "\r\n" : "\n");
    kt::write_file(dir.path("in.txt"), input);
    RunResult plain = kt::run_kobrat({"in.txt", "good.dat"}, dir.root);
    ASSERT_EQ(plain.status, 1);
    expected = kt::read_file(dir.path("good.dat"));
    ASSERT_GT(expected.size(), 200000u); // several blocks each way
  }

  RunResult run_with(const std::string &fault) {
    ScopedEnv env("KOBRAT_FAULT", fault);
    std::remove(dir.path("out.dat").c_str());
    return kt::run_binary(FAULTS_BINARY, {"in.txt", "out.dat"}, dir.root);
  }
};

TEST_F(Conversion, EveryCallOfEveryOperationFailsInTurn) {
  std::map<std::string, unsigned> counts;
  {
    ScopedEnv env("KOBRAT_FAULT_COUNT", dir.path("counts"));
    RunResult counted = run_with("none:0:EIO");
    ASSERT_EQ(counted.status, 1);
    counts = read_counts(dir.path("counts"));
  }
  ASSERT_GE(counts["read"], 4u);
  ASSERT_GE(counts["write"], 3u);
  for (const auto &[op, calls] : counts) {
    for (unsigned n = 1; n <= calls; ++n) {
      for (const char *kind : {"EIO", "ENOSPC", "EINTR", "SHORT"}) {
        std::string fault = op + ":" + std::to_string(n) + ":" + kind;
        RunResult r = run_with(fault);
        std::string out = kt::read_file(dir.path("out.dat"));
        EXPECT_TRUE(kt::whole_records(out)) << fault;
        EXPECT_TRUE(is_prefix(out, expected)) << fault;
        bool transient = std::string(kind) == "EINTR" || kind[0] == 'S';
        if (transient) { // retried or taken in parts: not a failure
          EXPECT_EQ(r.status, 1) << fault << ": " << r.out << r.err;
        } else {
          std::vector<int> allowed = statuses_for(op);
          EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.status),
                    allowed.end())
              << fault << " ended with " << r.status << ": " << r.out << r.err;
        }
        if (r.status == 1) {
          EXPECT_EQ(out, expected) << fault << ": status 1 after a loss";
        } else {
          std::string said = r.out + r.err;
          EXPECT_TRUE(said.find("in.txt") != std::string::npos ||
                      said.find("out.dat") != std::string::npos)
              << fault << ": the message names no file: " << said;
        }
      }
    }
  }
}

// --- the dialog, the question and an append, on a terminal -----------------

const char TITLE[] = "Output File Selection";
const char PROMPT[] = "File name: ";
const char QUESTION_END[] = "Enter a Y, Q, or A ";
const char ENTER_WAIT[] = "hit return to choose new output file";
const char NO_TERMINAL[] = "the file selection dialog needs a terminal";
const char CHOSEN[] = "old.dat";

// What a run that chooses old.dat in the dialog and answers A may end with
// when a call of the operation fails for real, over all of its calls; and
// whether the failure may keep the dialog from showing at all.
struct DialogOutcomes {
  std::vector<int> statuses;
  bool may_prevent_dialog = false;
};

const std::map<std::string, DialogOutcomes> DIALOG_OUTCOMES = {
    // The input is opened, and told about, before the dialog.
    {"open_input", {{3}, true}},
    // The input's (before the dialog), the output's (a failed attempt, so
    // the append's second attempt finds the file there), or the one that
    // gives back the space reserved ahead (the writes are all made).
    {"stat", {{1, 3, 4}, true}},
    // The terminal cannot be opened: no dialog, status 4. Its mode cannot
    // be saved: the dialog goes on. The question's key cannot be read: no
    // key, which overwrites (status 1, the records alone in old.dat).
    {"terminal", {{1, 4}, true}},
    // A key of the dialog: a terminal that reads as failed is no terminal,
    // so the dialog cannot choose a file (status 4). The question's key: as
    // above. The input: a read error.
    {"read", {{1, 4, 11}, false}},
    {"lock", {{4}, false}},   // the append's attempt fails, then the second
    {"poll", {{1}, false}},   // the read that follows tells
    {"exists", {{1}, false}}, // a failed test counts as existing: asked
    // The existing file cannot be opened for the append; the second
    // attempt, after the dialog, cannot create a new one of that name.
    {"open_output", {{4}, false}},
    {"seek", {{4}, false}},
    {"write", {{9}, false}},
    {"close", {{1, 9}, false}}, // the input's loses nothing
    {"reserve", {{1}, false}},  // the writes go on without
};

bool shows(const std::string &screen, const std::string &text) {
  return screen.find(text) != std::string::npos;
}

// How a dialog run ended: its status, the screen, how the terminal's mode
// changed, and the files of the folder but the input, with their bytes.
struct DialogEnd {
  int status = -1;
  std::string screen;
  std::string mode_change;
  std::map<std::string, std::string> files;
};

// Answers whatever the program waits at, until it ends: the dialog's
// prompt with old.dat (Enter alone where the prompt already holds it), the
// existing-file question with A, the wait after a failed attempt with
// Enter. A prompt is answered only while the program waits at it with
// every key typed read, so that the keys of one answer never reach the
// next question.
int answer_until_end(kt::Pty &pty) {
  std::size_t answered = 0; // the screen up to here has had its answer
  auto deadline = std::chrono::steady_clock::now() + kt::PTY_TIMEOUT;
  while (!pty.ended() && std::chrono::steady_clock::now() < deadline) {
    if (!pty.waiting_for_keys())
      continue;
    const std::string &screen = pty.screen();
    std::size_t prompt = screen.rfind(PROMPT);
    std::size_t question = screen.rfind(QUESTION_END);
    std::size_t enter = screen.rfind(ENTER_WAIT);
    std::size_t at = std::string::npos;
    for (std::size_t found : {prompt, question, enter})
      if (found != std::string::npos && (at == std::string::npos || found > at))
        at = found;
    if (at == std::string::npos || at < answered)
      continue; // waiting for something else, such as the rest of a key
    answered = at + 1;
    if (at == question) {
      // Keys that come within a quarter second of the question are taken
      // as typed ahead and dropped: the answer waits until they would not
      // be (the terminal's own faults may keep it from reading raw).
      std::this_thread::sleep_for(kt::milliseconds(400));
      pty.send("a");
    } else if (at == enter) {
      pty.send("\r");
    } else {
      std::string line = screen.substr(prompt + std::strlen(PROMPT));
      // Ctrl-U empties a line that holds something else.
      std::string name = line == CHOSEN ? ""
                         : line.empty() ? CHOSEN
                                        : std::string("\x15") + CHOSEN;
      pty.send(name + "\r");
    }
  }
  return pty.wait_exit(kt::milliseconds(100));
}

struct DialogRun : ::testing::Test {
  kt::TempDir dir;
  const std::string old_content = kt::record("old");
  std::string records;

  void SetUp() override {
    kt::write_file(dir.path("in.txt"), "abc\nde\r\n");
    records = kt::record("abc") + kt::record("de");
  }

  DialogEnd run_with(const std::string &fault) {
    for (const auto &entry : std::filesystem::directory_iterator(dir.root))
      if (entry.path().filename() != "in.txt")
        std::filesystem::remove(entry.path());
    kt::write_file(dir.path(CHOSEN), old_content);
    ScopedEnv binary("KOBRAT_UNDER_TEST", FAULTS_BINARY);
    ScopedEnv env("KOBRAT_FAULT", fault);
    kt::Pty pty({"in.txt", "-"}, kt::in_folder(dir.root));
    DialogEnd end;
    end.status = answer_until_end(pty);
    end.screen = pty.screen();
    end.mode_change = pty.mode_change();
    for (const auto &entry : std::filesystem::directory_iterator(dir.root)) {
      std::string name = entry.path().filename();
      if (name != "in.txt")
        end.files[name] = kt::read_file(entry.path());
    }
    return end;
  }

  // What is wrong with how a run ended whose fault was `real` (a failure)
  // or not (to be retried, as if nothing had failed).
  std::vector<std::string> problems(const std::string &op, bool real,
                                    const DialogEnd &end) const {
    std::vector<std::string> found;
    auto expect = [&](bool good, const std::string &what) {
      if (!good)
        found.push_back(what);
    };
    const std::string old =
        end.files.count(CHOSEN) != 0 ? end.files.at(CHOSEN) : "(no file)";
    const std::map<std::string, std::string> untouched = {
        {CHOSEN, old_content}};
    bool dialog = shows(end.screen, TITLE) && shows(end.screen, PROMPT);
    expect(end.mode_change.empty(),
           "the terminal's mode changed: " + end.mode_change);

    auto outcomes = DIALOG_OUTCOMES.find(op);
    if (!real) {
      expect(end.status == 1, "not retried: not status 1");
    } else if (outcomes == DIALOG_OUTCOMES.end()) {
      found.push_back("no outcomes are listed for " + op);
      return found;
    } else {
      const std::vector<int> &allowed = outcomes->second.statuses;
      expect(std::find(allowed.begin(), allowed.end(), end.status) !=
                 allowed.end(),
             "a status not allowed for " + op);
    }
    bool may_lack_dialog = real && outcomes->second.may_prevent_dialog;
    switch (end.status) {
    case 1:
      if (real && (op == "terminal" || op == "read") &&
          end.files == std::map<std::string, std::string>{{CHOSEN, records}} &&
          shows(end.screen, QUESTION_END)) {
        break; // the question's key was not read: no key overwrites
      }
      expect(end.files ==
                 std::map<std::string, std::string>{
                     {CHOSEN, old_content + records}},
             "status 1, and old.dat is not the old content with the "
             "records appended");
      break;
    case 3:
      expect(!dialog, "the dialog showed without an input");
      expect(shows(end.screen, "Can't open input file in.txt"),
             "no message names the input");
      expect(end.files == untouched, "old.dat changed");
      break;
    case 4: {
      expect(end.files == untouched, "old.dat changed");
      // A key of the dialog that cannot be read: no terminal any more.
      bool terminal_failed = real && op == "read" && dialog &&
                             shows(end.screen, NO_TERMINAL) &&
                             !shows(end.screen, QUESTION_END);
      expect(dialog ? shows(end.screen, "output file old.dat\r\n") ||
                          terminal_failed
                    : shows(end.screen, NO_TERMINAL),
             dialog ? "no message names old.dat"
                    : "no message that the dialog needs a terminal");
      break;
    }
    case 9:
    case 11: {
      const char *message = end.status == 9 ? "output file old.dat\r\nreason: "
                                            : "input file in.txt\r\nreason: ";
      expect(shows(end.screen, message),
             std::string("no message names ") + message);
      expect(end.files.size() == 1 && is_prefix(old_content, old) &&
                 is_prefix(old, old_content + records) &&
                 kt::whole_records(old),
             "old.dat is not the old content with whole records after it");
      break;
    }
    default:
      break; // a status not allowed: said above
    }
    if (!dialog)
      expect(may_lack_dialog && (end.status == 3 || end.status == 4),
             "the dialog never showed");
    return found;
  }
};

// Every call of every operation fails in turn, or is interrupted, while
// the dialog chooses an existing file and the question is answered A.
TEST_F(DialogRun, EveryCallFailsInTurn) {
  std::map<std::string, unsigned> counts;
  {
    kt::TempDir count_dir;
    ScopedEnv env("KOBRAT_FAULT_COUNT", count_dir.path("counts"));
    DialogEnd plain = run_with("none:0:EIO");
    counts = read_counts(count_dir.path("counts"));
    ASSERT_EQ(plain.status, 1) << kt::printable(plain.screen);
    ASSERT_EQ(plain.files, (std::map<std::string, std::string>{
                               {CHOSEN, old_content + records}}));
  }
  ASSERT_GE(counts["terminal"], 3u);
  ASSERT_GE(counts["read"], 3u);
  for (const auto &[op, calls] : counts) {
    for (unsigned n = 1; n <= calls; ++n) {
      for (const char *kind : {"EIO", "EINTR"}) {
        std::string fault = op + ":" + std::to_string(n) + ":" + kind;
        DialogEnd end = run_with(fault);
        std::vector<std::string> wrong =
            problems(op, std::string(kind) != "EINTR", end);
        if (wrong.empty())
          continue;
        std::string said;
        for (const std::string &problem : wrong)
          said += "\n  " + problem;
        ADD_FAILURE() << fault << " ended with status " << end.status << ":"
                      << said << "\nthe screen shows:\n"
                      << kt::printable(end.screen);
      }
    }
  }
}

} // namespace
