// The platform layer: every service of the operating system that the tool
// and the output file module use, under our own names. Only the files
// below platform/ include operating system headers; each operating system
// has one backend that implements this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What an open file is, as far as reading and writing it go.
enum class FileKind {
  CLOSED,  // no file
  REGULAR, // a file on a disk: a read never waits
  PIPE,    // a pipe, FIFO or socket: a read may wait
  DEVICE,  // a terminal or another device: a read may wait
};

class File;

namespace backend {

// What a backend keeps about an output file, so that its writes reach it
// as whole blocks: where the next write lands; where the last write began,
// the point a failed block, or a failed close, cuts the file back to, and
// whether that point is known (once the file has been emptied, moved to
// its end or written: a file only opened is never cut); the name it was
// opened under, to cut it back by name once its close has failed; and how
// far space has been reserved ahead of the writes (while `reserving`).
struct OutputState {
  std::int64_t write_at = 0;
  std::int64_t block_at = 0;
  bool may_cut = false;
  std::string path;
  std::int64_t reserved_to = 0;
  bool reserving = false;
};

// How a backend reaches a File's output state (platform/backend.h).
struct FileAccess;

} // namespace backend

// A file of this layer: the system's own descriptor or handle, what it is,
// and what the backend keeps about it. Made by the open calls and ended by
// close_file; its owner keeps the one object, passes it by reference, and
// asks about it through the calls of this layer (is_open, file_kind). Only
// the backends read or set its fields; its output state is private to them.
class File {
public:
  std::intptr_t native = -1; // a descriptor on POSIX, a HANDLE on Windows
  FileKind kind = FileKind::CLOSED;

private:
  friend struct backend::FileAccess;
  backend::OutputState output;
};

inline FileKind file_kind(const File &file) { return file.kind; }
inline bool is_open(const File &file) { return file.kind != FileKind::CLOSED; }

// --- errors ---------------------------------------------------------------

// The code of the most recent failure of a platform call on this thread,
// and its text as the operating system words it.
int last_error();
void set_last_error(int error);
const char *error_text(int error);

// --- process and standard streams -------------------------------------------

// Makes sure the three standard descriptors are open (a closed one is tied
// to the null device, so no file we open takes its place; a write to a
// closed standard output or error still fails, as it did), and sets the
// buffering of standard output and standard error: unbuffered on a
// terminal, so every message shows when printed; fully buffered otherwise.
// A write to a pipe whose reader has gone then fails like any other write
// instead of ending the process.
void setup_standard_streams();

// Makes standard output write bytes as they are given, where the platform
// would otherwise turn LF into CR LF.
void binary_standard_output();

// Standard output (1) or standard error (2) as a file of this layer, to
// compare other files with; never to be closed. Closed when it cannot be
// told about.
File standard_stream(int which);

// --- messages ---------------------------------------------------------------

