// The record encoder: text in, length-prefixed records out. Pure: it reads
// the bytes it is given and writes records into a buffer; it does no I/O.
//
// A record is four ASCII digits giving its total length (digits, text and
// CR LF), the text, then CR LF. The text of a line is read by these rules:
// CR LF is one LF, any other CR is text, 0x1A ends the input, and a line
// comes in pieces of at most 2,047 characters (an LF counting as one), each
// piece a record of its own. NUL bytes are text like any other.
#pragma once

#include "tool/record_format.h"

#include <cstddef>
#include <iterator>
#include <type_traits>

inline constexpr std::size_t OUTPUT_BLOCK_SIZE = 65536;
inline constexpr std::size_t FLUSH_HEADROOM = 2048;
// The buffer is written out once a record takes its fill past this.
inline constexpr std::size_t FLUSH_THRESHOLD =
    OUTPUT_BLOCK_SIZE - FLUSH_HEADROOM;
// Text is copied in blocks of this many bytes; the bytes a block copies
// past the text are written over or never written out.
inline constexpr std::size_t COPY_BLOCK = 32;
// Room for a fill up to the threshold plus one largest record, and for the
// last copied block to run past it. The AVX-512 path stores up to 64 bytes
// past its last record, but only while the fill stays below the threshold:
// the room for the largest record holds them.
inline constexpr std::size_t OUTPUT_BUFFER_ROOM =
    FLUSH_THRESHOLD + MAX_RECORD_SIZE + COPY_BLOCK;

// How the encoder scans text for line ends: a plain loop that states the
// rule, or the wide kernels of the processor's vector units. Every path
// makes the same records.
enum class ScanPath { PLAIN, SSE2, AVX2, AVX512 };
// Every path, in the enum's order, for the tests and the benchmark; a path
// added to the enum after AVX512 must take its place as the last, and here.
inline constexpr ScanPath LAST_SCAN_PATH = ScanPath::AVX512;
inline constexpr ScanPath ALL_SCAN_PATHS[] = {ScanPath::PLAIN, ScanPath::SSE2,
                                              ScanPath::AVX2, ScanPath::AVX512};
static_assert(std::size(ALL_SCAN_PATHS) ==
                  static_cast<std::size_t>(LAST_SCAN_PATH) + 1,
              "ALL_SCAN_PATHS lists every ScanPath");

// Whether this processor can take the path, and the fastest one it can.
bool scan_path_available(ScanPath path);
ScanPath best_scan_path();
// "plain", "sse2", "avx2", "avx512": for reports and benchmark names.
const char *scan_path_name(ScanPath path);

struct RecordEncoder {
  unsigned char *out = nullptr; // OUTPUT_BUFFER_ROOM bytes
  std::size_t fill = 0;         // bytes in `out`, the open record included
  std::size_t open_at = 0;      // where the open record starts
  bool open = false;            // a piece has begun and not ended
  bool pending_cr = false;      // a CR ended the last input; LF may follow
  bool ended = false; // a 0x1A was read, or encode_end: nothing more is text
  ScanPath scan = ScanPath::PLAIN;
};

// Starts an encoder that writes records into `out` (OUTPUT_BUFFER_ROOM
// bytes) and scans with `scan`, which must be available.
void encoder_start(RecordEncoder &encoder, unsigned char *out, ScanPath scan);

// Encodes input bytes. Stops early when a record takes the fill past the
// threshold (the caller writes `fill` bytes and calls `encoder_drained`) or
// when a 0x1A ends the input. Returns how many bytes it consumed.
std::size_t encode_text(RecordEncoder &encoder, const unsigned char *in,
                        std::size_t count);

// True when the buffer holds whole records past the threshold.
inline bool encoder_full(const RecordEncoder &encoder) {
  return !encoder.open && encoder.fill > FLUSH_THRESHOLD;
}

// The bytes of whole records in the buffer: all but an open record's.
inline std::size_t encoder_whole_records(const RecordEncoder &encoder) {
  return encoder.open ? encoder.open_at : encoder.fill;
}

// The buffer was written out: it starts again empty.
inline void encoder_drained(RecordEncoder &encoder) { encoder.fill = 0; }

// The input has ended: a waiting CR becomes text and the open piece its
// record. Afterwards `fill` bytes of whole records remain to be written, and
// the encoder takes no more text.
void encode_end(RecordEncoder &encoder);

// The buffer holds whole records to be written: they are handed to
// `write_out(bytes, count)`, and the buffer starts again empty. When
// `write_out` returns a buffer, the encoder goes on in that one instead.
template <typename WriteOut>
inline void hand_out(RecordEncoder &encoder, WriteOut &&write_out) {
  using Result = std::invoke_result_t<WriteOut, unsigned char *, std::size_t>;
  if constexpr (std::is_void_v<Result>)
    write_out(encoder.out, encoder.fill);
  else
    encoder.out = write_out(encoder.out, encoder.fill);
  encoder_drained(encoder);
}

// The loop that drives the encoder, for the converter and for everything
// that tests or measures it. Encodes one block of input, handing out the
// buffer each time it holds whole records past the threshold. Stops early
// when a 0x1A ends the input. `write_out` is a template parameter, so it is
// inlined here.
template <typename WriteOut>
inline void encode_block(RecordEncoder &encoder, const unsigned char *in,
                         std::size_t count, WriteOut &&write_out) {
  while (count > 0 && !encoder.ended) {
    std::size_t used = encode_text(encoder, in, count);
    in += used;
    count -= used;
    if (encoder_full(encoder))
      hand_out(encoder, write_out);
  }
}

// The end of the input: the last records, if any, handed out.
template <typename WriteOut>
inline void encode_finish(RecordEncoder &encoder, WriteOut &&write_out) {
  encode_end(encoder);
  if (encoder.fill > 0)
    hand_out(encoder, write_out);
}
