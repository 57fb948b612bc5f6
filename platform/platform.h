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
// A write to a pipe whose reader has gone, or one past the size a file may
// have (on POSIX, ulimit -f), then fails like any other write instead of
// ending the process.
void setup_standard_streams();

// Takes note of the program's arguments as the system handed them over.
// Where it hands them over in a code page (on Windows the ANSI one, unless
// the program's manifest makes that UTF-8), a character that the code page
// lacks arrives as a look-alike or a '?' ("\u03A9mega" as "Omega"), and the
// name would reach another file: an open of such an argument (the very
// string of `argv`) then fails, its reason saying that the name cannot be
// used. Called before any file is opened; elsewhere it does nothing.
void take_arguments(int argc, char **argv);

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

// Whether a name holds a control character: a byte below 0x20, 0x7F, a C1
// control (U+0080 to U+009F) in UTF-8, or a byte 0x80 to 0x9F outside any
// UTF-8 sequence, which a terminal may take for a C1 control.
bool holds_control_characters(const char *name);

// A name as a message shows it. One that holds control characters has them
// escaped as `ls -b` shows them (\n, \t, \033, \177, \302\233), and each
// backslash in it doubled, so that a name can neither move the cursor nor
// recolour the terminal; any other name is shown as it is (its other bytes
// above 0x7F too).
std::string shown_name(const char *name);

// --- the console interrupt --------------------------------------------------

// Installs `handler` for the console interrupt (Ctrl-C). The signal itself
// only records that it came; the handler then runs in the main flow, at the
// next call of `check_interrupt` or as soon as a wait of this layer is woken
// by it, and a write of write_all to a pipe or a device that waits for room
// is abandoned. The installation is one-shot: from the moment the
// interrupt arrives, a second one ends the process by the default action,
// as soon as the writes to a regular output file in progress are through.
// Where the interrupt was ignored when the process started (on POSIX, a
// script's background job), it stays ignored and no handler is installed.
// Returns false when the handler could not be installed.
//
// Where the platform has further signals that end the process (on POSIX
// SIGTERM, SIGHUP and SIGQUIT, unless they are ignored), they end it by
// their default action as a second interrupt does: after the writes to a
// regular output file in progress, with the space reserved ahead of them
// given back and the terminal given back first. The suspend signal stops
// the process with the terminal given back, to take it again when the
// process is continued. On Windows, Ctrl-Break is the interrupt as Ctrl-C
// is, and the console's close, a log-off and a shut-down end the process as
// a second interrupt does, with the console's mode and code page given
// back.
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

// Opens an output file at its start, others allowed to read it, for writing
// only: nothing reads it back, a file that may be written but not read is
// taken, and a FIFO's reader that goes away is a failed write. While the
// open waits (for a FIFO's reader) the console interrupt is delivered.
// NEW_FILE on a symbolic link whose target does not exist creates the
// target. The file is closed on failure.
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
// failure in last_error. A write to a pipe or a device that waits for room
// when the console interrupt comes is abandoned, on whichever thread it is
// made: false, with the platform's error for an interrupted call; the
// caller then lets the interrupt end the run.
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

// --- threads ----------------------------------------------------------------

// How many processors this process may run on: at least 1.
int usable_processors();

// Keeps the console interrupt away from the threads of the process's own
// that the calling thread (the main flow's) starts: between these two
// calls it is held back from the calling thread, and a thread started
// meanwhile never takes it; the main flow takes it once released. A signal
// that ends the process (a second interrupt) waits until a write to a
// regular output file in progress on any thread has finished, so that no
// write is cut.
void hold_signals();
void release_signals();

// --- console input ----------------------------------------------------------

// What read_console_key returns when it took no key: the process was
// stopped (the suspend key, Ctrl-Z, where the platform has one) and has
// been continued, or the quit key came while quitting is ignored. The
// caller shows its question again and asks once more.
inline constexpr int KEY_ASK_AGAIN = -2;

// Drops the keys typed on the terminal (the console) that nobody has read
// yet, so that a question shown after this is answered only by a key
// pressed once it shows, never by one typed ahead (a second Enter, the line
// end of a pasted name).
void discard_typed_keys();

// Reads one key from the terminal itself (not from standard input): no echo,
// no waiting for Enter, the interrupt key read as an ordinary character (3).
// The rest of a key that sends several characters is read and dropped.
// Where the terminal has interrupt, quit and suspend keys, those do what
// they mean there: the quit key ends the process by the quit signal, the
// suspend key stops it (KEY_ASK_AGAIN once it is continued), and the
// interrupt key, or the quit key, does nothing while its signal is
// ignored. Returns the key's first character, KEY_ASK_AGAIN, or -1 when
// there is no terminal (or it reads as ended or failed).
int read_console_key();

// Shows `text` on the terminal that read_console_key reads, unless standard
// error goes to that terminal: a caller that writes its question on
// standard error thus shows it where the answer is typed as well. With
// `even_there`, shows it on that terminal in any case.
void show_on_console(const char *text, bool even_there = false);

// Waits for Enter on the terminal that read_console_key reads, never on
// standard input, whose bytes may be the input file's: the keys up to the
// line end are taken, and what is typed after it is left for whoever reads
// the terminal next. Returns at once where there is no terminal, and at
// its end or failure.
void wait_for_enter();

// The width in columns of the terminal that standard output (1) or standard
// error (2) goes to; 0 when it is not a terminal.
int terminal_columns(int which);

// The size of a regular file; -1 for any other file, or when it cannot be
// told.
std::int64_t file_size(const File &file);

// --- the file-selection dialog ----------------------------------------------

struct FileFilter {
  const char *label;   // "Data Files (*.OUT)"
  const char *pattern; // "*.OUT"
};

struct DialogSettings {
  const char *title;
  const FileFilter *filters;
  int filter_count;
  int first_filter; // the filter chosen when the dialog opens, from 0
};

enum class DialogResult { CHOSEN, CANCELLED, UNAVAILABLE };

// The room for a path in the dialog, in characters with the terminating
// NUL: the longest path that the platform's file services take (PATH_MAX
// on POSIX, MAX_PATH where the Windows dialog has it). A longer name is
// refused there with a message giving the limit ("The name is too long (at
// most N characters)", N one less). Each backend states its own.
extern const std::size_t DIALOG_PATH_SIZE;

// Whether a dialog can be shown at all (on POSIX: whether the process has
// a terminal to show it on; one that has read as ended or failed, such as
// a terminal window closed, is none).
bool dialog_available();

// Why the dialog cannot be shown, after dialog_available or choose_file
// said so, in words that follow "the file selection dialog ": "needs a
// terminal", "needs a desktop to show its window on", ...
const char *dialog_unavailable_reason();

// Lets the user pick or type a path. `path` holds the initial name and
// receives the chosen path. A name the dialog cannot take (too long, or
// one that could not reach the file it names) is refused there with a
// message, and the dialog asks again. UNAVAILABLE when no dialog can be
// shown at all, or when its terminal goes away while it is shown.
DialogResult choose_file(const DialogSettings &settings, std::string &path);

} // namespace platform
