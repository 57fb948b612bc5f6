// What the encoder's scan paths share: the helpers that write a record by
// the rule, one step of the general case, the loop that drives a path over
// a block, and the masked loop that the wide paths take whole lines with.
// The plain path and the dispatch are in records.cpp; each wide path is in
// a file of its own (records_avx2.cpp: SSE2 and AVX2; records_avx512.cpp),
// which CMake builds only where the compiler targets x86-64. Only the
// encoder's own sources include this header.
#pragma once

#include "tool/records.h"
#include "tool/text_kernels.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace records {

// Whether this build has the wide scan paths: CMake defines
// KOBRAT_WIDE_SCAN_PATHS as 1 where it builds their files (the compiler
// targets x86-64), and as 0 elsewhere, where the dispatch offers the plain
// path alone. The dispatch tests this constant with `if constexpr`, so
// the wide paths' functions need no definition where they are not built.
inline constexpr bool WIDE_SCAN_PATHS = KOBRAT_WIDE_SCAN_PATHS;

// --- the wide paths, defined only where WIDE_SCAN_PATHS ------------------
// Each encodes a block as encode_text does; each copying kernel is that of
// text_kernels.h, out of line, for copy_text.

// records_avx2.cpp
std::size_t encode_sse2(RecordEncoder &e, const unsigned char *in,
                        std::size_t count);
std::size_t encode_avx2(RecordEncoder &e, const unsigned char *in,
                        std::size_t count);
std::size_t copy_sse2(unsigned char *dst, const unsigned char *src,
                      std::size_t span);
std::size_t copy_avx2(unsigned char *dst, const unsigned char *src,
                      std::size_t span);
bool cpu_has_avx2();

// records_avx512.cpp
std::size_t encode_avx512(RecordEncoder &e, const unsigned char *in,
                          std::size_t count);
std::size_t copy_avx512(unsigned char *dst, const unsigned char *src,
                        std::size_t span);
bool cpu_has_avx512();

