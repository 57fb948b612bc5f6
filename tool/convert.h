// The conversion: the input's lines into records in the output file.
#pragma once

#include <cstddef>

// The input is read this many bytes at a time, into the run's line buffer
// (one byte larger).
inline constexpr std::size_t INPUT_BLOCK_SIZE = 65536;

// Reads the whole input of the run and writes its records to the output
// file, in blocks of whole records. A failed read or write ends the run
// (status 11 or 9) with only whole records in the file.
void convert_records();
