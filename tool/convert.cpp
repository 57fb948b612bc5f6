// The data path: input descriptor -> text reader -> record encoder ->
// block writer -> output descriptor.
#include "tool/convert.h"

#include "INCLUDE1/Generic6.h"
#include "INCLUDE1/exit_status.h"
#include "tool/records.h"
#include "tool/run.h"

namespace {

// Writes a block of whole records; a failed write ends the run.
void write_records(const unsigned char *records, std::size_t count) {
  if (write_block(run_state.output_file, records, count) != count)
    fail_run("error writing output file", output_name(), platform::last_error(),
             WRITE_ERROR);
}

// The records completed before a read error are written; a line that the
// error cut short is not made into a record, since its text is not all
// there. The run then ends with status 11.
[[noreturn]] void fail_reading(RecordEncoder &encoder, int error) {
  if (std::size_t whole = encoder_whole_records(encoder); whole > 0)
    write_records(encoder.out, whole);
  fail_run("error reading input file", run_state.input_name, error, READ_ERROR);
}

} // namespace

void convert_records() {
  RecordEncoder encoder;
  encoder_start(encoder, run_state.output_buffer, best_scan_path());
  while (!encoder.ended) {
    platform::check_interrupt();
    long n = platform::read_input(run_state.input_stream, run_state.line_buffer,
                                  INPUT_BLOCK_SIZE);
    if (n < 0)
      fail_reading(encoder, platform::last_error());
    if (n == 0)
      break;
    encode_block(encoder, run_state.line_buffer, static_cast<std::size_t>(n),
                 write_records);
  }
  encode_finish(encoder, write_records);
}
