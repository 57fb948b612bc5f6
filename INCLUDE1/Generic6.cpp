// The output file module: the file-selection dialog, the existing-file
// question, the open attempts with their diagnostics, and block writes.
#include "INCLUDE1/Generic6.h"

#include "INCLUDE1/exit_status.h"
#include "tool/ending.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The dialog's state lives for the whole process: the path carries the
// last chosen path into the next dialog as its initial name. Its longest
// is the dialog's own limit (platform::DIALOG_PATH_SIZE).
struct DialogState {
  std::string path;
  platform::DialogResult last = platform::DialogResult::CANCELLED;
};
DialogState dialog_state;

const platform::FileFilter OUTPUT_FILTER[] = {
    {"All Files (*.*)", "*.*"},
    {"Data Files (*.OUT)", "*.OUT"},
};

// The dialog opens with the first filter, "All Files (*.*)".
const platform::DialogSettings DIALOG_SETTINGS = {"Output File Selection",
                                                  OUTPUT_FILTER, 2, 0};

// Overwrite mode makes this many creating attempts; append mode makes this
// many after its one open of an existing file.
constexpr int ATTEMPTS = 2;

const platform::File *guarded_input = nullptr;
const char *opened_name = "";

// A name as the reports show it: control characters in it escaped, so
// that it cannot act on a terminal.
std::string shown(const char *name) {
  return name != nullptr ? platform::shown_name(name) : "(null)";
}

// Why an attempt failed: the system's error, or a refusal of this module's
// own, which names its reason.
struct Failure {
  int error = 0;
  const char *refusal = nullptr;
};

Failure system_failure() { return {platform::last_error(), nullptr}; }

// The reason for a failed attempt, on a line of its own after the report.
void report_reason(const Failure &why) {
  platform::print_message(
      2, "reason: %s\n",
      why.refusal != nullptr ? why.refusal : platform::error_text(why.error));
}

bool asks_for_dialog(const char *name) {
  return name[0] != '\0' &&
         std::strchr(platform::DIALOG_NAME_MARKS, name[0]) != nullptr;
}

// A question or prompt goes to standard error and, when the answer is
// typed on a terminal that standard error does not go to, shows there too.
// Standard error is written out before the wait for the answer.
void ask_at_console(const char *text) {
  platform::print_message(2, "%s", text);
  std::fflush(stderr);
  platform::show_on_console(text);
}

void say_no_dialog() {
  platform::print_message(2,
                          "\n\nno output file could be chosen: the file "
                          "selection dialog %s\n",
                          platform::dialog_unavailable_reason());
}

// The dialog at the start: shown until a path is chosen. Where it cannot be
// shown at all, asking again would never end.
const char *choose_first_name() {
  for (;;) {
    const char *path = select_output_name();
    if (path != nullptr)
      return path;
    if (dialog_state.last == platform::DialogResult::UNAVAILABLE) {
      say_no_dialog();
      abort_run(OUTPUT_FILE);
    }
  }
}

// A key that comes within moments of the question cannot answer it: nobody
// has read the question yet. It is a second Enter pressed with the name's,
// or the Enter after a pasted name with its line end. Such keys are
// dropped with those typed before the question showed.
constexpr std::chrono::milliseconds SETTLE_TIME{250};

void drop_keys_typed_ahead() {
  std::this_thread::sleep_for(SETTLE_TIME);
  platform::check_interrupt();
  platform::discard_typed_keys();
}

// The question about a chosen file that exists. Returns the mode to use.
// Every chosen file that exists is asked about, since the tool always
// opens in overwrite mode.
OutputMode ask_about_existing(const char *path, OutputMode mode) {
  if (!platform::path_exists(path))
    return mode;
  // "aleady" is spelt as users and their scripts have always seen it.
  std::string question = "\n\n" + shown(path) +
                         " aleady exists\n"
                         "Do you wish to overwrite Y\n"
                         "Do you wish to abort     Q\n"
                         "Do you wish to append    A\n"
                         "Enter a Y, Q, or A ";
  // Only a key pressed once the question shows answers it: one typed ahead
  // (a second Enter after the name) would overwrite the file unseen.
  ask_at_console(question.c_str());
  drop_keys_typed_ahead();
  int key;
  // After a stop (Ctrl-Z, then fg) the question waits again, shown anew on
  // the terminal; standard error has it once.
  while ((key = platform::read_console_key()) == platform::KEY_ASK_AGAIN) {
    platform::discard_typed_keys();
    platform::show_on_console("Enter a Y, Q, or A ", true);
  }
  ask_at_console("\n\n");
  switch (key) {
  case 3: // Ctrl-C, read as a character while the key is read raw
    abort_run(USER_ABORTED);
  case 'N':
  case 'n':
  case 'Q':
  case 'q':
    abort_run(OUTPUT_FILE);
  case 'A':
  case 'a':
    return OutputMode::APPEND;
  default: // Y, y, O, o, any other key, no key
    return OutputMode::OVERWRITE;
  }
}

// The output must never be the input: not under its own name, another
// name or a link. A file that cannot be compared with the input is not
// taken either, since it might be the input.
bool is_the_input(const platform::File &file, Failure &why) {
  if (guarded_input == nullptr || !platform::is_open(*guarded_input))
    return false;
  bool same = false;
  if (!platform::same_file(file, *guarded_input, same)) {
    why = system_failure();
    return true;
  }
  if (same)
    why = {0, "the output file is the input file"};
  return same;
}

