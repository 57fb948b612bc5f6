// The runs of kobrat-check. A file is read in large blocks through the
// platform layer and fed to the record checker; under --text the texts of
// the sound records are gathered into a block of their own and written to
// standard output whenever it fills. Memory is the same for a file of any
// size: the two blocks and the checker.
#include "check/run.h"

#include "check/checker.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t INPUT_BLOCK_SIZE = 262144;
constexpr std::size_t TEXT_BLOCK_SIZE = 262144;

unsigned char input_block[INPUT_BLOCK_SIZE];
unsigned char text_block[TEXT_BLOCK_SIZE];
RecordChecker checker;

// The texts on their way to standard output.
struct TextOutput {
  bool crlf = false;      // lines end in CR LF, not LF
  std::size_t fill = 0;   // bytes in text_block
  bool line_open = false; // a full piece came last: its line goes on
  bool failed = false;    // a write failed; nothing more is written
  int error = 0;
};

// Room always left in the text block for a line end.
constexpr std::size_t LINE_END_ROOM = 2;

enum class Outcome { SOUND, FAULTY, READ_FAILED, WRITE_FAILED };

void write_text_block(TextOutput &out) {
  if (out.fill == 0 || out.failed)
    return;
  if (std::fwrite(text_block, 1, out.fill, stdout) != out.fill) {
    out.failed = true;
    out.error = platform::last_error();
  }
  out.fill = 0;
}

void end_line(TextOutput &out) {
  if (out.crlf)
    text_block[out.fill++] = '\r';
  text_block[out.fill++] = '\n';
}

// Adds a record's text, then a line end unless the next record continues
// the line. Room is always left for the line end that ends the output.
void put_text(TextOutput &out, const CheckedRecord &record) {
  if (out.fill + record.text_size + LINE_END_ROOM > TEXT_BLOCK_SIZE)
    write_text_block(out);
  std::memcpy(text_block + out.fill, record.text, record.text_size);
  out.fill += record.text_size;
  out.line_open = continues_line(record.size);
  if (!out.line_open)
    end_line(out);
}

// Ends the last line, if a full piece left it open, and writes out the
// rest. With CR LF line ends, a sound file whose last record is a full
// piece came from an input that ended without a line end there, and its
// text ends so too, so that converting it again gives the same records.
void end_text(TextOutput &out, bool sound) {
  if (out.line_open && !(out.crlf && sound))
    end_line(out);
  out.line_open = false;
  write_text_block(out);
  if (!out.failed && std::fflush(stdout) != 0) {
    out.failed = true;
    out.error = platform::last_error();
  }
}

// Feeds one block to the checker, the texts to `out` if there is one.
// Returns false at a fault or a failed write.
bool feed_block(const unsigned char *in, std::size_t count, TextOutput *out) {
  Step step = check_block(checker, in, count, [&](const CheckedRecord &record) {
    if (out == nullptr)
      return true;
    put_text(*out, record);
    return !out->failed;
  });
  return step == Step::MORE;
}

Outcome read_records(platform::File &file, TextOutput *out, int &error) {
  checker_start(checker);
  for (;;) {
    long n = platform::read_input(file, input_block, INPUT_BLOCK_SIZE);
    if (n < 0) {
      error = platform::last_error();
      return Outcome::READ_FAILED;
    }
    if (n == 0)
      return checker_end(checker) ? Outcome::SOUND : Outcome::FAULTY;
    if (!feed_block(input_block, static_cast<std::size_t>(n), out))
      return out != nullptr && out->failed ? Outcome::WRITE_FAILED
                                           : Outcome::FAULTY;
  }
}

void report_error(const char *name, int error) {
  std::fprintf(stderr, "kobrat-check: %s: %s\n",
               platform::shown_name(name).c_str(), platform::error_text(error));
}

// "NAME: ok, ..." for a sound file, "NAME: record N at byte B: ..." for one
// that is not.
void print_verdict(std::FILE *stream, const char *file_name) {
  // A name's control characters are shown escaped: the verdict stays one
  // line, and the name cannot act on a terminal.
  const std::string shown = platform::shown_name(file_name);
  const char *name = shown.c_str();
  if (checker.fault == Fault::NONE) {
    std::fprintf(stream, "%s: ok, %llu %s, %llu bytes, longest %zu\n", name,
                 static_cast<unsigned long long>(checker.records),
                 checker.records == 1 ? "record" : "records",
                 static_cast<unsigned long long>(checked_bytes(checker)),
                 checker.longest);
    return;
  }
  char what[128];
  describe_fault(checker, what, sizeof what);
  std::fprintf(stream, "%s: record %llu at byte %llu: %s\n", name,
               static_cast<unsigned long long>(checker.records) + 1,
               static_cast<unsigned long long>(checker.offset), what);
}

// Opens and reads one file. A file that cannot be opened is READ_FAILED,
// with the reason in `error`.
Outcome read_file(const char *name, TextOutput *out, int &error) {
  platform::File file = platform::open_input(name);
  if (!platform::is_open(file)) {
    error = platform::last_error();
    return Outcome::READ_FAILED;
  }
  Outcome outcome = read_records(file, out, error);
  platform::close_file(file);
  return outcome;
}

// The status of one file, with its verdict printed on `verdicts` (for a
// sound file only when `sound_too`) or its error reported.
int finish_file(Outcome outcome, const char *name, int error,
                std::FILE *verdicts, bool sound_too) {
  switch (outcome) {
  case Outcome::SOUND:
    if (sound_too)
      print_verdict(verdicts, name);
    return CHECK_SOUND;
  case Outcome::FAULTY:
    print_verdict(verdicts, name);
    return CHECK_FAULTY;
  case Outcome::READ_FAILED:
  case Outcome::WRITE_FAILED:
    break;
  }
  report_error(name, error);
  return CHECK_TROUBLE;
}

int check_file(const char *name) {
  int error = 0;
  Outcome outcome = read_file(name, nullptr, error);
  return finish_file(outcome, name, error, stdout, true);
}

} // namespace

int check_files(char **files, int file_count) {
  int status = CHECK_SOUND;
  for (int i = 0; i < file_count; ++i) {
    int file_status = check_file(files[i]);
    if (file_status > status)
      status = file_status;
  }
  return status;
}

int write_texts(const char *file, bool crlf) {
  TextOutput out;
  out.crlf = crlf;
  platform::binary_standard_output();
  int error = 0;
  Outcome outcome = read_file(file, &out, error);
  // What was read before a fault or a failed read is written all the same.
  end_text(out, outcome == Outcome::SOUND);
  if (out.failed) {
    report_error("standard output", out.error);
    return CHECK_TROUBLE;
  }
  return finish_file(outcome, file, error, stderr, false);
}
