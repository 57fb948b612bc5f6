// A Windows helper for the tests of kobrat.exe under wine: it does what a
// user does with the file-selection dialog and the console, and prints
// what the dialog shows. It runs beside kobrat.exe in the same wine prefix.
//
//   windows_driver.exe STEP...
//
// The steps run in order; each waits for what it needs (at most 20 s):
//   dialog      until the dialog "Output File Selection" is shown
//   show        prints the dialog's title, its file types, the chosen type
//               (counted from 1) and the text of the file name box
//   files       prints the names in the dialog's file list
//   type=N      chooses the Nth file type, as a click in the list does
//   name=TEXT   puts TEXT into the file name box
//   open        presses Open
//   cancel      presses Cancel
//   closed      until the dialog is gone
//   raw         until kobrat.exe reads its console's keys raw (mode 0)
//   key=NAME    writes a key into kobrat.exe's console once it reads keys
//               raw: a character, or Enter, F5, CtrlC
//   ahead=NAME  writes a key into kobrat.exe's console at once, as a key
//               typed ahead of what kobrat.exe reads
//   event=NAME  hands kobrat.exe a console event as the system does, on a
//               thread started in it at kernel32's CtrlRoutine: break
//               (Ctrl-Break), close (the console window closed), logoff,
//               shutdown
//   endsession  tells kobrat.exe's windows that the session ends (a
//               log-off), as the system tells a process that has loaded
//               the window libraries: WM_QUERYENDSESSION, then WM_ENDSESSION
//   host FILE PROGRAM ARG...
//               runs PROGRAM with the ARGs (the rest of the steps) in the
//               driver's own console and standard streams, and ends with
//               its exit status; FILE gets the console's input mode before
//               it starts and after it has ended, which the console keeps
//               while the driver holds it
//   readonly    prints whether the dialog shows its "Open as read-only"
//               check box
//   unseen PROGRAM ARG...
//               runs PROGRAM with the ARGs (the rest of the steps) in a
//               window station of its own that is not shown on a screen,
//               as a service's is, with the driver's standard streams;
//               prints its exit status once it ends
// The steps come from the wide command line, so names outside the ANSI
// code page arrive whole.
// It prints one line per fact ("title: ...") and ends with status 0, or
// with 1 and a line on standard error naming the step that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace {

const wchar_t DIALOG_TITLE[] = L"Output File Selection";
constexpr DWORD STEP_TIME_LIMIT = 20000; // milliseconds
// The dialog's controls, as the common dialogs number them.
constexpr int FILE_TYPES = 0x470; // cmb1
constexpr int FILE_NAME = 0x47c;  // cmb13
constexpr int FILE_LIST = 0x461;  // lst2: the shell view
constexpr int OPEN_BUTTON = IDOK;
constexpr int CANCEL_BUTTON = IDCANCEL;

HWND dialog = nullptr;

[[noreturn]] void fail(const char *step, const char *what) {
  std::fprintf(stderr, "%s: %s\n", step, what);
  std::exit(1);
}

// Waits until `done` holds, looking every 20 ms; false after the limit.
template <typename Done> bool wait_until(Done done) {
  for (DWORD start = GetTickCount(); !done();) {
    if (GetTickCount() - start > STEP_TIME_LIMIT)
      return false;
    Sleep(20);
  }
  return true;
}

// UTF-16 to UTF-8, for printing.
std::string narrow(const std::wstring &wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0,
                                 nullptr, nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  if (size > 1)
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::wstring widen(const char *text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1)
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  return wide;
}

// The text of a window, through the wide-character message: the ANSI one
// gives only the first letter of a combo box's items under wine.
std::wstring text_of(HWND window) {
  wchar_t text[1024] = L"";
  SendMessageW(window, WM_GETTEXT, sizeof text / sizeof text[0],
               reinterpret_cast<LPARAM>(text));
  return text;
}

HWND control(int id) { return GetDlgItem(dialog, id); }

// The edit box inside the file name combo box.
HWND file_name_box() {
  HWND combo = control(FILE_NAME);
  HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
  if (edit == nullptr) { // a ComboBoxEx: the edit is in its inner combo box
    HWND inner = FindWindowExW(combo, nullptr, L"ComboBox", nullptr);
    edit = FindWindowExW(inner, nullptr, L"Edit", nullptr);
  }
  return edit != nullptr ? edit : combo;
}

