// A Windows helper for the tests: runs the Windows backend's routines that
// decide what wine cannot show through kobrat.exe, and prints what they
// decide, one line each, for tests/windows/names_test.cpp to compare:
//   - which names convert exactly into a code page other than wine's own
//     (Greek 1253, Japanese 932), and into UTF-8 (all but a lone
//     surrogate), where a Windows without the manifest, or with another
//     system locale, would run kobrat.exe;
//   - which arguments the runtime got as the user gave them, also where
//     it split the command line otherwise than the wide one is split;
//   - what each extended error of the Open dialog calls for, among them a
//     name too long for its buffer, which wine's dialog never reports.
#include "platform/win32/win32_internal.h"

#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

#include <cderr.h>

namespace {

using namespace platform::win32;

std::wstring widen(const char *utf8) {
  std::wstring wide;
  to_wide(utf8, CP_UTF8, wide);
  return wide;
}

void show_conversion(unsigned code_page, const char *label,
                     const std::wstring &name) {
  std::string bytes;
  std::printf("%u %s:", code_page, label);
  if (!exact_in_code_page(name.c_str(), code_page, bytes))
    std::printf(" not exact");
  else
    for (unsigned char c : bytes)
      std::printf(" %02x", c);
  std::printf("\n");
}

void show_arguments(const char *label, std::vector<const char *> argv,
                    std::vector<const char *> wide_utf8) {
  std::vector<std::wstring> wide;
  for (const char *w : wide_utf8)
    wide.push_back(widen(w));
  std::vector<const wchar_t *> pointers;
  for (const std::wstring &w : wide)
    pointers.push_back(w.c_str());
  std::vector<bool> exact = exact_arguments(
      static_cast<int>(argv.size()), const_cast<char **>(argv.data()),
      pointers.data(), static_cast<int>(pointers.size()), 1252);
  std::printf("arguments %s:", label);
  for (std::size_t i = 1; i < exact.size(); ++i)
    std::printf(" %s", exact[i] ? "exact" : "refused");
  std::printf("\n");
}

void show_dialog_error(unsigned long error) {
  const char *outcomes[] = {"cancelled", "asks again", "asks again, empty",
                            "unavailable"};
  std::string words;
  DialogError outcome = dialog_error(error, words);
  std::printf("dialog error 0x%04lX: %s: %s\n", error,
              outcomes[static_cast<int>(outcome)], words.c_str());
}

} // namespace

int main() {
  show_conversion(1252, "Omega", widen("Ωmega"));
  show_conversion(1252, "cafe", widen("café"));
  show_conversion(1252, "full-width F", widen("Ｆull"));
  show_conversion(1253, "Omega", widen("Ωmega"));
  show_conversion(1253, "cafe", widen("café"));
  show_conversion(932, "zhongwen", widen("中文"));
  show_conversion(932, "alpha beta", widen("αβ"));
  show_conversion(65001, "alpha beta", widen("αβ"));
  show_conversion(65001, "lone surrogate",
                  std::wstring(L"a") + wchar_t(0xD800));
  // Argument 1 came through as a look-alike; 2 as typed.
  show_arguments("look-alike", {"kobrat", "Omega", "in"},
                 {"kobrat", "Ωmega", "in"});
  show_arguments("all typed", {"kobrat", "caf\xE9", "in"},
                 {"kobrat", "café", "in"});
  // The runtime split the line into three, the wide split into four.
  show_arguments("split otherwise, all exact", {"kobrat", "a b", "in"},
                 {"kobrat", "a", "b", "in"});
  show_arguments("split otherwise, one not", {"kobrat", "a O", "in"},
                 {"kobrat", "a", "Ω", "in"});
  for (unsigned long error :
       {0ul, static_cast<unsigned long>(FNERR_BUFFERTOOSMALL),
        static_cast<unsigned long>(FNERR_INVALIDFILENAME),
        static_cast<unsigned long>(CDERR_DIALOGFAILURE),
        static_cast<unsigned long>(CDERR_INITIALIZATION),
        static_cast<unsigned long>(CDERR_LOADRESFAILURE),
        static_cast<unsigned long>(CDERR_STRUCTSIZE)})
    show_dialog_error(error);
  return 0;
}
