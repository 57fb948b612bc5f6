// kobrat-check: checks files of length-prefixed records, or writes their
// texts back as lines.
#include "check/options.h"
#include "check/run.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

void report_output_failure(int error) {
  std::fprintf(stderr, "kobrat-check: standard output: %s\n",
               platform::error_text(error));
}

// Standard output closed at the end: a close that fails may mean that the
// last of the output never reached its file. A failure reported before
// (the stream's error flag set) is not reported again.
int close_output(int status) {
  bool reported = std::ferror(stdout) != 0;
  if (std::fclose(stdout) == 0 || reported)
    return status;
  report_output_failure(platform::last_error());
  return CHECK_TROUBLE;
}

// Output that did not reach standard output is a failure of the run: a
// write that failed (a full disk, standard output closed), or the close.
int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_output_failure(platform::last_error());
    std::fclose(stdout);
    return CHECK_TROUBLE;
  }
  return close_output(status);
}

} // namespace

int main(int argc, char **argv) {
  platform::setup_standard_streams();
  platform::take_arguments(argc, argv);
  CheckOptions options;
  switch (read_options(argc, argv, options)) {
  case OptionsResult::DONE:
    return finish_output(CHECK_SOUND);
  case OptionsResult::USAGE:
    return CHECK_TROUBLE;
  case OptionsResult::RUN:
    break;
  }
  // The texts' own failed writes are reported as they happen.
  if (options.text)
    return close_output(write_texts(options.files[0], options.crlf));
  return finish_output(check_files(options.files, options.file_count));
}
