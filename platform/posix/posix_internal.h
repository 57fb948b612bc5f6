// What the pieces of the POSIX backend share among themselves.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>

namespace platform::posix {

// --- signals.cpp ------------------------------------------------------------

// Writes to a regular output file in progress, on any thread, and whether
// a signal is ending the process (a second interrupt, SIGTERM, SIGHUP,
// SIGQUIT): it waits for the writes, and no new one begins. Lock-free, so
// the signal handler may use them.
extern std::atomic<int> writes_in_progress;
extern std::atomic<bool> ending_now;
// Whether the calling thread is in such a write (a signal handler on it
// must not wait for its own write).
extern thread_local bool writing_here;

// At the end of a write to a regular output file: where a signal came
// during it that ends the process, the process ends now, by that signal,
// with the space reserved ahead given back.
void end_if_asked();

// Waits until `fd` (a pipe or a device, opened not to block) can take more
// bytes, or reports a fault that the write will show. False once the
// console interrupt has arrived: the write is then abandoned. Any thread
// may wait here.
bool wait_writable(int fd);

// Whether the console interrupt was ignored when the process started, and
// so stays ignored.
bool interrupt_is_ignored();

// Waits until `fd` can be read (or reports an error or hang-up that the
// read will show). The console interrupt, if it arrives meanwhile, is
// handed to the main flow's handler, which ends the run. A stop asked for
// meanwhile (the suspend key while the terminal is in use) is made here;
// false is then returned once the process is continued, with nothing read:
// the terminal's user has taken the terminal again and shown its prompt,
// and the caller may ask anew.
bool wait_readable(int fd);

// While the terminal is in use: the suspend signal, unless it is ignored,
// is caught, so that the stop is made by the main flow (`catch_suspend`),
// and its action outside a use put back afterwards (`release_suspend`),
// which then makes a stop asked for at the last moment.
void catch_suspend();
void release_suspend();

// While the terminal is in use by a user that draws for its width: the
// window-size signal is caught, and wait_readable passes it on
// (terminal_resized) before it returns.
void catch_resize();
void release_resize();

// While the terminal is in use: stops the process as the suspend key does,
// the terminal given back first and taken again by the user's `resume`
// once the process is continued. `whole_group` for the key read as a
// character: the process group is stopped, as the terminal itself would
// have stopped it. False, with nothing done, when the suspend signal is
// ignored.
bool stop_process(bool whole_group);

// Ends the process as the terminal's quit key does (the terminal given
// back first); returns, with nothing done, only when the quit signal is
// ignored.
void quit_process();

// --- files.cpp --------------------------------------------------------------

// Gives back the space reserved ahead of the writes past the end of the
// output file, if any is. Async-signal-safe, for a signal that ends the
// process once the writes are through.
void give_back_reserve();

// --- terminal.cpp -----------------------------------------------------------

// The controlling terminal, opened once for the whole process; -1 when the
// process has none.
int terminal_fd();

// Remembers the terminal's mode before this layer changes it, so that
// restore_console() can put it back from any path out.
void save_terminal_mode();

// Whether the terminal has read as ended or failed (its window closed, the
// line hung up): from then on it is no terminal. terminal_lost() says so.
bool terminal_gone();
void terminal_lost();

// Writes to the terminal. The modes that escape sequences in the bytes
// switch on (bracketed paste, the keypad) are noted, so that every way out
// of the process can switch them off again.
void write_terminal(const char *bytes, std::size_t count);

// A user of the terminal (the dialog's line editor, the question's key):
// while it waits for keys, the terminal is in a mode of its own with a
// prompt showing. `leave` gives the terminal back, as far as the user
// itself changed it, before the process stops or ends; `resume` takes it
// again and shows the prompt anew after the process is continued;
// `resized`, where the user draws for the terminal's width, draws anew
// after the window's size has changed. Any may be null.
struct TerminalUse {
  void (*leave)();
  void (*resume)();
  void (*resized)() = nullptr;
};

// Marks the time the terminal is in use. While it is, the suspend signal
// does not stop the process at once: the stop is made at the next wait of
// this layer, with the terminal given back first. A stop asked for at the
// end of the use is made then. A change of the window's size meanwhile is
// passed to the user's `resized` at the next wait.
void begin_terminal_use(const TerminalUse &use);
void end_terminal_use();

// The window's size has changed while the terminal is in use: its user
// draws anew.
void terminal_resized();

// Gives the terminal back as it was found, as far as a signal handler can:
// the modes that escape sequences switched on are switched off, a prompt
// still waiting for keys has its line ended, and the terminal's mode is
// put back. The mode is put back whether or not a prompt is in use: a
// signal may come while the main flow is half way through giving the
// terminal back itself. Async-signal-safe.
void give_terminal_back();

// Finds out, once at the start, which of the process's outputs go to the
// terminal that standard output goes to (standard error, the controlling
// terminal), for end_output_line to know where they leave the cursor.
void watch_output_line();

// The interrupt came from the terminal's key: where the terminal echoes it
// ("^C") on the terminal that standard output goes to, a line is open
// there. Async-signal-safe.
void note_key_echo();

// Before the process stops or ends, in the main flow: the user of the
// terminal, while it is in use, gives back what it changed itself, then
// give_terminal_back() the rest.
void leave_terminal();

// After the process was continued from a stop made by leave_terminal():
// the mode the terminal has now becomes the one to give back at the end,
// and the user of the terminal takes it again.
void retake_terminal();

} // namespace platform::posix
