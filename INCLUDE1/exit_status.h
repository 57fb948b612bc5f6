// The exit statuses of the tool: one table, used by the run driver and by
// the output file module alike. Each status has a fixed name, given beside
// it. The tool never prints the names, but users and scripts know the
// statuses by them; two are spelt as they have always been
// ("PARAMATER_FILE"; "ILLEGAL or INCOMPLETE OPTION" in mixed case).
// PARAMATER_FILE and OTHER_EXIT are never produced: they stay in the table
// so that 5 and 8 keep the meaning that users and scripts know.
#pragma once

enum ExitStatus : int {
  NORMAL_EXIT = 1,                  // "NORMAL_EXIT"
  USER_ABORTED = 2,                 // "USER_ABORTED"
  INPUT_FILE = 3,                   // "INPUT_FILE"
  OUTPUT_FILE = 4,                  // "OUTPUT_FILE"
  PARAMATER_FILE = 5,               // "PARAMATER_FILE"
  ILLEGAL_OR_INCOMPLETE_OPTION = 6, // "ILLEGAL or INCOMPLETE OPTION"
  INSUFFICIENT_MEMORY = 7,          // "INSUFFICIENT MEMORY"
  OTHER_EXIT = 8,                   // "OTHER_EXIT"
  WRITE_ERROR = 9,                  // "WRITE_ERROR"
  READ_ERROR = 11,                  // "READ_ERROR"
};
