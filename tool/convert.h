// The conversion: the input's lines into records in the output file.
#pragma once

// Reads the whole input of the run and writes its records to the output
// file, in blocks of whole records. A failed read or write ends the run
// (status 11 or 9) with only whole records in the file.
void convert_records();
