// How far the conversion is, shown after the progress line while standard
// output is a terminal and the run has taken more than a second: the part
// of a regular input read, or the bytes read from a pipe, and the rate,
// updated a few times a second. It costs one clock read per block, and
// nothing where standard output is not a terminal.
#include "tool/progress.h"

#include "tool/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto SHOW_EVERY = std::chrono::milliseconds(250);
// The widest figures ("%8.1f MiB read %7.1f MiB/s") and a little more.
constexpr int FIGURES_ROOM = 32;

struct Progress {
  bool on = false;         // standard output is a terminal with room
  std::int64_t size = -1;  // a regular input's size
  std::int64_t read = 0;   // bytes read so far
  Clock::time_point start; // of the conversion
  Clock::time_point shown_at;
  int shown = 0; // characters of figures on the screen
};
Progress progress;

// Writes `count` characters of figures over those shown before: back to
// where they begin, the new ones, and blanks over what is left of longer
// old ones (all of them, for none).
void replace_figures(const char *figures, int count) {
  char text[FIGURES_ROOM * 8];
  int at = 0;
  int left_over = std::max(0, progress.shown - count);
  std::memset(text + at, '\b', progress.shown);
  at += progress.shown;
  std::memcpy(text + at, figures, count);
  at += count;
  std::memset(text + at, ' ', left_over);
  at += left_over;
  std::memset(text + at, '\b', left_over);
  at += left_over;
  std::fwrite(text, 1, at, stdout);
  progress.shown = count;
}

void show_progress(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - progress.start).count();
  double mib = static_cast<double>(progress.read) / (1024.0 * 1024.0);
  char figures[FIGURES_ROOM * 2];
  int count;
  if (progress.size > 0)
    count = std::snprintf(figures, sizeof figures, "%4d%% %7.1f MiB/s",
                          static_cast<int>(std::min<std::int64_t>(
                              100, progress.read * 100 / progress.size)),
                          mib / seconds);
  else
    count = std::snprintf(figures, sizeof figures, "%8.1f MiB read %7.1f MiB/s",
                          mib, mib / seconds);
  replace_figures(figures, std::min<int>(count, sizeof figures - 1));
  progress.shown_at = now;
}

} // namespace

// The figures stand on the progress line, after the input's name, and are
// taken back with backspaces: only where the line has room for them.
void progress_start() {
  int columns = platform::terminal_columns(1);
  int line = static_cast<int>(
      std::strlen("Processing input ") +
      std::max<std::size_t>(16,
                            platform::shown_name(run_state.input_name).size()) +
      1);
  if (columns == 0 || line + FIGURES_ROOM >= columns)
    return;
  progress.on = true;
  progress.size = platform::file_size(run_state.input_stream);
  progress.start = Clock::now();
}

void progress_note_read(long count) {
  if (!progress.on)
    return;
  progress.read += count;
  Clock::time_point now = Clock::now();
  if (now - progress.start >= SHOW_AFTER &&
      (progress.shown == 0 || now - progress.shown_at >= SHOW_EVERY))
    show_progress(now);
}

void erase_progress() {
  progress.on = false;
  if (progress.shown > 0)
    replace_figures("", 0);
}
