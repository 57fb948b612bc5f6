// File names on Windows. The tool holds its names as bytes in the ANSI code
// page, as the system hands a program its arguments. A name reaches the
// system here as the wide string it stands for, converted by this layer
// itself: so a name of any length, and one with the "\\?\" prefix, is
// passed on whole, where the system's own conversion of an ANSI name
// stops at 260 characters.
//
// The program's manifest makes the ANSI code page UTF-8 where Windows
// honours it (Windows 10 1903 and later), and then every name converts.
// Elsewhere a name with a character that the code page lacks reaches the
// program with a look-alike in its place ("Ωmega" as "Omega"), and would
// open another file: such a name is refused instead.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

// The arguments that did not reach the program as the user gave them.
std::vector<const char *> inexact_arguments;

bool is_inexact_argument(const char *name) {
  return std::find(inexact_arguments.begin(), inexact_arguments.end(), name) !=
         inexact_arguments.end();
}

// The file services take names in the ANSI code page (the OEM one would
// be the other choice); this layer converts in the same code page.
UINT names_code_page() {
  static const bool ansi = (SetFileApisToANSI(), AreFileApisANSI() != FALSE);
  return ansi ? CP_ACP : CP_OEMCP;
}

// The wide string's conversion in `code_page` with `flags`, or false.
bool convert(const wchar_t *wide, int length, UINT code_page, DWORD flags,
             BOOL *used_default, std::string &bytes) {
  int size = WideCharToMultiByte(code_page, flags, wide, length, nullptr, 0,
                                 nullptr, used_default);
  if (size <= 0)
    return false;
  bytes.assign(static_cast<std::size_t>(size), '\0');
  return WideCharToMultiByte(code_page, flags, wide, length, bytes.data(), size,
                             nullptr, used_default) == size;
}

} // namespace

namespace win32 {

bool to_wide(const char *bytes, unsigned code_page, std::wstring &wide) {
  wide.clear();
  int length = static_cast<int>(std::strlen(bytes));
  if (length == 0)
    return true;
  int size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, length,
                                 nullptr, 0);
  if (size <= 0)
    return false;
  wide.assign(static_cast<std::size_t>(size), L'\0');
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, length,
                             wide.data(), size) == size;
}

bool exact_in_code_page(const wchar_t *wide, unsigned code_page,
                        std::string &bytes) {
  bytes.clear();
  int length = static_cast<int>(std::wcslen(wide));
  if (length == 0)
    return true;
  // No best fit: a character without its own counterpart becomes the
  // default character, which the flag then reports. UTF-8 has every
  // character but takes neither; a lone surrogate is its failure.
  BOOL used_default = FALSE;
  bool converted = code_page == CP_UTF8
                       ? convert(wide, length, code_page, WC_ERR_INVALID_CHARS,
                                 nullptr, bytes)
                       : convert(wide, length, code_page, WC_NO_BEST_FIT_CHARS,
                                 &used_default, bytes);
  // Some code pages take no flags at all: the way back alone then tells.
  if (!converted && GetLastError() == ERROR_INVALID_FLAGS)
    converted = convert(wide, length, code_page, 0, nullptr, bytes);
  if (!converted || used_default)
    return false;
  std::wstring back;
  return to_wide(bytes.c_str(), code_page, back) &&
         back == std::wstring(wide, static_cast<std::size_t>(length));
}

std::vector<bool> exact_arguments(int argc, char **argv,
                                  const wchar_t *const *wide, int wide_count,
                                  unsigned code_page) {
  std::vector<bool> exact(static_cast<std::size_t>(argc), true);
  std::vector<std::string> converted(static_cast<std::size_t>(wide_count));
  std::vector<bool> converts(static_cast<std::size_t>(wide_count));
  bool all_convert = true;
  for (int i = 0; i < wide_count; ++i) {
    converts[i] = exact_in_code_page(wide[i], code_page, converted[i]);
    all_convert = all_convert && converts[i];
  }
  for (int i = 1; i < argc; ++i) {
    if (wide_count == argc)
      exact[i] = converts[i] && converted[i] == argv[i];
    else // split otherwise than the runtime split it: the line as a whole
      exact[i] = all_convert;
  }
  return exact;
}

bool wide_path(const char *path, std::wstring &wide) {
  if (is_inexact_argument(path)) {
    SetLastError(static_cast<DWORD>(NAME_NOT_EXACT));
    return false;
  }
  if (!to_wide(path, names_code_page(), wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  return true;
}

bool narrow_path(const wchar_t *wide, std::string &path) {
  return exact_in_code_page(wide, names_code_page(), path);
}

unsigned names_code_page_number() {
  return names_code_page() == CP_ACP ? GetACP() : GetOEMCP();
}

} // namespace win32

// The runtime built argv from the ANSI command line; the wide one holds
// what the user gave.
void take_arguments(int argc, char **argv) {
  int count = 0;
  LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr)
    return;
  std::vector<bool> exact =
      win32::exact_arguments(argc, argv, wide, count, CP_ACP);
  LocalFree(wide);
  for (int i = 1; i < argc; ++i)
    if (!exact[static_cast<std::size_t>(i)])
      inexact_arguments.push_back(argv[i]);
}

} // namespace platform