void find_dialog() {
  if (!wait_until([] {
        dialog = FindWindowW(L"#32770", DIALOG_TITLE);
        return dialog != nullptr && IsWindowVisible(dialog) &&
               control(OPEN_BUTTON) != nullptr;
      }))
    fail("dialog", "no dialog titled \"Output File Selection\" was shown");
}

void need_dialog(const char *step) {
  if (dialog == nullptr || !IsWindow(dialog))
    fail(step, "no dialog is shown");
}

void show() {
  need_dialog("show");
  std::printf("title: %s\n", narrow(text_of(dialog)).c_str());
  HWND types = control(FILE_TYPES);
  LRESULT count = SendMessageW(types, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t item[256] = L"";
    if (SendMessageW(types, CB_GETLBTEXTLEN, i, 0) <
        static_cast<LRESULT>(sizeof item / sizeof item[0]))
      SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    std::printf("type: %s\n", narrow(item).c_str());
  }
  std::printf("chosen type: %d\n",
              static_cast<int>(SendMessageW(types, CB_GETCURSEL, 0, 0)) + 1);
  std::printf("name: %s\n", narrow(text_of(file_name_box())).c_str());
}

// The list view of the shell view; its items' texts live in the dialog's
// process, so they are read through memory lent there.
void files() {
  need_dialog("files");
  HWND view = control(FILE_LIST);
  HWND list = FindWindowExW(view, nullptr, L"SysListView32", nullptr);
  if (list == nullptr)
    fail("files", "the dialog has no file list");
  DWORD process_id = 0;
  GetWindowThreadProcessId(list, &process_id);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                  FALSE, process_id);
  if (process == nullptr)
    fail("files", "the dialog's process cannot be opened");
  struct Lent {
    LVITEMW item;
    wchar_t text[MAX_PATH];
  };
  auto *lent = static_cast<Lent *>(VirtualAllocEx(
      process, nullptr, sizeof(Lent), MEM_COMMIT, PAGE_READWRITE));
  if (lent == nullptr)
    fail("files", "no memory in the dialog's process");
  LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    Lent local = {};
    local.item.mask = LVIF_TEXT;
    local.item.iItem = static_cast<int>(i);
    local.item.pszText = lent->text;
    local.item.cchTextMax = MAX_PATH;
    WriteProcessMemory(process, lent, &local, sizeof local, nullptr);
    SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(lent));
    ReadProcessMemory(process, lent, &local, sizeof local, nullptr);
    local.text[MAX_PATH - 1] = L'\0';
    std::printf("file: %s\n", narrow(local.text).c_str());
  }
  VirtualFreeEx(process, lent, 0, MEM_RELEASE);
  CloseHandle(process);
}

void choose_type(const char *number) {
  need_dialog("type");
  HWND types = control(FILE_TYPES);
  int index = std::atoi(number) - 1;
  if (SendMessageW(types, CB_SETCURSEL, index, 0) == CB_ERR)
    fail("type", "no such file type");
  // A click in the list sends both notifications; the dialog acts on the
  // second.
  for (WORD notification : {CBN_SELCHANGE, CBN_SELENDOK})
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(FILE_TYPES, notification),
                 reinterpret_cast<LPARAM>(types));
}

void put_name(const char *name) {
  need_dialog("name");
  std::wstring wide = widen(name);
  SendMessageW(file_name_box(), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(wide.c_str()));
}

// Sent, not posted: the step ends when the dialog has acted on the press
// (shown a folder, or taken a name and closed).
void press(int button, const char *step) {
  need_dialog(step);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                           reinterpret_cast<LPARAM>(control(button)),
                           SMTO_NORMAL, STEP_TIME_LIMIT, &result))
    fail(step, "the dialog did not answer");
}

void wait_closed() {
  if (!wait_until([] { return dialog == nullptr || !IsWindow(dialog); }))
    fail("closed", "the dialog is still shown");
  dialog = nullptr;
}

// --- the console of kobrat.exe ---

DWORD kobrat_process() {
  DWORD found = 0;
  wait_until([&] {
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(all, &entry); more && found == 0;
         more = Process32NextW(all, &entry))
      if (_wcsicmp(entry.szExeFile, L"kobrat.exe") == 0)
        found = entry.th32ProcessID;
    CloseHandle(all);
    return found != 0;
  });
  return found;
}

