// The record encoder: one pass that copies the text of a line while it
// looks for the line's end, a four-digit prefix from a table, then CR LF.
// Here: the plain path, whose loops state the rule a byte at a time, the
// dispatch to the path the encoder was started with, and the end of the
// input. What the paths share is in records_internal.h.
#include "tool/records.h"

#include "tool/records_internal.h"
#include "tool/text_kernels.h"

namespace records {

namespace {

// The common case in a loop of its own: whole lines, each ended by LF or
// CR LF within the piece limit, while more than a piece of the block is
// left. Stops at anything else (a lone CR, 0x1A, a long line, the block's
// end) and when the buffer is due to be written. Returns the bytes used.
template <CopyText copy_text>
inline std::size_t encode_whole_lines(Cursor &c, const unsigned char *in,
                                      std::size_t count) {
  unsigned char *const out = c.out;
  std::size_t fill = c.fill, i = 0;
  while (count - i > PIECE_LIMIT && fill <= FLUSH_THRESHOLD) {
    std::size_t k = copy_text(out + fill + PREFIX_SIZE, in + i, PIECE_LIMIT);
    std::size_t end = i + k; // the block goes on past `end`
    std::size_t ending;
    if (k == PIECE_LIMIT)
      break; // a piece of a long line
    if (in[end] == LF)
      ending = 1;
    else if (in[end] == CR && in[end + 1] == LF)
      ending = 2;
    else
      break;
    frame_record(out + fill, k);
    fill += k + RECORD_OVERHEAD;
    i = end + ending;
  }
  c.fill = fill;
  return i;
}

std::size_t encode_plain(RecordEncoder &e, const unsigned char *in,
                         std::size_t count) {
  return encode_with<copy_text_plain, encode_whole_lines<copy_text_plain>>(
      e, in, count);
}

} // namespace

} // namespace records

void encoder_start(RecordEncoder &encoder, unsigned char *out, ScanPath scan) {
  encoder = RecordEncoder{};
  encoder.out = out;
  encoder.scan = scan;
}

std::size_t encode_text(RecordEncoder &e, const unsigned char *in,
                        std::size_t count) {
  using namespace records;
  if (e.ended || count == 0)
    return 0;
  // Without the wide paths no other path is available, so none is started.
  if constexpr (WIDE_SCAN_PATHS) {
    switch (e.scan) {
    case ScanPath::PLAIN:
      return encode_plain(e, in, count);
    case ScanPath::SSE2:
      return encode_sse2(e, in, count);
    case ScanPath::AVX2:
      return encode_avx2(e, in, count);
    case ScanPath::AVX512:
      return encode_avx512(e, in, count);
    }
  }
  return encode_plain(e, in, count);
}

void encode_end(RecordEncoder &e) {
  using namespace records;
  Cursor c = load(e);
  if (e.pending_cr) {
    e.pending_cr = false;
    put_char(c, CR);
  }
  if (c.open) {
    if (piece_length(c) == 0) {
      c.fill = c.open_at; // no character came: there is no piece
      c.open = false;
    } else {
      close_record(c);
    }
  }
  store(e, c);
  e.ended = true;
}
