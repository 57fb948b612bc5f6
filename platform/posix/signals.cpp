// The signals on POSIX: SIGINT recorded for the main flow, which a wait of
// this layer is woken to take, and which abandons a write that waits for a
// pipe or a device; SIGTERM, SIGHUP and SIGQUIT ending the process once a
// write in progress to a file has finished, with the space reserved ahead
// given back and the terminal given back first; SIGTSTP, while the terminal
// is in use, made by the main flow with the terminal given back; and the
// signals kept from the threads the main flow starts.
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// --- waking the main flow -------------------------------------------------

int wake_pipe[2] = {-1, -1};

// Written once, by the first interrupt, and never read: a wait for a write
// to a pipe or a device, on any thread, watches it, and is abandoned as
// soon as it can be read.
int interrupted_pipe[2] = {-1, -1};

// A signal handler's news are in flags; this byte wakes a wait of the main
// flow to read them.
void wake_main_flow() {
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

// Once the flags are read, the bytes that woke the wait are taken away, so
// that the next wait waits.
void drain_wake_pipe() {
  char bytes[64];
  while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

bool make_pipe(int (&ends)[2]) {
  if (pipe(ends) != 0)
    return false;
  for (int fd : ends) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  return true;
}

void tell_writers() {
  if (interrupted_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(interrupted_pipe[1], &byte, 1);
    (void)ignored;
  }
}

// --- the handlers -----------------------------------------------------------

volatile std::sig_atomic_t interrupt_arrived = 0;
void (*interrupt_handler)(int) = nullptr;
volatile std::sig_atomic_t interrupt_seen = 0;
// The interrupt came from the terminal's key, which the terminal may have
// echoed.
volatile std::sig_atomic_t interrupt_typed = 0;

// The suspend signal while the terminal is in use: caught, so that the stop
// is made by the main flow with the terminal given back first.
volatile std::sig_atomic_t stop_asked = 0;
struct sigaction suspend_outside; // SIGTSTP's action outside a use
bool suspend_caught = false;

// The window's size changed while the terminal is in use by a user that
// draws for its width (SIGWINCH is otherwise left ignored, as by default).
volatile std::sig_atomic_t resize_asked = 0;
struct sigaction resize_outside;
bool resize_caught = false;

// Ends the process by the default action of `signal_number`, as soon as
// the handler that calls this returns. Async-signal-safe.
void end_by_default(int signal_number) {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal_number, &standard, nullptr);
  raise(signal_number); // held until the handler returns
}

// A signal that ends the process while this thread writes a block to the
// output: the process ends once that block is written (see GuardedWrite).
volatile std::sig_atomic_t end_after_own_write = 0;

// Ends the process by `signal_number` without cutting a write to the output
// file: no new write begins, a write of another thread is waited for, and
// one of this very thread is let finish first, the process ending when it
// has (had the default action been taken at once, it would have cut the
// write short and left a torn record). The space reserved ahead is given
// back and the terminal first. A write to a pipe or a device is not waited
// for: there is no file to keep whole. Async-signal-safe.
//
// `typed`: the signal came from the terminal's key, whose echo ("^C") may
// have left a line open there.
void end_after_writes(int signal_number, bool typed = false) {
  posix::give_terminal_back();
  if (typed)
    posix::note_key_echo();
  end_output_line();
  posix::ending_now = true;
  if (posix::writing_here) {
    end_after_own_write = signal_number;
    return;
  }
  const struct timespec moment = {0, 1000000};
  while (posix::writes_in_progress > 0)
    nanosleep(&moment, nullptr);
  posix::give_back_reserve();
  end_by_default(signal_number);
}

// The first interrupt is recorded for the main flow, and a write that waits
// for a pipe or a device is abandoned. A second one ends the process by the
// default action, once the writes to the output file are through.
extern "C" void on_interrupt(int signal_number, siginfo_t *info, void *) {
  // The terminal sends the signal of its key from the kernel; kill(2) does
  // not.
  const bool typed = info != nullptr && info->si_code == SI_KERNEL;
  if (interrupt_seen) {
    end_after_writes(signal_number, typed);
    return;
  }
  int saved = errno;
  interrupt_seen = 1;
  interrupt_typed = typed;
  interrupt_arrived = 1;
  wake_main_flow();
  tell_writers();
  errno = saved;
}

// SIGTERM, SIGHUP, SIGQUIT: the process ends by the signal, as without a
// handler, but only once the writes to the output file are through.
extern "C" void on_termination(int signal_number) {
  end_after_writes(signal_number);
}

extern "C" void on_suspend(int) {
  int saved = errno;
  stop_asked = 1;
  wake_main_flow();
  errno = saved;
}

extern "C" void on_resize(int) {
  int saved = errno;
  resize_asked = 1;
  wake_main_flow();
  errno = saved;
}

// Passes a change of the window's size on to the terminal's user.
void pass_on_resize() {
  if (resize_asked) {
    resize_asked = 0;
    posix::terminal_resized();
  }
}

// The handlers run with the other ending signals held off, and with
// SIGTTOU held off, so that putting the terminal's mode back never stops
// a process that has been moved to the background.
struct sigaction handler_action(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int held : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTTOU})
    sigaddset(&action.sa_mask, held);
  // No SA_RESTART, so a blocking call returns to be checked.
  action.sa_flags = 0;
  return action;
}

