// How a run ends early. Every early end of a run, the tool's own and the
// output file module's, goes through abort_run; fail_run is the one for a
// failed read, write or close, which has a system reason to report. Both
// are defined by the run driver (tool/run.cpp), which owns the files they
// close. The statuses are those of INCLUDE1/exit_status.h.
#pragma once

// Closes whatever of the run's two files is open and ends the process with
// `status`, after taking the progress figures off the screen, giving the
// terminal back and stopping the block writer. A file that the normal end
// has closed already is not closed again.
[[noreturn]] void abort_run(int status);

// Reports on standard output that the run failed at `what` ("error reading
// input file") on the file `name`, with the system's reason for `error`,
// and ends the run with `status`.
[[noreturn]] void fail_run(const char *what, const char *name, int error,
                           int status);
