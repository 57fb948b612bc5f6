// The run driver: the state of a run and the routines that begin and end
// it. abort_run, which ends a run early, is declared with the table of exit
// statuses (INCLUDE1/exit_status.h), since the output file module calls it
// too.
#pragma once

#include "platform/platform.h"

#include <cstddef>

inline constexpr std::size_t INPUT_BLOCK_SIZE = 65536;

// The process-wide state of a run. Everything starts empty; the buffers are
// allocated once and never released.
struct RunState {
  platform::File input_stream;
  platform::File output_file;
  unsigned char *line_buffer = nullptr;   // INPUT_BLOCK_SIZE + 1 bytes
  unsigned char *output_buffer = nullptr; // OUTPUT_BUFFER_ROOM bytes
  const char *input_name = nullptr;
};
extern RunState run_state;

// The program's entry: returns 1 after a complete run, and does not return
// on an early end.
int main_entry(int argc, char **argv);

void print_help();

// Returns when every option examined is acceptable; otherwise ends the run
// with status 6.
void scan_options(int argc, char **argv);

void allocate_buffers();

// A buffer of `size` bytes for a block of input or output, never released;
// nullptr when there is no memory for it.
unsigned char *allocate_block(std::size_t size);
void open_files(char **argv);

// Reports on standard output that the run failed at `what` ("error reading
// input file") on the file `name`, with the system's reason for `error`,
// and ends the run with `status`.
[[noreturn]] void fail_run(const char *what, const char *name, int error,
                           int status);
