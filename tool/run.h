// The run driver: the state of a run and the routines of its sequence. The
// routines that end a run early are declared in tool/ending.h, a header of
// their own, since the rest of the tool and the output file module call
// them too.
#pragma once

#include "platform/platform.h"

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
void open_files(char **argv);
