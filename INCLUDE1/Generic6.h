// The output file module: turns an output name into an open output file,
// letting the user pick the file in the file-selection dialog when the name
// asks for it, and writes blocks of bytes to that file. Its questions and
// diagnostics go to standard error. It ends the process itself when the
// user chooses to abort (through abort_run, which the program provides; see
// tool/ending.h) and when no output file can be opened.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// How open_output opens the file. The tool always asks for OVERWRITE;
// APPEND comes only from the answer A at the existing-file question.
enum class OutputMode { OVERWRITE = 0, APPEND = 1 };

// Shows the file-selection dialog, starting from the last chosen path.
// Returns the chosen path, or nullptr when none was chosen.
const char *select_output_name();

// Returns an open output file: at its end in append mode, emptied in
// overwrite mode. Never returns without one: it ends the process with
// status 4 when no file can be opened or the user chooses to abort.
platform::File open_output(const char *name, OutputMode mode);

// Writes all `count` bytes; returns `count`, or 0 when the write failed.
// A failed write leaves the file as it was before the block (a pipe or a
// device cannot be taken back).
std::size_t write_block(platform::File &handle, const void *bytes,
                        std::size_t count);

// Closes the output file. False when the close failed: the last block
// written may not have reached the file, and is cut away again.
bool close_output(platform::File &handle);

// Names the program's input file, which the output must never be: an
// attempt to open it as the output fails. The file object must stay in
// place for the rest of the run.
void guard_input_file(const platform::File &input);

// The name of the file that open_output opened ("" before that).
const char *output_name();
