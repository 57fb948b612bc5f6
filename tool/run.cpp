// The run driver: the run sequence, the help text, the buffers, the input
// and the routines that end a run early.
#include "tool/run.h"

#include "INCLUDE1/Generic6.h"
#include "INCLUDE1/exit_status.h"
#include "tool/block_writer.h"
#include "tool/buffers.h"
#include "tool/convert.h"
#include "tool/ending.h"
#include "tool/progress.h"
#include "tool/records.h"

#include <cstdio>
#include <cstdlib>
#include <string>

RunState run_state;

namespace {

// Closes a file of the run once: a closed file is marked so, and a second
// close (an interrupt after the normal end) does nothing.
bool close_once(platform::File &file) {
  return !platform::is_open(file) || platform::close_file(file);
}

unsigned char *allocate_or_end(std::size_t size) {
  unsigned char *buffer = allocate_block(size);
  if (buffer == nullptr) {
    platform::print_message(1, "\nnot enough memory for input buffer\n");
    platform::print_message(1, "change your input block size if possible\n");
    abort_run(INSUFFICIENT_MEMORY);
  }
  buffer[0] = 0;
  return buffer;
}

// The output's last bytes reach the file only if its close succeeds.
void close_output_or_end() {
  if (platform::is_open(run_state.output_file) &&
      !close_output(run_state.output_file))
    fail_run("error closing output file", output_name(), platform::last_error(),
             WRITE_ERROR);
}

// The handler of the console interrupt: the run ends with USER_ABORTED,
// whatever number the platform gives the signal.
[[noreturn]] void interrupt_run(int) { abort_run(USER_ABORTED); }

} // namespace

void abort_run(int status) {
  erase_progress();
  platform::restore_console();
  writer_stop();
  close_once(run_state.input_stream);
  if (platform::is_open(run_state.output_file))
    close_output(run_state.output_file);
  // The block writer's thread has stopped: the exit runs alone.
  std::exit(status); // NOLINT(concurrency-mt-unsafe)
}

void fail_run(const char *what, const char *name, int error, int status) {
  erase_progress();
  platform::print_message(1, "\n%s %s\n", what,
                          platform::shown_name(name).c_str());
  platform::print_message(1, "reason: %s\n", platform::error_text(error));
  abort_run(status);
}

void print_help() {
  std::printf("\nKOBRAT  adds a record length to every line of a text "
              "file\n\n");
  std::printf("\n\nUsage:\n\nKOBRAT  inputfile  outputfile\n");
  // "KOBRA", "delimeted", "compatable" and "quelder" are the help text's
  // own words, kept as users have always read them.
  std::printf("\nKOBRA is designed to add a 4 byte record length to the "
              "beginning\n");
  std::printf("of a CR/LF delimeted record. This addition will make it "
              "compatable with\n");
  std::printf("a mainframe format which the quelder program is able to "
              "read.\n");
  std::printf("\nIn reprocessing the output with quelder.exe it is expected "
              "the user is\n");
  std::printf("very familiar with the record layout of the file.\n\n");
}

void allocate_buffers() {
  run_state.line_buffer = allocate_or_end(INPUT_BLOCK_SIZE + 1);
  run_state.output_buffer = allocate_or_end(OUTPUT_BUFFER_ROOM);
}

void open_files(char **argv) {
  run_state.input_name = argv[1];
  const std::string input = platform::shown_name(argv[1]);
  platform::print_message(1, "\n");
  platform::print_message(1, "Processing input %16s ", input.c_str());
  run_state.input_stream = platform::open_input(argv[1]);
  if (!platform::is_open(run_state.input_stream)) {
    int error = platform::last_error();
    platform::print_message(1, "Can't open input file %s\n", input.c_str());
    platform::print_message(1, "reason: %s\n", platform::error_text(error));
    abort_run(INPUT_FILE);
  }
  guard_input_file(run_state.input_stream);
  run_state.output_file = open_output(argv[2], OutputMode::OVERWRITE);
}

int main_entry(int argc, char **argv) {
  platform::setup_standard_streams();
  platform::take_arguments(argc, argv);
  platform::install_interrupt_handler(interrupt_run);
  if (argc < 3) {
    print_help();
    platform::check_interrupt();
    std::exit(INPUT_FILE); // NOLINT(concurrency-mt-unsafe): one thread yet
  }
  scan_options(argc, argv);
  allocate_buffers();
  open_files(argv);
  convert_records();
  platform::check_interrupt();
  close_once(run_state.input_stream);
  close_output_or_end();
  return NORMAL_EXIT;
}
