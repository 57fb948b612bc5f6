// The data path: input descriptor -> text reader -> record encoder ->
// block writer -> output descriptor.
#include "tool/convert.h"

#include "INCLUDE1/exit_status.h"
#include "tool/block_writer.h"
#include "tool/ending.h"
#include "tool/progress.h"
#include "tool/records.h"
#include "tool/run.h"

namespace {

// The records completed before a read error are written; a line that the
// error cut short is not made into a record, since its text is not all
// there. The run then ends with status 11.
[[noreturn]] void fail_reading(RecordEncoder &encoder, int error) {
  if (std::size_t whole = encoder_whole_records(encoder); whole > 0)
    writer_hand_over(encoder.out, whole);
  writer_finish();
  fail_run("error reading input file", run_state.input_name, error, READ_ERROR);
}

} // namespace

void convert_records() {
  progress_start();
  RecordEncoder encoder;
  encoder_start(encoder, run_state.output_buffer, best_scan_path());
  writer_start(run_state.output_file, run_state.output_buffer);
  // A read of a pipe or a terminal may wait long: the records so far are
  // written meanwhile.
  bool may_wait = platform::file_kind(run_state.input_stream) !=
                  platform::FileKind::REGULAR;
  while (!encoder.ended) {
    platform::check_interrupt();
    if (may_wait)
      writer_catch_up();
    long n = platform::read_input(run_state.input_stream, run_state.line_buffer,
                                  INPUT_BLOCK_SIZE);
    if (n < 0)
      fail_reading(encoder, platform::last_error());
    if (n == 0)
      break;
    progress_note_read(n);
    encode_block(encoder, run_state.line_buffer, static_cast<std::size_t>(n),
                 writer_hand_over);
  }
  encode_finish(encoder, writer_hand_over);
  writer_finish();
  erase_progress();
}