// Nor may the output be the file or pipe that standard output or standard
// error goes to, where the records and the messages would end up mixed (a
// terminal or the null device is no such file). A standard stream that
// cannot be asked (some handles may not be) is taken to be another file.
bool is_a_standard_stream(const platform::File &file, Failure &why) {
  if (platform::file_kind(file) == platform::FileKind::DEVICE)
    return false;
  const struct {
    int stream;
    const char *reason;
  } streams[] = {{1, "the output file is the standard output"},
                 {2, "the output file is the standard error"}};
  for (const auto &s : streams) {
    platform::File stream = platform::standard_stream(s.stream);
    bool same = false;
    if (platform::is_open(stream) && platform::same_file(file, stream, same) &&
        same) {
      why = {0, s.reason};
      return true;
    }
  }
  return false;
}

bool refused(const platform::File &file, Failure &why) {
  return is_the_input(file, why) || is_a_standard_stream(file, why);
}

// Keeps a second writer off the file until it is closed.
bool locked(platform::File &file, Failure &why) {
  switch (platform::lock_output(file)) {
  case platform::LockResult::LOCKED:
    return true;
  case platform::LockResult::IN_USE:
    why = {0, "the output file is in use by another process"};
    return false;
  case platform::LockResult::FAILED:
    break;
  }
  why = system_failure();
  return false;
}

// Creates or opens the output file and puts it in place: emptied when it
// replaces what was there, at its end otherwise. Nothing is emptied or
// moved before the checks have passed and the file is locked. A failed
// attempt leaves no file open.
platform::File try_open(const char *name, platform::Disposition how,
                        Failure &why) {
  platform::File file;
  if (name == nullptr) {
    why = {0, "no file was chosen"};
    return file;
  }
  file = platform::open_output_file(name, how);
  if (!platform::is_open(file)) {
    why = system_failure();
    return file;
  }
  if (refused(file, why) || !locked(file, why)) {
    platform::close_file(file);
    return file;
  }
  bool placed = how == platform::Disposition::NEW_OR_EXISTING
                    ? platform::empty_file(file)
                    : platform::seek_to_end(file);
  if (!placed) {
    why = system_failure();
    platform::close_file(file);
  }
  return file;
}

// The final report, naming the last name tried; `no_dialog` when the end
// comes because no dialog could choose another.
[[noreturn]] void give_up(const char *name, bool no_dialog) {
  platform::print_message(2, "\n%s\n%d\nerror opening output file %s\n",
                          __FILE__, __LINE__, shown(name).c_str());
  if (no_dialog)
    say_no_dialog();
  // No thread of the run's has started yet: the output is not open.
  std::exit(OUTPUT_FILE); // NOLINT(concurrency-mt-unsafe)
}

// After a failed attempt: a new name from the dialog, after the Enter wait.
// After the last attempt, or where no dialog can be shown to choose one,
// the run ends instead.
const char *next_name(int attempt, const char *name) {
  if (attempt == ATTEMPTS)
    give_up(name, false);
  if (!platform::dialog_available())
    give_up(name, true);
  // Enter is read from the terminal, as the question's key is: standard
  // input may be the input file, whose bytes are not to be taken.
  ask_at_console("hit return to choose new output file");
  platform::wait_for_enter();
  const char *chosen = select_output_name();
  // The terminal went away meanwhile.
  if (dialog_state.last == platform::DialogResult::UNAVAILABLE)
    give_up(name, true);
  return chosen;
}

platform::File open_for_overwrite(const char *name) {
  for (int attempt = 1;; ++attempt) {
    Failure why;
    platform::File file =
        try_open(name, platform::Disposition::NEW_OR_EXISTING, why);
    if (platform::is_open(file)) {
      opened_name = name;
      return file;
    }
    platform::print_message(2, "\n%s\n%d\nerror opening output file %s\n",
                            __FILE__, __LINE__, shown(name).c_str());
    report_reason(why);
    name = next_name(attempt, name);
  }
}

// An existing file is opened once; then new files are created. When the
// existing file was there but could not be taken (a folder, the input, no
// permission), the first creating attempt fails only because it is there:
// its report gives the reason that says why.
platform::File open_for_append(const char *name) {
  Failure existing;
  platform::File file =
      try_open(name, platform::Disposition::EXISTING_FILE, existing);
  bool was_there = existing.refusal != nullptr ||
                   !platform::error_means_absent(existing.error);
  for (int attempt = 1; !platform::is_open(file); ++attempt) {
    Failure why;
    file = try_open(name, platform::Disposition::NEW_FILE, why);
    if (platform::is_open(file))
      break;
    platform::print_message(2,
                            "\n%s\n%d\nerror opening/creating output file "
                            "%s\n",
                            __FILE__, __LINE__, shown(name).c_str());
    report_reason(attempt == 1 && was_there ? existing : why);
    name = next_name(attempt, name);
  }
  opened_name = name;
  return file;
}

} // namespace

const char *select_output_name() {
  dialog_state.last = platform::choose_file(DIALOG_SETTINGS, dialog_state.path);
  if (dialog_state.last != platform::DialogResult::CHOSEN)
    return nullptr;
  return dialog_state.path.c_str();
}

platform::File open_output(const char *name, OutputMode mode) {
  if (asks_for_dialog(name)) {
    name = choose_first_name();
    mode = ask_about_existing(name, mode);
  }
  if (mode == OutputMode::APPEND)
    return open_for_append(name);
  return open_for_overwrite(name);
}

// The platform's write and close cut a failed block back off the file.
std::size_t write_block(platform::File &handle, const void *bytes,
                        std::size_t count) {
  return platform::write_all(handle, bytes, count) ? count : 0;
}

bool close_output(platform::File &handle) {
  return platform::close_file(handle);
}

void guard_input_file(const platform::File &input) { guarded_input = &input; }

const char *output_name() { return opened_name; }