// What follows is internal to each file that includes it, as if each path's
// file had it as its own: the compiler then inlines it and allocates the
// registers of the paths' loops as it does for a file's own functions.
// (With external linkage, GCC 12 compiled the AVX-512 loop differently.)
namespace {

// --- the rule's helpers ----------------------------------------------------

inline constexpr unsigned char LF = 0x0A;
inline constexpr unsigned char CR = 0x0D;

// "0000" to "2053": the prefix of every possible record length.
inline constexpr auto PREFIXES = [] {
  std::array<std::array<char, PREFIX_SIZE>, MAX_RECORD_SIZE + 1> table{};
  for (std::size_t n = 0; n <= MAX_RECORD_SIZE; ++n) {
    table[n] = {static_cast<char>('0' + n / 1000 % 10),
                static_cast<char>('0' + n / 100 % 10),
                static_cast<char>('0' + n / 10 % 10),
                static_cast<char>('0' + n % 10)};
  }
  return table;
}();

// The encoder's position, held in locals while a block is encoded, so that
// the stores into the buffer cannot be taken to change it.
struct Cursor {
  unsigned char *out;
  std::size_t fill;
  std::size_t open_at;
  bool open;
};

inline Cursor load(const RecordEncoder &e) {
  return {e.out, e.fill, e.open_at, e.open};
}

inline void store(RecordEncoder &e, const Cursor &c) {
  e.fill = c.fill;
  e.open_at = c.open_at;
  e.open = c.open;
}

inline void open_record(Cursor &c) {
  c.open_at = c.fill;
  c.fill += PREFIX_SIZE;
  c.open = true;
}

inline std::size_t piece_length(const Cursor &c) {
  return c.fill - c.open_at - PREFIX_SIZE;
}

// Writes the record's prefix and line end around `length` bytes of text.
inline void frame_record(unsigned char *record, std::size_t length) {
  std::memcpy(record, PREFIXES[length + RECORD_OVERHEAD].data(), PREFIX_SIZE);
  record[PREFIX_SIZE + length] = CR;
  record[PREFIX_SIZE + length + 1] = LF;
}

inline void close_record(Cursor &c) {
  frame_record(c.out + c.open_at, piece_length(c));
  c.fill += 2;
  c.open = false;
}

// Adds one character of text; a piece that reaches the limit ends there.
inline void put_char(Cursor &c, unsigned char ch) {
  if (!c.open)
    open_record(c);
  c.out[c.fill++] = ch;
  if (piece_length(c) == PIECE_LIMIT)
    close_record(c);
}

// A CR ended the last block: with an LF first in this one, the two are one
// line end; otherwise the CR is text. Returns the bytes it used.
inline std::size_t settle_cr(Cursor &c, const unsigned char *in) {
  if (in[0] != LF) {
    put_char(c, CR);
    return 0;
  }
  if (!c.open)
    open_record(c);
  close_record(c);
  return 1;
}

// --- the loop every path runs ------------------------------------------------

// One step of the general case: text up to the next special byte or the
// piece limit, then what that byte means.
template <CopyText copy_text>
inline std::size_t encode_step(RecordEncoder &e, Cursor &c,
                               const unsigned char *in, std::size_t count) {
  if (!c.open)
    open_record(c);
  std::size_t span = PIECE_LIMIT - piece_length(c);
  if (span > count)
    span = count;
  std::size_t k = copy_text(c.out + c.fill, in, span);
  c.fill += k;
  if (k == span) {
    if (piece_length(c) == PIECE_LIMIT)
      close_record(c);
    return k;
  }
  switch (in[k]) {
  case LF:
    close_record(c);
    return k + 1;
  case CR:
    if (k + 1 == count) {
      e.pending_cr = true; // the next block tells what it is
      return count;
    }
    if (in[k + 1] == LF) {
      close_record(c);
      return k + 2;
    }
    put_char(c, CR);
    return k + 1;
  default: // 0x1A: the end of the input
    e.ended = true;
    return k;
  }
}

// A path's loop for the common case: whole lines, while the block lasts
// and the buffer is not due to be written. Returns the bytes it used.
using WholeLines = std::size_t (*)(Cursor &, const unsigned char *,
                                   std::size_t);

// Encodes one block with one scanning kernel: the path's loop for whole
// lines while it takes them, the general case's step for the rest.
template <CopyText copy_text, WholeLines whole_lines>
inline std::size_t encode_with(RecordEncoder &e, const unsigned char *in,
                               std::size_t count) {
  Cursor c = load(e);
  std::size_t i = 0;
  if (e.pending_cr) {
    e.pending_cr = false;
    i = settle_cr(c, in);
  }
  while (i < count && !e.ended && (c.open || c.fill <= FLUSH_THRESHOLD)) {
    if (!c.open) {
      i += whole_lines(c, in + i, count - i);
      if (i == count || c.fill > FLUSH_THRESHOLD)
        break;
    }
    i += encode_step<copy_text>(e, c, in + i, count - i);
  }
  store(e, c);
  return i;
}

// --- the wide paths' loop for whole lines
// -------------------------------------

// A line longer than this is left to encode_step, which copies its text
// while it looks for its end, rather than looking first and copying after.
inline constexpr std::size_t LONG_LINE = 256;

using SpecialMask = std::uint64_t (*)(const unsigned char *);
using CopyBlock = void (*)(unsigned char *, const unsigned char *);

// The common case for the wide kernels, many lines to a scan: the special
// bytes of 64 input bytes at a time are found at once, then each line
// between two of them is framed and its text copied in blocks of
// COPY_BLOCK bytes. Stays COPY_BLOCK bytes short of the block's end, so
// that no block of text is read from beyond it.
template <SpecialMask special_mask, CopyBlock copy_block>
inline std::size_t encode_whole_lines_masked(Cursor &c, const unsigned char *in,
                                             std::size_t count) {
  if (count < 64 + COPY_BLOCK)
    return 0;
  const std::size_t last_window = count - 64 - COPY_BLOCK;
  unsigned char *const out = c.out;
  std::size_t fill = c.fill, start = 0, window = 0;
  std::uint64_t mask = special_mask(in);
  while (fill <= FLUSH_THRESHOLD) {
    if (mask == 0) { // no line ends in this window: on to the next
      window += 64;
      if (window > last_window || window + 64 - start > LONG_LINE)
        break; // the block's end, or a long line
      mask = special_mask(in + window);
      if (start > window) // the LF of a CR LF that ended the last window
        mask &= ~std::uint64_t{0} << (start - window);
      continue;
    }
    std::size_t end = window + static_cast<std::size_t>(std::countr_zero(mask));
    std::size_t next;
    // The line end just used is dropped from the mask: its lowest bit, and
    // for a CR LF the next one too, which is the LF's unless the LF is in
    // the next window. Clearing the lowest bit keeps one line's end from
    // waiting on the last one's arithmetic.
    if (in[end] == LF) {
      next = end + 1;
      mask &= mask - 1;
    } else if (in[end] == CR && in[end + 1] == LF) {
      next = end + 2;
      mask &= mask - 1;
      mask &= mask - 1;
    } else {
      break; // a lone CR or 0x1A
    }
    std::size_t length = end - start;
    unsigned char *record = out + fill;
    for (std::size_t j = 0; j < length; j += COPY_BLOCK)
      copy_block(record + PREFIX_SIZE + j, in + start + j);
    frame_record(record, length);
    fill += length + RECORD_OVERHEAD;
    start = next;
  }
  c.fill = fill;
  return start;
}

} // namespace

} // namespace records
