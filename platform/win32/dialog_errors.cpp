// What the Open dialog's extended error (CommDlgExtendedError) means for
// the file-selection dialog, and the words that say so.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

#include <cstdio>
#include <windows.h>

#include <cderr.h>

namespace platform {

// The dialog's own limit: MAX_PATH characters, the NUL counted.
const std::size_t DIALOG_PATH_SIZE = MAX_PATH;

namespace win32 {

namespace {

// The words for a dialog that could not be shown at all.
const char *failure_words(unsigned long error) {
  switch (error) {
  case CDERR_DIALOGFAILURE:
    return "could not open its window";
  case CDERR_INITIALIZATION:
  case CDERR_MEMALLOCFAILURE:
  case CDERR_MEMLOCKFAILURE:
  case FNERR_SUBCLASSFAILURE:
    return "could not be set up: there is not enough memory";
  case CDERR_FINDRESFAILURE:
  case CDERR_LOADRESFAILURE:
  case CDERR_LOADSTRFAILURE:
  case CDERR_LOCKRESFAILURE:
    return "could not load its resources from the system";
  default: // CDERR_STRUCTSIZE, CDERR_NOHINSTANCE, ...: a fault of this layer
    return "was not called as the system expects";
  }
}

} // namespace

DialogError dialog_error(unsigned long error, std::string &words) {
  char text[160];
  switch (error) {
  case 0: // the user closed the dialog without a choice
    words.clear();
    return DialogError::CANCELLED;
  case FNERR_BUFFERTOOSMALL:
    std::snprintf(text, sizeof text,
                  "The name is too long (at most %zu characters).",
                  DIALOG_PATH_SIZE - 1);
    words = text;
    return DialogError::ASK_AGAIN;
  case FNERR_INVALIDFILENAME: // the initial name
    words = "The name is not a valid file name.";
    return DialogError::ASK_AGAIN_EMPTY;
  default:
    std::snprintf(text, sizeof text, "%s (common dialog error 0x%04lX)",
                  failure_words(error), error);
    words = text;
    return DialogError::UNAVAILABLE;
  }
}

} // namespace win32

} // namespace platform
