// The file-selection dialog on POSIX: a prompt on the controlling terminal,
// so it works while standard output and standard error are redirected.
// With GNU readline the prompt is pre-filled and editable, in the editing
// mode and with the settings of the user's own inputrc; Tab completes paths
// (directories, and the files that match the active filter), and Ctrl-T
// switches the filter. Without readline it is a plain line prompt. In
// both, a name that begins with "~" is in that home folder, and the name of
// a folder opens the folder.
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/syscalls.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef KOBRAT_HAVE_READLINE
#include <readline/readline.h>
#include <readline/tilde.h>
#endif

namespace platform {

// The longest path the dialog takes: the longest the system's file calls
// take.
const std::size_t DIALOG_PATH_SIZE = PATH_MAX;

namespace {

struct Dialog {
  const DialogSettings *settings = nullptr;
  int filter = 0;      // index into settings->filters
  std::string initial; // what the prompt holds when it is shown
  FILE *screen = nullptr;
};
Dialog dialog;

// The terminal as a stream for the dialog's output, written through the
// backend, which notes the modes that escape sequences switch on.
ssize_t write_screen(void *, const char *bytes, std::size_t count) {
  posix::write_terminal(bytes, count);
  return static_cast<ssize_t>(count);
}

FILE *screen_stream() {
  static FILE *screen = [] {
    cookie_io_functions_t io = {};
    io.write = write_screen;
    FILE *stream = fopencookie(nullptr, "w", io);
    if (stream != nullptr)
      std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
  }();
  return screen;
}

void show_filters() {
  std::fprintf(dialog.screen, "Files of type:");
  for (int i = 0; i < dialog.settings->filter_count; ++i)
    std::fprintf(dialog.screen, "  %c %s", i == dialog.filter ? '*' : ' ',
                 dialog.settings->filters[i].label);
  std::fprintf(dialog.screen, "\n");
}

void show_header(const char *keys) {
  std::fprintf(dialog.screen, "\n%s\n", dialog.settings->title);
  show_filters();
  std::fprintf(dialog.screen, "%s\n", keys);
}

// The home folder in the password file's entry of `user`, or of the user
// running the program when `user` is empty; false when there is no entry.
// The reentrant calls fill a buffer of this call's own, grown while the
// entry does not fit.
bool password_file_home(const std::string &user, std::string &home) {
  struct passwd entry;
  struct passwd *found = nullptr;
  for (std::size_t size = 1024; size <= (std::size_t{1} << 20); size *= 2) {
    std::vector<char> buffer(size);
    int error =
        user.empty()
            ? getpwuid_r(getuid(), &entry, buffer.data(), size, &found)
            : getpwnam_r(user.c_str(), &entry, buffer.data(), size, &found);
    if (error == ERANGE)
      continue;
    if (error != 0 || found == nullptr)
      return false;
    home = entry.pw_dir;
    return true;
  }
  return false;
}

// A name that begins with "~" or "~user" is in that home folder, as Tab
// completion takes it: $HOME (or the password file's entry) for "~", the
// user's entry for "~user". A user that does not exist leaves the name as
// it is.
std::string in_home_folder(const std::string &name) {
  if (name.empty() || name[0] != '~')
    return name;
  std::size_t end = name.find('/');
  std::string user = name.substr(1, end == std::string::npos ? end : end - 1);
  const char *variable = user.empty() ? std::getenv("HOME") : nullptr;
  std::string home = variable != nullptr ? variable : "";
  if (home.empty() && !password_file_home(user, home))
    return name;
  return home + (end == std::string::npos ? "" : name.substr(end));
}

bool is_folder(const std::string &name) {
  struct stat st;
  return sys::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes a chosen name as the path; false when it is too long for one.
bool take_name(const std::string &name, std::string &path) {
  if (name.size() >= DIALOG_PATH_SIZE) {
    std::fprintf(dialog.screen,
                 "The name is too long (at most %zu "
                 "characters).\n",
                 DIALOG_PATH_SIZE - 1);
    return false;
  }
  path = name;
  return true;
}

#ifdef KOBRAT_HAVE_READLINE

// Filters match the way Windows matches them: without regard to case, and
// "*.*" matches every name, with or without a dot.
bool matches_filter(const char *name) {
  const char *pattern = dialog.settings->filters[dialog.filter].pattern;
  const char *base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  return std::strcmp(pattern, "*.*") == 0 ||
         fnmatch(pattern, base, FNM_CASEFOLD) == 0;
}

const char KEYS[] = "Tab completes, Ctrl-T switches the file type, Enter "
                    "takes the name, Ctrl-D on an empty line cancels.";

int read_terminal_char(FILE *) {
  int fd = posix::terminal_fd();
  unsigned char c;
  for (;;) {
    if (posix::terminal_gone())
      return EOF;
    if (!posix::wait_readable(fd))
      continue; // stopped and continued: the dialog is shown anew
    ssize_t n = sys::read(fd, &c, 1);
    if (n == 1)
      return c;
    if (n < 0 && errno == EINTR)
      continue;
    // In the line editor's mode a read waits for a key: an end or a
    // failure is a terminal that has gone away (its window closed).
    posix::terminal_lost();
    return EOF;
  }
}

int prefill() {
  rl_insert_text(dialog.initial.c_str());
  return 0;
}

int switch_filter(int, int) {
  dialog.filter = (dialog.filter + 1) % dialog.settings->filter_count;
  std::fprintf(dialog.screen, "\n");
  show_filters();
  rl_on_new_line();
  rl_redisplay();
  return 0;
}

bool is_directory(const char *name) {
  char *expanded = tilde_expand(name);
  struct stat st;
  bool directory = stat(expanded, &st) == 0 && S_ISDIR(st.st_mode);
  std::free(expanded);
  return directory;
}

char *complete_path(const char *text, int state) {
  // A completed file name is the whole answer: readline would add a space
  // after it, which Enter then takes as part of the name; and it stands in
  // the line as it is, not quoted. (Readline resets both before each
  // completion; a folder still gets its '/'.)
  rl_completion_suppress_append = 1;
  rl_filename_quoting_desired = 0;
  for (int inner = state;; inner = 1) {
    char *name = rl_filename_completion_function(text, inner);
    if (name == nullptr || is_directory(name) || matches_filter(name))
      return name;
    std::free(name);
  }
}

// Readline rings its bell on the standard error stream. While it runs,
// that stream is the terminal, so that no bell lands in a file that
// standard error goes to.
FILE *standard_error = nullptr;

void bell_on_terminal(bool on) {
  if (on && standard_error == nullptr) {
    standard_error = stderr;
    stderr = dialog.screen;
  } else if (!on && standard_error != nullptr) {
    stderr = standard_error;
    standard_error = nullptr;
  }
}

// Before the process stops or ends while the line editor has the terminal:
// the editor puts back the mode it found and switches off what it switched
// on. Once the process is continued, it takes the terminal again and the
// dialog is shown anew, with the line as it was.
void leave_line_editor() {
  rl_cleanup_after_signal();
  bell_on_terminal(false);
}

void resume_line_editor() {
  bell_on_terminal(true);
  rl_reset_after_signal();
  show_header(KEYS);
  rl_forced_update_display();
}

// The line editor draws a long name over several lines of the window's
// width: after a resize it takes the new width and draws the line anew.
void resize_line_editor() { rl_resize_terminal(); }

const posix::TerminalUse LINE_EDITOR = {leave_line_editor, resume_line_editor,
                                        resize_line_editor};

// A paste, which the terminal brackets between "ESC [ 200 ~" and
// "ESC [ 201 ~" for a line editor that asks for it, is put in the line as
// it came, but for one line end at its end: a name copied with its line
// end is that name.
int paste_name(int, int) {
  static const std::string PASTE_END = "\033[201~";
  std::string text;
  for (;;) {
    int c = rl_read_key();
    if (c < 0)
      break; // the terminal has gone
    text += static_cast<char>(c);
    if (text.ends_with(PASTE_END)) {
      text.resize(text.size() - PASTE_END.size());
      break;
    }
  }
  for (const char *end : {"\r\n", "\n", "\r"})
    if (text.ends_with(end)) {
      text.resize(text.size() - std::strlen(end));
      break;
    }
  rl_insert_text(text.c_str());
  return 0;
}

// The dialog's own keys, in each keymap that the user's settings may put
// the editor in (emacs, vi insertion, vi command), over whatever the
// settings bind there. Ctrl-D on an empty line ends the input in any
// keymap.
void bind_dialog_keys() {
  for (const char *name : {"emacs-standard", "vi-insert", "vi-command"}) {
    Keymap keymap = rl_get_keymap_by_name(name);
    if (keymap == nullptr)
      continue;
    rl_bind_key_in_map('T' & 0x1f, switch_filter, keymap);
    rl_bind_key_in_map('\t', rl_complete, keymap);
    rl_bind_key_in_map('\r', rl_newline, keymap);
    rl_bind_key_in_map('\n', rl_newline, keymap);
    rl_bind_keyseq_in_map("\033[200~", paste_name, keymap);
  }
}

void setup_line_editor(FILE *terminal) {
  static bool done = false;
  if (done)
    return;
  done = true;
  rl_readline_name = "kobrat";
  rl_instream = terminal;
  rl_outstream = dialog.screen;
  // The tool's own signal handling stays in force in the dialog.
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_getc_function = read_terminal_char;
  rl_startup_hook = prefill;
  rl_completion_entry_function = complete_path;
  rl_attempted_completion_function = nullptr;
  // The user's settings are read now, so that the dialog's keys are bound
  // after them (a complaint about them shows on the terminal).
  bell_on_terminal(true);
  rl_initialize();
  bell_on_terminal(false);
  bind_dialog_keys();
  // The whole line is one name: no character breaks it into words, and
  // none quotes a part of it.
  static char no_breaks[] = "";
  rl_completer_word_break_characters = no_breaks;
  rl_basic_word_break_characters = no_breaks;
  rl_completer_quote_characters = nullptr;
  rl_filename_quote_characters = nullptr;
}

// One line from the user: nullptr when cancelled.
char *ask_line() {
  bell_on_terminal(true);
  posix::begin_terminal_use(LINE_EDITOR);
  char *line = readline("File name: ");
  posix::end_terminal_use();
  bell_on_terminal(false);
  if (line == nullptr && !posix::terminal_gone())
    std::fprintf(dialog.screen, "\n");
  return line;
}

#else // a plain line prompt

const char KEYS[] = "Enter takes the name, Ctrl-D cancels.";

void show_prompt() {
  if (!dialog.initial.empty())
    std::fprintf(dialog.screen, "File name [%s]: ", dialog.initial.c_str());
  else
    std::fprintf(dialog.screen, "File name: ");
}

// After a stop the dialog is shown anew (what was typed stays in the
// terminal's line).
void show_again() {
  show_header(KEYS);
  show_prompt();
}

const posix::TerminalUse PLAIN_PROMPT = {nullptr, show_again, nullptr};

void setup_line_editor(FILE *) {}

// A line read with the terminal's own editing. A read that ends where the
// terminal can no longer be asked for its mode is a terminal that has gone
// away; otherwise it is Ctrl-D.
char *ask_line() {
  show_prompt();
  int fd = posix::terminal_fd();
  std::string line;
  bool cancelled = false;
  posix::begin_terminal_use(PLAIN_PROMPT);
  for (;;) {
    char c;
    if (!posix::wait_readable(fd))
      continue;
    ssize_t n = sys::read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    struct termios mode;
    if (n < 0 || (n == 0 && sys::get_mode(fd, &mode) != 0)) {
      posix::terminal_lost();
      cancelled = true;
      break;
    }
    if (n == 0) {
      cancelled = line.empty();
      break;
    }
    if (c == '\n')
      break;
    line += c;
  }
  posix::end_terminal_use();
  if (cancelled) {
    if (!posix::terminal_gone())
      std::fprintf(dialog.screen, "\n");
    return nullptr;
  }
  if (line.empty())
    line = dialog.initial;
  return strdup(line.c_str());
}

#endif

} // namespace

bool dialog_available() {
  return posix::terminal_fd() >= 0 && !posix::terminal_gone();
}

const char *dialog_unavailable_reason() { return "needs a terminal"; }

DialogResult choose_file(const DialogSettings &settings, std::string &path) {
  int fd = posix::terminal_fd();
  if (fd < 0 || posix::terminal_gone())
    return DialogResult::UNAVAILABLE;
  static FILE *terminal = fdopen(dup(fd), "r+");
  dialog.screen = screen_stream();
  if (terminal == nullptr || dialog.screen == nullptr)
    return DialogResult::UNAVAILABLE;
  posix::save_terminal_mode();
  std::setvbuf(terminal, nullptr, _IONBF, 0);
  dialog.settings = &settings;
  dialog.initial = path;
  dialog.filter = settings.first_filter;
  setup_line_editor(terminal);
  show_header(KEYS);
  for (;;) {
    char *line = ask_line();
    if (posix::terminal_gone()) {
      std::free(line);
      return DialogResult::UNAVAILABLE;
    }
    if (line == nullptr)
      return DialogResult::CANCELLED;
    std::string typed = line;
    std::free(line);
    if (typed.empty())
      continue;
    if (holds_control_characters(typed.c_str())) {
      // A line end or another control character (pasted, or typed after
      // Ctrl-V) is kept to be edited.
      std::fprintf(dialog.screen,
                   "The name may not hold control characters (%s).\n",
                   shown_name(typed.c_str()).c_str());
      dialog.initial = typed;
      continue;
    }
    std::string name = in_home_folder(typed);
    if (is_folder(name)) {
      // A folder opens, as in a file dialog: the prompt comes back in it,
      // for a name there.
      dialog.initial = name.back() == '/' ? name : name + "/";
      continue;
    }
    if (take_name(name, path))
      return DialogResult::CHOSEN;
    dialog.initial = typed; // too long: kept to be edited
  }
}

} // namespace platform