// Attaches to kobrat.exe's console, once, and returns its input.
HANDLE attached_console(const char *step) {
  static HANDLE input = INVALID_HANDLE_VALUE;
  if (input != INVALID_HANDLE_VALUE)
    return input;
  DWORD process = kobrat_process();
  if (process == 0)
    fail(step, "kobrat.exe is not running");
  FreeConsole();
  if (!AttachConsole(process))
    fail(step, "cannot attach to kobrat.exe's console");
  input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE)
    fail(step, "cannot open the console's input");
  return input;
}

// Attaches to kobrat.exe's console and waits until it reads keys raw:
// with no line input, no echo and Ctrl-C as a character. Returns the
// console's input.
HANDLE raw_console(const char *step) {
  HANDLE input = attached_console(step);
  if (!wait_until([&] {
        DWORD mode = 1;
        return GetConsoleMode(input, &mode) && mode == 0;
      }))
    fail(step, "kobrat.exe does not read its console raw");
  return input;
}

struct Key {
  const char *name;
  WORD virtual_key;
  wchar_t character;
  DWORD control_keys;
};

const Key NAMED_KEYS[] = {
    {"Enter", VK_RETURN, L'\r', 0},
    {"F5", VK_F5, 0, 0},
    {"CtrlC", 'C', 3, LEFT_CTRL_PRESSED},
};

Key key_named(const char *name) {
  for (const Key &key : NAMED_KEYS)
    if (std::strcmp(key.name, name) == 0)
      return key;
  if (std::strlen(name) != 1)
    fail("key", "no such key");
  SHORT scan = VkKeyScanW(static_cast<wchar_t>(name[0]));
  return {name, static_cast<WORD>(LOBYTE(scan)), static_cast<wchar_t>(name[0]),
          (HIBYTE(scan) & 1) != 0 ? static_cast<DWORD>(SHIFT_PRESSED) : 0};
}

void write_key(const char *name, HANDLE input) {
  Key key = key_named(name);
  INPUT_RECORD events[2] = {};
  for (int i = 0; i < 2; ++i) {
    KEY_EVENT_RECORD &event = events[i].Event.KeyEvent;
    events[i].EventType = KEY_EVENT;
    event.bKeyDown = i == 0;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = key.virtual_key;
    event.wVirtualScanCode =
        static_cast<WORD>(MapVirtualKeyW(key.virtual_key, MAPVK_VK_TO_VSC));
    event.uChar.UnicodeChar = key.character;
    event.dwControlKeyState = key.control_keys;
  }
  DWORD written = 0;
  if (!WriteConsoleInputW(input, events, 2, &written) || written != 2)
    fail("key", "the key could not be written");
}

struct Event {
  const char *name;
  DWORD code;
};

const Event EVENTS[] = {{"break", CTRL_BREAK_EVENT},
                        {"close", CTRL_CLOSE_EVENT},
                        {"logoff", CTRL_LOGOFF_EVENT},
                        {"shutdown", CTRL_SHUTDOWN_EVENT}};

// The system hands a console event to a process by starting a thread in it
// at kernel32's CtrlRoutine, with the event as its argument; kernel32 is
// at the same address in every process.
void send_event(const char *name) {
  const Event *event = nullptr;
  for (const Event &e : EVENTS)
    if (std::strcmp(e.name, name) == 0)
      event = &e;
  if (event == nullptr)
    fail("event", "no such event");
  auto routine =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void *>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (routine == nullptr)
    fail("event", "kernel32 has no CtrlRoutine");
  DWORD process_id = kobrat_process();
  HANDLE process =
      OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                      PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                  FALSE, process_id);
  if (process == nullptr)
    fail("event", "kobrat.exe is not running");
  HANDLE thread = CreateRemoteThread(
      process, nullptr, 0, routine,
      reinterpret_cast<void *>(static_cast<DWORD_PTR>(event->code)), 0,
      nullptr);
  if (thread == nullptr)
    fail("event", "no thread could be started in kobrat.exe");
  CloseHandle(thread);
  CloseHandle(process);
}

struct Windows {
  DWORD process;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  auto *windows = reinterpret_cast<Windows *>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == windows->process)
    windows->found.push_back(window);
  return TRUE;
}

