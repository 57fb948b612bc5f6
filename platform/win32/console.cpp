// The console on Windows: standard streams, the interrupt (SIGINT through
// the C runtime), the console itself (CONIN$) for single keys, and the
// Enter wait; and the reads of pipes and consoles, which the interrupt
// wakes.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

using win32::is_console;

// --- interrupt: the signal only records and wakes; the main flow acts ---

// The C runtime runs a SIGINT handler on a thread of its own, started for
// the console's Ctrl-C event, while the main thread goes on. So the handler
// only records the arrival and wakes the main thread's waits.
volatile LONG interrupt_arrived = 0;
HANDLE wake_event = nullptr; // manual reset, set by the handler
DWORD main_thread = 0;
void (*interrupt_handler)(int) = nullptr;

extern "C" void on_interrupt(int) {
  std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends the process
  InterlockedExchange(&interrupt_arrived, 1);
  if (wake_event != nullptr)
    SetEvent(wake_event);
  win32::cancel_dialogs(main_thread);
}

// Waits up to `milliseconds` for the interrupt, then handles it if it came.
void wait_for_interrupt(DWORD milliseconds) {
  if (wake_event == nullptr)
    Sleep(milliseconds);
  else if (WaitForSingleObject(wake_event, milliseconds) == WAIT_OBJECT_0)
    ResetEvent(wake_event); // before the flag is read: no arrival is lost
  check_interrupt();
}

// A console handle is signalled while input events wait in its buffer.
void wait_for_console(HANDLE console) {
  for (;;) {
    check_interrupt();
    HANDLE both[2] = {console, wake_event};
    DWORD count = wake_event != nullptr ? 2 : 1;
    DWORD woken = WaitForMultipleObjects(count, both, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0 + 1)
      return; // input is there, or a failure that the read reports
    ResetEvent(wake_event);
  }
}

// --- pipes: read by a thread of their own, so that the wait can be woken ---

// A pipe cannot be waited on, and a read of one that has gone quiet blocks
// until data comes or the writer closes it; under wine a pipe of the host
// cannot even be asked whether data waits (PeekNamedPipe fails). So the
// reader thread makes the read while the main flow waits for its end or
// for the interrupt, whichever comes first.
struct PipeRead {
  HANDLE pipe = nullptr;
  void *buffer = nullptr;
  DWORD size = 0;
  DWORD got = 0;
  BOOL done = FALSE;
  DWORD error = NO_ERROR;
};
// Set by the main flow before read_asked, by the reader before read_ended.
PipeRead pipe_read;
HANDLE read_asked = nullptr; // auto reset
HANDLE read_ended = nullptr; // auto reset
HANDLE reader = nullptr;

DWORD WINAPI reader_thread(void *) {
  while (WaitForSingleObject(read_asked, INFINITE) == WAIT_OBJECT_0) {
    pipe_read.done = ReadFile(pipe_read.pipe, pipe_read.buffer, pipe_read.size,
                              &pipe_read.got, nullptr);
    pipe_read.error = pipe_read.done ? NO_ERROR : GetLastError();
    SetEvent(read_ended);
  }
  return 1;
}

bool start_reader() {
  read_asked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  read_ended = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (read_asked == nullptr || read_ended == nullptr)
    return false;
  reader = CreateThread(nullptr, 0, reader_thread, nullptr, 0, nullptr);
  return reader != nullptr;
}

// The interrupt's handler ends the run, closing the pipe on its way. The
// pending read is cancelled first, so that the close need not wait for it
// (wine cannot cancel it, and its close does not wait). A handler that
// returns finds the read ended, with data or cancelled.
BOOL read_pipe(HANDLE pipe, void *buffer, DWORD size, DWORD *got) {
  static const bool started = start_reader();
  check_interrupt();
  if (!started || wake_event == nullptr)
    return ReadFile(pipe, buffer, size, got, nullptr);
  pipe_read = {pipe, buffer, size, 0, FALSE, NO_ERROR};
  SetEvent(read_asked);
  HANDLE ends[2] = {read_ended, wake_event};
  for (;;) {
    DWORD woken = WaitForMultipleObjects(2, ends, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0)
      break;
    if (woken != WAIT_OBJECT_0 + 1) { // the wait failed: the read alone
      WaitForSingleObject(read_ended, INFINITE);
      break;
    }
    ResetEvent(wake_event); // before the flag is read: no arrival is lost
    if (interrupt_arrived && interrupt_handler != nullptr)
      CancelSynchronousIo(reader);
    check_interrupt();
  }
  *got = pipe_read.got;
  SetLastError(pipe_read.error);
  return pipe_read.done;
}

// --- the console ---

HANDLE console_input() {
  // Standard input may be redirected; CONIN$ is always the console's own.
  static HANDLE conin =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return conin;
}

DWORD found_mode = 0;
bool mode_saved = false;

// The console's output code page as found, where the run changes it.
UINT found_output_code_page = 0;

void restore_output_code_page() {
  if (found_output_code_page != 0)
    SetConsoleOutputCP(found_output_code_page);
}

bool is_modifier(WORD virtual_key) {
  switch (virtual_key) {
  case VK_SHIFT:
  case VK_CONTROL:
  case VK_MENU:
  case VK_CAPITAL:
  case VK_NUMLOCK:
  case VK_SCROLL:
  case VK_LWIN:
  case VK_RWIN:
    return true;
  default:
    return false;
  }
}