// The ending signals that are not ignored (nohup ignores SIGHUP) are
// caught to give the terminal back.
void catch_termination() {
  struct sigaction action = handler_action(on_termination);
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) == 0 &&
        before.sa_handler != SIG_IGN)
      sigaction(signal_number, &action, nullptr);
  }
}

bool interrupt_ignored = false;

} // namespace

namespace posix {

std::atomic<int> writes_in_progress{0};
std::atomic<bool> ending_now{false};
thread_local bool writing_here = false;

void end_if_asked() {
  if (end_after_own_write != 0) {
    give_back_reserve();
    end_by_default(end_after_own_write);
  }
}

bool wait_writable(int fd) {
  for (;;) {
    struct pollfd p[2] = {{fd, POLLOUT, 0}, {interrupted_pipe[0], POLLIN, 0}};
    int n = sys::poll(p, interrupted_pipe[0] >= 0 ? 2 : 1, -1);
    if (n > 0 && p[1].revents != 0)
      return false;
    if (n > 0 || (n < 0 && errno != EINTR))
      return true; // the write itself reports a fault
  }
}

bool interrupt_is_ignored() { return interrupt_ignored; }

bool wait_readable(int fd) {
  for (;;) {
    check_interrupt();
    if (stop_asked) {
      stop_asked = 0;
      stop_process(false);
      return false;
    }
    pass_on_resize();
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int n = sys::poll(p, wake_pipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR)
      return true; // the read itself reports the fault
    if (n > 0 && p[0].revents != 0) {
      check_interrupt();
      // Keys typed after the resize are read in the new width.
      pass_on_resize();
      return true;
    }
    if (n > 0 && p[1].revents != 0)
      drain_wake_pipe();
  }
}

void catch_suspend() {
  stop_asked = 0;
  struct sigaction caught = handler_action(on_suspend);
  suspend_caught = sigaction(SIGTSTP, nullptr, &suspend_outside) == 0 &&
                   suspend_outside.sa_handler != SIG_IGN &&
                   sigaction(SIGTSTP, &caught, nullptr) == 0;
}

void release_suspend() {
  if (suspend_caught)
    sigaction(SIGTSTP, &suspend_outside, nullptr);
  suspend_caught = false;
  // A stop asked for at the last moment is made now, the terminal given
  // back by its user.
  if (stop_asked) {
    stop_asked = 0;
    raise(SIGTSTP);
  }
}

void catch_resize() {
  resize_asked = 0;
  struct sigaction caught = handler_action(on_resize);
  resize_caught = sigaction(SIGWINCH, &caught, &resize_outside) == 0;
}

void release_resize() {
  if (resize_caught)
    sigaction(SIGWINCH, &resize_outside, nullptr);
  resize_caught = false;
  resize_asked = 0;
}

bool stop_process(bool whole_group) {
  if (!suspend_caught) // ignored
    return false;
  leave_terminal();
  struct sigaction standard = {}, caught;
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, &caught);
  if (whole_group)
    kill(0, SIGTSTP);
  else
    raise(SIGTSTP);
  // Continued (the shell's fg).
  sigaction(SIGTSTP, &caught, nullptr);
  retake_terminal();
  return true;
}

void quit_process() {
  struct sigaction quit;
  if (sigaction(SIGQUIT, nullptr, &quit) != 0 || quit.sa_handler == SIG_IGN)
    return;
  leave_terminal();
  // The process ends here, and the rest of its group with it, as the key
  // would have ended them.
  kill(0, SIGQUIT);
  end_by_default(SIGQUIT);
}

} // namespace posix

bool install_interrupt_handler(void (*handler)(int)) {
  if (wake_pipe[0] < 0 &&
      !(make_pipe(wake_pipe) && make_pipe(interrupted_pipe)))
    return false;
  catch_termination();
  // An interrupt ignored when the process started (a script's background
  // job) stays ignored, as the ending signals do.
  struct sigaction before;
  if (sigaction(SIGINT, nullptr, &before) == 0 &&
      before.sa_handler == SIG_IGN) {
    interrupt_ignored = true;
    return true;
  }
  interrupt_handler = handler;
  struct sigaction action = handler_action(nullptr);
  action.sa_sigaction = on_interrupt;
  action.sa_flags |= SA_SIGINFO;
  return sigaction(SIGINT, &action, nullptr) == 0;
}

void check_interrupt() {
  if (interrupt_arrived && interrupt_handler != nullptr) {
    interrupt_arrived = 0;
    if (interrupt_typed)
      posix::note_key_echo();
    void (*handler)(int) = interrupt_handler;
    interrupt_handler = nullptr;
    handler(SIGINT);
  }
}

// --- the threads ------------------------------------------------------------

int usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&set));
}

namespace {
sigset_t mask_before_hold;
} // namespace

void hold_signals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &mask_before_hold);
}

void release_signals() {
  pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

} // namespace platform
