// What the pieces of the POSIX backend share among themselves.
#pragma once

#include <atomic>
#include <csignal>

namespace platform::posix {

// Writes of output in progress, on any thread, and whether a second
// interrupt is ending the process: it waits for the writes, and no new one
// begins. Lock-free, so the signal handler may use them.
extern std::atomic<int> writes_in_progress;
extern std::atomic<bool> ending_now;
// Whether the calling thread is in such a write (a signal handler on it
// must not wait for its own write).
extern thread_local bool writing_here;

// Waits until `fd` can be read (or reports an error or hang-up that the
// read will show). The console interrupt, if it arrives meanwhile, is
// handed to the main flow's handler, which ends the run.
void wait_readable(int fd);

// The controlling terminal, opened once for the whole process; -1 when the
// process has none.
int terminal_fd();

// Remembers the terminal's mode before this layer changes it, so that
// restore_console() can put it back from any path out.
void save_terminal_mode();

} // namespace platform::posix