// What the system does at a log-off to the top-level windows of a process.
// A window that ends the process on the way answers nothing.
void end_session() {
  Windows windows = {kobrat_process(), {}};
  if (windows.process == 0)
    fail("endsession", "kobrat.exe is not running");
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
  if (windows.found.empty())
    fail("endsession", "kobrat.exe has no window");
  for (UINT message : {WM_QUERYENDSESSION, WM_ENDSESSION})
    for (HWND window : windows.found) {
      DWORD_PTR result = 0;
      SendMessageTimeoutW(window, message, message == WM_ENDSESSION,
                          ENDSESSION_LOGOFF, SMTO_NORMAL, STEP_TIME_LIMIT,
                          &result);
    }
}

std::string mode_of(HANDLE input) {
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode))
    return "none";
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(mode));
  return text;
}

// Runs the command line `command` in this console, with these standard
// streams, and ends with its status.
[[noreturn]] void host(const std::wstring &modes_file,
                       const std::wstring &command) {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  // The console's events are the hosted program's: this one lives on.
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  std::string modes = "mode before: " + mode_of(input) + "\n";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::wstring line = command;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    fail("host", "the program could not be started");
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  modes += "mode after: " + mode_of(input) + "\n";
  HANDLE file = CreateFileW(modes_file.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, modes.data(), static_cast<DWORD>(modes.size()), &written,
            nullptr);
  CloseHandle(file);
  ExitProcess(status);
}

void show_read_only_box() {
  need_dialog("readonly");
  HWND box = control(chx1);
  std::printf("read-only box: %s\n",
              box != nullptr && IsWindowVisible(box) ? "shown" : "hidden");
}

// Runs the command line `command` in a new window station, which is not
// shown (only the interactive one is), on its desktop "Default".
void run_unseen(const std::wstring &command) {
  HWINSTA station =
      CreateWindowStationW(L"kobrat-unseen", 0, GENERIC_ALL, nullptr);
  if (station == nullptr)
    fail("unseen", "no window station could be made");
  HWINSTA own = GetProcessWindowStation();
  SetProcessWindowStation(station);
  HDESK desktop =
      CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  if (desktop == nullptr)
    fail("unseen", "no desktop could be made");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  wchar_t where[] = L"kobrat-unseen\\Default";
  startup.lpDesktop = where;
  PROCESS_INFORMATION process;
  std::wstring line = command;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    fail("unseen", "the program could not be started");
  if (WaitForSingleObject(process.hProcess, STEP_TIME_LIMIT) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    fail("unseen", "the program did not end");
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::fflush(stdout);
  std::printf("status: %lu\n", static_cast<unsigned long>(status));
}

bool starts(const char *text, const char *prefix, const char **rest) {
  std::size_t length = std::strlen(prefix);
  if (std::strncmp(text, prefix, length) != 0)
    return false;
  *rest = text + length;
  return true;
}

} // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int argc = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wide == nullptr)
    fail("driver", "no command line");
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(narrow(wide[i]));
  for (int i = 1; i < argc; ++i) {
    const char *step = args[i].c_str(), *value = nullptr;
    if (std::strcmp(step, "dialog") == 0)
      find_dialog();
    else if (std::strcmp(step, "show") == 0)
      show();
    else if (std::strcmp(step, "files") == 0)
      files();
    else if (starts(step, "type=", &value))
      choose_type(value);
    else if (starts(step, "name=", &value))
      put_name(value);
    else if (std::strcmp(step, "open") == 0)
      press(OPEN_BUTTON, step);
    else if (std::strcmp(step, "cancel") == 0)
      press(CANCEL_BUTTON, step);
    else if (std::strcmp(step, "closed") == 0)
      wait_closed();
    else if (std::strcmp(step, "raw") == 0)
      CloseHandle(raw_console(step));
    else if (starts(step, "key=", &value))
      write_key(value, raw_console("key"));
    else if (starts(step, "ahead=", &value))
      write_key(value, attached_console("ahead"));
    else if (starts(step, "event=", &value))
      send_event(value);
    else if (std::strcmp(step, "endsession") == 0)
      end_session();
    else if (std::strcmp(step, "host") == 0 && i + 2 < argc) {
      std::wstring command;
      for (int j = i + 2; j < argc; ++j)
        command += L"\"" + std::wstring(wide[j]) + L"\" ";
      host(wide[i + 1], command);
    } else if (std::strcmp(step, "readonly") == 0)
      show_read_only_box();
    else if (std::strcmp(step, "unseen") == 0) {
      std::wstring command;
      for (++i; i < argc; ++i)
        command += L"\"" + std::wstring(wide[i]) + L"\" ";
      run_unseen(command);
    } else
      fail(step, "no such step");
  }
  return 0;
}
