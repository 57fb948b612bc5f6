// The file-selection dialog on Windows: the common Open dialog, in its
// wide form, so that the name chosen is known as typed; it is taken only
// when it converts exactly into the code page of the tool's names.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <windows.h>

#include <commdlg.h>

namespace platform {

namespace {

std::wstring widened(const char *text) {
  std::wstring wide;
  win32::to_wide(text, CP_ACP, wide);
  return wide;
}

// The filters as the dialog takes them: label, NUL, pattern, NUL, for each
// filter, and one more NUL at the end.
std::wstring filter_list(const DialogSettings &settings) {
  std::wstring list;
  for (int i = 0; i < settings.filter_count; ++i)
    for (const char *part :
         {settings.filters[i].label, settings.filters[i].pattern}) {
      list += widened(part);
      list += L'\0';
    }
  list += L'\0';
  return list;
}

// Why no dialog can be shown, in words after "the file selection dialog ".
const char *unavailable = "needs a desktop to show its window on";
std::string unavailable_words;

// Whether this process can show a window that the user sees. Without a
// window station or a desktop it cannot; in a window station that is not
// shown on a screen (a service's), a dialog would wait unseen for ever;
// where no window can be made (no display under wine), the dialog would
// come back at once as though the user had cancelled it, again and again.
bool can_show_windows() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) {
    unavailable = "needs a window station, which this process does not have";
    return false;
  }
  USEROBJECTFLAGS flags = {};
  if (GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags,
                                nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) == 0) {
    unavailable = "would not be seen: this process runs in a window station "
                  "that is not shown on a screen (as a service does)";
    return false;
  }
  if (GetThreadDesktop(GetCurrentThreadId()) == nullptr) {
    unavailable = "needs a desktop, which this process does not have";
    return false;
  }
  HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  if (probe == nullptr)
    return false; // "needs a desktop to show its window on"
  DestroyWindow(probe);
  return true;
}

// A message of the dialog's own, on standard error; the dialog then asks
// again.
void say(const char *text) {
  std::fprintf(stderr, "\n%s\n", text);
  std::fflush(stderr);
}

BOOL CALLBACK cancel_if_dialog(HWND window, LPARAM) {
  char kind[16];
  if (GetClassNameA(window, kind, sizeof kind) > 0 &&
      std::strcmp(kind, "#32770") == 0)
    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

// The initial name in the dialog's buffer; none when it does not fit.
void put_initial(const std::string &path, wchar_t *name) {
  std::wstring wide;
  name[0] = L'\0';
  if (win32::to_wide(path.c_str(), CP_ACP, wide) &&
      wide.size() < DIALOG_PATH_SIZE)
    std::wmemcpy(name, wide.c_str(), wide.size() + 1);
}

} // namespace

namespace win32 {

void cancel_dialogs(DWORD thread) {
  EnumThreadWindows(thread, cancel_if_dialog, 0);
}

} // namespace win32

bool dialog_available() {
  static const bool available = can_show_windows();
  return available;
}

const char *dialog_unavailable_reason() { return unavailable; }

DialogResult choose_file(const DialogSettings &settings, std::string &path) {
  if (!dialog_available())
    return DialogResult::UNAVAILABLE;
  const std::wstring filters = filter_list(settings);
  const std::wstring title = widened(settings.title);
  wchar_t name[MAX_PATH];
  put_initial(path, name);
  for (;;) {
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = filters.c_str();
    // The dialog counts its filters from 1.
    dialog.nFilterIndex = static_cast<DWORD>(settings.first_filter) + 1;
    dialog.lpstrFile = name;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrTitle = title.c_str();
    // The file is opened for writing whatever that box would say.
    dialog.Flags = OFN_HIDEREADONLY;
    check_interrupt();
    BOOL chosen = GetOpenFileNameW(&dialog);
    check_interrupt(); // the interrupt closed the dialog
    if (chosen) {
      std::string exact;
      if (win32::narrow_path(name, exact)) {
        path = exact;
        return DialogResult::CHOSEN;
      }
      say(error_text(win32::NAME_NOT_EXACT)); // the name stays, to be edited
      continue;
    }
    std::string words;
    switch (win32::dialog_error(CommDlgExtendedError(), words)) {
    case win32::DialogError::CANCELLED:
      return DialogResult::CANCELLED;
    case win32::DialogError::ASK_AGAIN: // the buffer holds the size needed
      say(words.c_str());
      put_initial(path, name);
      continue;
    case win32::DialogError::ASK_AGAIN_EMPTY:
      say(words.c_str());
      name[0] = L'\0';
      continue;
    case win32::DialogError::UNAVAILABLE:
      break;
    }
    unavailable_words = words;
    unavailable = unavailable_words.c_str();
    return DialogResult::UNAVAILABLE;
  }
}

} // namespace platform
