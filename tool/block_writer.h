// The block writer: writes the converter's full buffers of whole records to
// the output file, each with one write_block, in the order they come.
//
// Where the process may run on two processors or more, the writes are made
// on a thread of their own while the converter fills the next buffers of a
// ring; otherwise, or where the thread or the ring's buffers cannot be had,
// at once in the converter's flow. Either way the same blocks reach the
// file in the same order, and a failed write ends the run with status 9
// and only whole records in the file.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// Starts the writer for `output`. `first` is the buffer the converter fills
// first (OUTPUT_BUFFER_ROOM bytes).
void writer_start(platform::File &output, unsigned char *first);

// Hands over `count` bytes of whole records in `records`, the buffer the
// converter has filled, and returns the buffer to fill next. A write that
// has failed by now ends the run with status 9 and its message.
unsigned char *writer_hand_over(unsigned char *records, std::size_t count);

// The converter is about to wait for more input: the blocks handed over so
// far are written meanwhile, rather than waiting for more to gather.
void writer_catch_up();

// Waits until every block handed over is written; a failed write ends the
// run with status 9 and its message.
void writer_finish();

// For an early end of the run: blocks not yet begun are dropped whole, and
// a write in progress finishes. Safe at any time, also more than once.
void writer_stop();