// The key a console input event stands for: a character, or 0 for a key
// without one (an arrow or function key). Key releases, modifier keys on
// their own, mouse and window events stand for none.
bool key_of(const INPUT_RECORD &event, int *key) {
  if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown)
    return false;
  char c = event.Event.KeyEvent.uChar.AsciiChar;
  if (c == 0 && is_modifier(event.Event.KeyEvent.wVirtualKeyCode))
    return false;
  *key = static_cast<unsigned char>(c);
  return true;
}

int next_key(HANDLE console) {
  for (;;) {
    wait_for_console(console);
    INPUT_RECORD event;
    DWORD count = 0;
    if (!ReadConsoleInputA(console, &event, 1, &count))
      return -1;
    int key;
    if (count == 1 && key_of(event, &key))
      return key;
  }
}

bool is_console_stream(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && is_console(handle);
}

} // namespace

namespace win32 {

BOOL read_interruptible(HANDLE handle, void *buffer, DWORD size, DWORD *got) {
  *got = 0;
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_PIPE)
    return read_pipe(handle, buffer, size, got);
  bool console = type == FILE_TYPE_CHAR && is_console(handle);
  if (console)
    wait_for_console(handle);
  check_interrupt();
  BOOL done = ReadFile(handle, buffer, size, got, nullptr);
  // A Ctrl-C ends a console read with nothing read before the C runtime's
  // thread has run the signal handler: it is given a moment to arrive.
  if (console && *got == 0)
    wait_for_interrupt(200);
  return done;
}

} // namespace win32

void setup_standard_streams() {
  // A file this layer opens is a handle and never takes the place of a
  // closed standard stream, so a missing one needs no stand-in here.
  // Standard output and error stay in text mode, as for every program on
  // this platform: a line of a message ends in CR LF.
  bool out_console = is_console_stream(STD_OUTPUT_HANDLE);
  bool err_console = is_console_stream(STD_ERROR_HANDLE);
  std::setvbuf(stdout, nullptr, out_console ? _IONBF : _IOFBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, err_console ? _IONBF : _IOFBF, BUFSIZ);
  // Where the manifest made the names UTF-8, the console shows them as
  // such for the run, and is given back its own code page at the end.
  UINT found = GetConsoleOutputCP();
  if ((out_console || err_console) && GetACP() == CP_UTF8 && found != 0 &&
      found != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    found_output_code_page = found;
    std::atexit(restore_output_code_page);
  }
  std::atexit(end_output_line);
}

// The console knows where its cursor stands: a line is open where it is
// not at the start of one.
void end_output_line() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  DWORD written = 0;
  if (is_console_stream(STD_OUTPUT_HANDLE) &&
      GetConsoleScreenBufferInfo(out, &screen) &&
      screen.dwCursorPosition.X != 0)
    WriteConsoleA(out, "\r\n", 2, &written, nullptr);
}

int usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    return 1;
  int count = 0;
  for (; process != 0; process &= process - 1)
    ++count;
  return count > 0 ? count : 1;
}

// The C runtime takes Ctrl-C on a thread of its own: no other thread needs
// keeping from it.
void hold_signals() {}
void release_signals() {}

void binary_standard_output() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool install_interrupt_handler(void (*handler)(int)) {
  interrupt_handler = handler;
  main_thread = GetCurrentThreadId();
  if (wake_event == nullptr)
    wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake_event == nullptr)
    return false;
  return std::signal(SIGINT, on_interrupt) != SIG_ERR;
}

void check_interrupt() {
  if (!interrupt_arrived)
    return;
  InterlockedExchange(&interrupt_arrived, 0);
  void (*handler)(int) = interrupt_handler;
  interrupt_handler = nullptr;
  if (handler != nullptr)
    handler(SIGINT);
}

void restore_console() {
  if (mode_saved)
    SetConsoleMode(console_input(), found_mode);
  restore_output_code_page();
}

int read_console_key() {
  HANDLE console = console_input();
  DWORD before;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &before))
    return -1;
  if (!mode_saved) {
    found_mode = before;
    mode_saved = true;
    // Every end of the process puts the mode back.
    std::atexit(restore_console);
  }
  // No line input, no echo, and Ctrl-C read as the character 3.
  if (!SetConsoleMode(console, 0))
    return -1;
  int key = next_key(console);
  SetConsoleMode(console, before);
  return key;
}

// The question and the Enter prompt go to standard error alone here.
void show_on_console(const char *, bool) {}

// Keys typed ahead stay in the console's input buffer here.
void discard_typed_keys() {}

// The console's width is that of its screen buffer, where a line wraps.
// Its output takes backspaces back along a line, so the progress figures
// are shown and erased on it as on a terminal.
int terminal_columns(int which) {
  HANDLE handle =
      GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(handle, &screen) || screen.dwSize.X <= 0)
    return 0;
  return screen.dwSize.X;
}

namespace backend {

// The console tells where its cursor stands (end_output_line): nothing to
// note.
void note_message(int, const char *, std::size_t) {}

} // namespace backend

std::int64_t file_size(const File &file) {
  LARGE_INTEGER size;
  if (file.kind != FileKind::REGULAR ||
      !GetFileSizeEx(win32::handle_of(file), &size))
    return -1;
  return size.QuadPart;
}

// The Enter wait reads standard input here: on a console, one read takes
// the whole line typed.
void wait_for_enter() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE)
    return;
  char line[4096];
  DWORD count = 0;
  win32::read_interruptible(in, line, sizeof line, &count);
}

} // namespace platform
