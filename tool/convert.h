// The conversion: the input's lines into records in the output file.
#pragma once

// Reads the whole input of the run and writes its records to the output
// file, in blocks of whole records. A failed read or write ends the run
// (status 11 or 9) with only whole records in the file.
void convert_records();

// Takes away the figures of how far the conversion is, where they are
// shown (standard output a terminal, and the run longer than a second), so
// that the screen is as it would have been without them. Called at every
// end of a run before anything else is written to standard output.
void erase_progress();