// Prints a message, formatted as printf does, on standard output (1) or
// standard error (2). What the other stream holds is written out first:
// where both go to one file or pipe, the messages stand in the order they
// were made, and each stream's bytes are as printf makes them.
void print_message(int which, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Ends the line that the process has left open on the terminal that
// standard output goes to, if it has, so that whatever follows the process
// (the shell's prompt) begins a line of its own: its messages, what it
// shows on the terminal and the terminal's echo of the interrupt key are
// taken into account. Nothing where standard output is not a terminal.
// Every end of the process calls it (setup_standard_streams arranges the
// ends by exit); safe in a signal handler.
void end_output_line();

// Whether a name holds a control character (a byte below 0x20, or 0x7F).
bool holds_control_characters(const char *name);

// A name as a message shows it. One that holds control characters has them
// escaped as `ls -b` shows them (\n, \t, \033, \177), and each backslash in
// it doubled, so that a name can neither move the cursor nor recolour the
// terminal; any other name is shown as it is (bytes above 0x7F too).
std::string shown_name(const char *name);

// --- the console interrupt --------------------------------------------------

// Installs `handler` for the console interrupt (Ctrl-C). The signal itself
// only records that it came; the handler then runs in the main flow, at the
// next call of `check_interrupt` or as soon as a wait of this layer is woken
// by it. The installation is one-shot: from the moment the interrupt
// arrives, a second one ends the process by the default action. Returns
// false when the handler could not be installed.
//
// Where the platform has further signals that end the process (on POSIX
// SIGTERM, SIGHUP and SIGQUIT, unless they are ignored), they keep their
// default action, at once, but give the terminal back first; and the
// suspend signal stops the process with the terminal given back, to take
// it again when the process is continued.
bool install_interrupt_handler(void (*handler)(int signal_number));

// Runs the interrupt handler now if the interrupt has arrived.
void check_interrupt();

// Puts the terminal back as it was found, if this layer changed it: its
// mode, and the modes that the dialog's line editor switched on with escape
// sequences; a prompt left unanswered gets a line end, so that whatever
// comes next begins a line of its own. Safe to call at any time, also more
// than once.
void restore_console();

// --- files ------------------------------------------------------------------

// Opens an input file for reading, sharing it fully with other processes.
// A directory is not an input file. The file is closed on failure.
File open_input(const char *path);

// Reads up to `count` bytes. Returns the number read, 0 at the end of the
// input, -1 on a failure. While it waits for a slow input (a pipe, a
// terminal) the console interrupt is delivered.
long read_input(File &file, void *buffer, std::size_t count);

// Which files an output open may take.
enum class Disposition {
  NEW_FILE,        // only a file it creates
  EXISTING_FILE,   // only a file that exists
  NEW_OR_EXISTING, // either; an existing file keeps its content
};

// Opens an output file at its start, others allowed to read it: a regular
// file for reading and writing, anything else (a FIFO, a device) for
// writing only, so that a reader that goes away is a failed write. While
// the open waits (for a FIFO's reader) the console interrupt is delivered.
// The file is closed on failure.
File open_output_file(const char *path, Disposition how);

// Keeps other writers off an output file from now until it is closed;
// readers are not stopped. Files other than regular ones, and file systems
// without locks, are taken unlocked.
enum class LockResult { LOCKED, IN_USE, FAILED };
LockResult lock_output(File &file);

// Whether `a` and `b` are one and the same file, under whatever names they
// were opened; files of different kinds never are. False, with the reason
// in last_error, when that cannot be told; `same` is then unchanged.
bool same_file(const File &a, const File &b, bool &same);

// Empties an output file that was opened keeping its content. Devices and
// pipes cannot be emptied and need not be.
bool empty_file(File &file);

// Moves an output file's write position to its end.
bool seek_to_end(File &file);

// Writes all `count` bytes as one block, going on after short writes and
// interrupted calls. The block reaches the file whole or not at all: on a
// failure a regular file is cut back to where the block began (a pipe or a
// device cannot be taken back), and false is returned with the write's
// failure in last_error.
bool write_all(File &file, const void *bytes, std::size_t count);

// Closes the file, which is closed afterwards whatever the outcome. False
// when the close reported a failure: the last block written may not have
// reached the file whole, so a regular output file that has been emptied,
// moved to its end or written is then cut back, by the name it was opened
// under, to where its last block began; last_error keeps the close's
// failure. A file only opened is never cut.
bool close_file(File &file);

// True when anything at all is at the path. A path that cannot be reached
// (a folder on the way that may not be searched, a name too long, a loop
// of links) counts as absent; one whose test fails otherwise (an I/O
// error) counts as there, so that nothing is emptied unasked.
bool path_exists(const char *path);

// Whether a failed open's error says that nothing is at the path.
bool error_means_absent(int error);

// The characters that, standing first in an output name, ask for the
// file-selection dialog instead of naming a file: "-" where "/" begins an
// absolute path, "-" and "/" where it does not.
extern const char DIALOG_NAME_MARKS[];

// Switches the file services to names in the ANSI code page where the
// platform has code pages; elsewhere it does nothing.
void use_ansi_file_names();

// --- threads ----------------------------------------------------------------

// How many processors this process may run on: at least 1.
int usable_processors();

// Keeps the console interrupt away from the threads of the process's own
// that the calling thread (the main flow's) starts: between these two
// calls it is held back from the calling thread, and a thread started
// meanwhile never takes it; the main flow takes it once released. A second
// interrupt, which ends the process at once, waits until a write in
// progress on any thread has finished, so that no write is cut.
void hold_signals();
void release_signals();

// --- console input ----------------------------------------------------------

// What read_console_key returns when it took no key: the process was
// stopped (the suspend key, Ctrl-Z, where the platform has one) and has
// been continued, or the quit key came while quitting is ignored. The
// caller shows its question again and asks once more.
inline constexpr int KEY_ASK_AGAIN = -2;

// Reads one key from the terminal itself (not from standard input): no echo,
// no waiting for Enter, the interrupt key read as an ordinary character (3).
// The rest of a key that sends several characters is read and dropped.
// Where the terminal has a quit and a suspend key, those do what they mean
// there: the quit key ends the process by the quit signal, and the suspend
// key stops it (KEY_ASK_AGAIN once it is continued). Returns the key's
// first character, KEY_ASK_AGAIN, or -1 when there is no terminal (or it
// reads as ended or failed).
int read_console_key();

// Shows `text` on the terminal that read_console_key reads, unless standard
// error goes to that terminal: a caller that writes its question on
// standard error thus shows it where the answer is typed as well. With
// `even_there`, shows it on that terminal in any case.
void show_on_console(const char *text, bool even_there = false);

// Shows `text` on the terminal that standard input reads, when it is one
// and standard error does not go to it: the prompt of a wait for Enter.
void show_on_input_terminal(const char *text);

// The width in columns of the terminal that standard output (1) or standard
// error (2) goes to; 0 when it is not a terminal.
int terminal_columns(int which);

// The size of a regular file; -1 for any other file, or when it cannot be
// told.
std::int64_t file_size(const File &file);

// Reads one character from standard input through its buffering: the first
// call on a terminal waits for a whole line; characters left over are given
// to later calls at once. Returns -1 at the end of the input.
int read_standard_input_char();

// --- the file-selection dialog ----------------------------------------------

struct FileFilter {
  const char *label;   // "Data Files (*.OUT)"
  const char *pattern; // "*.OUT"
};

struct DialogSettings {
  const char *title;
  const FileFilter *filters;
  int filter_count;
  int first_filter; // counted from 1
};

enum class DialogResult { CHOSEN, CANCELLED, UNAVAILABLE };

// The size of the dialog's path buffer, its terminating NUL included: the
// longest path that the platform's file services take (PATH_MAX on POSIX,
// MAX_PATH for the ANSI calls on Windows). Each backend states it.
extern const std::size_t DIALOG_PATH_CHARS;

// Whether a dialog can be shown at all (on POSIX: whether the process has
// a terminal to show it on; one that has read as ended or failed, such as
// a terminal window closed, is none).
bool dialog_available();
// What the dialog needs to be shown, for the message when it cannot be.
extern const char DIALOG_NEEDS[];

// Lets the user pick or type a path. `path` (of `path_size` bytes) holds
// the initial name and receives the chosen path; `file_title` receives the
// last component of it. UNAVAILABLE when no dialog can be shown at all, or
// when its terminal goes away while it is shown.
DialogResult choose_file(const DialogSettings &settings, char *path,
                         std::size_t path_size, char *file_title,
                         std::size_t title_size);

} // namespace platform
