// Option scanning with getopt_long. <getopt.h> is the only operating
// system header that kobrat-check includes outside the platform layer.
#include "check/options.h"

#include <cstdio>
#include <getopt.h>

#ifndef KOBRAT_VERSION
// The build may define KOBRAT_VERSION; without it, --version prints "unknown".
#define KOBRAT_VERSION "unknown"
#endif

namespace {

const char PROGRAM[] = "kobrat-check";

// Each long option yields its short letter, so the switch in read_options handles both spellings;
// the all-null entry ends the table, as getopt_long requires.
const option LONG_OPTIONS[] = {
    {"text", no_argument, nullptr, 't'},
    {"crlf", no_argument, nullptr, 'c'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

void print_help() {
  std::printf(
      "Usage: kobrat-check FILE...\n"
      "       kobrat-check --text [--crlf] FILE\n"
      "Checks files of length-prefixed records as kobrat writes them: four\n"
      "ASCII digits giving the record's length (6 to 2053), the text, CR LF.\n"
      "\n"
      "  -t, --text     write the texts of FILE's records to standard output\n"
      "                 as lines, the pieces of a long line joined\n"
      "  -c, --crlf     with --text: end the lines in CR LF, so that kobrat\n"
      "                 makes the same records of them again\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n"
      "\n"
      "For each FILE one line on standard output:\n"
      "  FILE: ok, N records, B bytes, longest L\n"
      "  FILE: record N at byte B: what is wrong with it\n"
      "\n"
      "Exit status: 0 every file is sound, 1 a file is not, 2 a usage error\n"
      "or a file that cannot be read.\n");
}

void suggest_help() {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
}

// Names the problem, points to --help and returns USAGE, which main turns into CHECK_TROUBLE.
OptionsResult usage_error(const char *message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message);
  suggest_help();
  return OptionsResult::USAGE;
}

} // namespace

// A help or version request stops the scan at once with DONE, so later options and file names are
// never checked.
OptionsResult read_options(int argc, char **argv, CheckOptions &options) {
  int c;
  // kobrat-check runs on one thread: getopt_long's state is its own.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  while ((c = getopt_long(argc, argv, "tchV", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
    case 't':
      options.text = true;
      break;
    case 'c':
      options.crlf = true;
      break;
    case 'h':
      print_help();
      return OptionsResult::DONE;
    case 'V':
      std::printf("%s %s\n", PROGRAM, KOBRAT_VERSION);
      return OptionsResult::DONE;
    // An unknown option, or one given an argument it does not take, arrives here as '?'.
    default: // getopt_long has named the option on standard error
      suggest_help();
      return OptionsResult::USAGE;
    }
  }
  // The rest of argv, from optind on, is the file list; it points into argv and is not copied.
  options.files = argv + optind;
  options.file_count = argc - optind;
  // The checks run in this order, so "kobrat-check --crlf" reports "no file named" before the
  // --crlf rule.
  if (options.file_count == 0)
    return usage_error("no file named");
  // write_texts reads only files[0], so a second file is refused rather than skipped.
  if (options.text && options.file_count > 1)
    return usage_error("--text takes one file");
  if (options.crlf && !options.text)
    return usage_error("--crlf goes with --text");
  return OptionsResult::RUN;
}
