// The block writer, with a ring of buffers between the converter and a
// thread that writes them.
//
// A wake-up across processors costs more than a write of a block to the
// page cache, so neither side is woken for every buffer: the writer sleeps
// until half the ring is full (or the converter is about to wait for input,
// or the input has ended), and the converter, when the ring is full, until
// half of it is free again.
#include "tool/block_writer.h"

#include "INCLUDE1/Generic6.h"
#include "INCLUDE1/exit_status.h"
#include "tool/buffers.h"
#include "tool/ending.h"
#include "tool/records.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int RING = 16;
constexpr int HALF = RING / 2;

struct Writer {
  platform::File *output = nullptr;
  bool threaded = false;
  unsigned char *buffers[RING] = {};
  std::size_t counts[RING] = {};
  // The converter fills buffers[filling]; the writer writes buffers[next]
  // and the `handed` buffers after it that the converter has handed over.
  int filling = 0;
  int next = 0;
  int handed = 0;
  bool no_more = false;  // the input has ended: write what is handed, then end
  bool stopping = false; // drop what is not begun, and end
  bool failed = false;
  int error = 0;
  bool writer_asleep = false;
  bool converter_asleep = false;
  std::mutex lock;
  std::condition_variable writer_wakes;
  std::condition_variable converter_wakes;
  std::thread thread;
};
Writer writer;

// A write that the interrupt abandoned (one to a pipe or a device that
// waited for room) is no write error: the interrupt ends the run.
[[noreturn]] void fail_writing(int error) {
  platform::check_interrupt();
  fail_run("error writing output file", output_name(), error, WRITE_ERROR);
}

// Writes one block. The platform's writer cuts a block that failed part
// way back off the file again.
bool write_one(const unsigned char *records, std::size_t count, int &error) {
  if (write_block(*writer.output, records, count) == count)
    return true;
  error = platform::last_error();
  return false;
}

void wake_converter_if(bool due) {
  if (writer.converter_asleep && due)
    writer.converter_wakes.notify_one();
}

// The writer's thread: the blocks in the order handed over, until the input
// has ended and all are written, or the run stops, or a write fails.
void write_blocks() {
  std::unique_lock<std::mutex> held(writer.lock);
  for (;;) {
    while (writer.handed == 0 && !writer.no_more && !writer.stopping) {
      writer.writer_asleep = true;
      writer.writer_wakes.wait(held);
      writer.writer_asleep = false;
    }
    if (writer.stopping || writer.handed == 0)
      break;
    int at = writer.next;
    held.unlock();
    int error = 0;
    bool written = write_one(writer.buffers[at], writer.counts[at], error);
    held.lock();
    if (!written) {
      writer.failed = true;
      writer.error = error;
      break;
    }
    writer.next = (writer.next + 1) % RING;
    --writer.handed;
    wake_converter_if(writer.handed <= HALF);
  }
  wake_converter_if(true);
}

// The ring's other buffers and the thread, where both can be had.
bool start_thread(unsigned char *first) {
  writer.buffers[0] = first;
  for (int i = 1; i < RING; ++i) {
    writer.buffers[i] = allocate_block(OUTPUT_BUFFER_ROOM);
    if (writer.buffers[i] == nullptr)
      return false; // the process end reclaims what was allocated
  }
  // The writer thread never takes a signal: the main flow takes them all.
  platform::hold_signals();
  bool started = true;
  try {
    writer.thread = std::thread(write_blocks);
  } catch (...) { // no thread could be started: the single flow writes
    started = false;
  }
  platform::release_signals();
  return started;
}

} // namespace

void writer_start(platform::File &output, unsigned char *first) {
  writer.output = &output;
  writer.threaded = platform::usable_processors() > 1 && start_thread(first);
}

unsigned char *writer_hand_over(unsigned char *records, std::size_t count) {
  if (!writer.threaded) {
    int error = 0;
    if (!write_one(records, count, error))
      fail_writing(error);
    return records;
  }
  std::unique_lock<std::mutex> held(writer.lock);
  writer.counts[writer.filling] = count;
  writer.filling = (writer.filling + 1) % RING;
  ++writer.handed;
  if (writer.writer_asleep && writer.handed >= HALF)
    writer.writer_wakes.notify_one();
  // The buffer to fill next must not be one still to be written.
  while (writer.handed == RING && !writer.failed) {
    writer.converter_asleep = true;
    writer.converter_wakes.wait(held);
    writer.converter_asleep = false;
  }
  if (writer.failed) {
    int error = writer.error;
    held.unlock();
    fail_writing(error);
  }
  return writer.buffers[writer.filling];
}

void writer_catch_up() {
  if (!writer.threaded)
    return;
  std::lock_guard<std::mutex> held(writer.lock);
  if (writer.writer_asleep && writer.handed > 0)
    writer.writer_wakes.notify_one();
}

namespace {

// Tells the writer's thread how to end (`no_more` or `stopping`) and waits
// until it has.
void end_thread(bool Writer::*how) {
  if (!writer.threaded)
    return;
  {
    std::lock_guard<std::mutex> held(writer.lock);
    writer.*how = true;
    writer.writer_wakes.notify_one();
  }
  writer.thread.join();
  writer.threaded = false;
}

} // namespace

void writer_finish() {
  end_thread(&Writer::no_more);
  if (writer.failed)
    fail_writing(writer.error);
}

void writer_stop() { end_thread(&Writer::stopping); }
