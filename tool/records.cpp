// The record encoder: one pass that copies the text of a line while it
// looks for the line's end, a four-digit prefix from a table, then CR LF.
#include "tool/records.h"

#include "tool/text_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char LF = 0x0A;
constexpr unsigned char CR = 0x0D;

// "0000" to "2053": the prefix of every possible record length.
constexpr auto PREFIXES = [] {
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

Cursor load(const RecordEncoder &e) {
  return {e.out, e.fill, e.open_at, e.open};
}

void store(RecordEncoder &e, const Cursor &c) {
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

// A line longer than this is left to encode_step, which copies its text
// while it looks for its end, rather than looking first and copying after.
constexpr std::size_t LONG_LINE = 256;

using SpecialMask = std::uint64_t (*)(const unsigned char *);
using CopyBlock = void (*)(unsigned char *, const unsigned char *);

// The same common case for the wide kernels, many lines to a scan: the
// special bytes of 64 input bytes at a time are found at once, then each
// line between two of them is framed and its text copied in blocks of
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

#if defined(__x86_64__)

// What comes before a record's text when the record before it ended in
// the same pass: that one's CR LF, then this one's prefix, then two zero
// bytes. Indexed by the length of the text.
template <std::size_t longest> constexpr auto make_heads() {
  std::array<std::uint64_t, longest + 1> table{};
  for (std::size_t n = 0; n <= longest; ++n) {
    const auto &prefix = PREFIXES[n + RECORD_OVERHEAD];
    std::uint64_t head = std::uint64_t{LF} << 8 | CR;
    for (std::size_t i = 0; i < PREFIX_SIZE; ++i)
      head |= std::uint64_t{static_cast<unsigned char>(prefix[i])}
              << (8 * (2 + i));
    table[n] = head;
  }
  return table;
}
constexpr std::size_t HEAD_SIZE = 2 + PREFIX_SIZE;

// The AVX-512 path takes its input a window of this many bytes at a time:
// as many as a record's store of 64 bytes carries of its text. It reads
// from a window's start the window and the 64 bytes from the start of a
// line that begins in it.
constexpr std::size_t WINDOW_STEP = 64 - HEAD_SIZE;
constexpr std::size_t WINDOW_READ = WINDOW_STEP + 64;
// The windows of one chunk: the line ends found in them are kept in a
// table on the stack before their records are made.
constexpr std::size_t CHUNK_WINDOWS = 128;
constexpr std::size_t CHUNK_SIZE = CHUNK_WINDOWS * WINDOW_STEP;
// The first pass takes the windows in groups of this many, and a chunk
// ends at a group without a line end. A line that a chunk takes has run
// through fewer than twice as many windows without an end, and the windows
// in which it began and ended.
constexpr std::size_t WINDOWS_IN_GROUP = 4;
constexpr std::size_t CHUNK_LINE = 2 * WINDOWS_IN_GROUP * WINDOW_STEP;
constexpr auto HEADS = make_heads<CHUNK_LINE>();

// Makes the record of the line whose text begins at `text`, `step` bytes
// before the next line's (its length and line end), at `record`, with one
// store of `width` bytes at its start less 2: the last record's CR LF, its
// prefix, then the first `width - 6` bytes of its text. `text` and
// `record` move on to the next line.
template <std::size_t ending, std::size_t width>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline void
make_record_avx512(std::size_t step, const unsigned char *&text,
                   unsigned char *&record) {
  const __m128i head =
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&HEADS[step - ending]));
  if constexpr (width == 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(record - 2),
                     _mm_or_si128(head, _mm_bslli_si128(bytes, HEAD_SIZE)));
  } else if constexpr (width == 32) {
    // Byte i + HEAD_SIZE of the store is byte i of the text.
    const __m256i after_head =
        _mm256_set_epi8(25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                        11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0);
    constexpr __mmask32 text_bytes = ~__mmask32{0} << HEAD_SIZE;
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(record - 2),
        _mm256_mask_permutexvar_epi8(_mm256_castsi128_si256(head), text_bytes,
                                     after_head, bytes));
  } else {
    const __m512i after_head = _mm512_set_epi8(
        57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
        21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
        1, 0, 0, 0, 0, 0, 0, 0);
    constexpr __mmask64 text_bytes = ~__mmask64{0} << HEAD_SIZE;
    const __m512i bytes = _mm512_loadu_si512(text);
    _mm512_storeu_si512(record - 2, _mm512_mask_permutexvar_epi8(
                                        _mm512_castsi128_si512(head),
                                        text_bytes, after_head, bytes));
  }
  text += step;
  record += step + RECORD_OVERHEAD - ending;
}

// The second pass over a chunk's `lines` steps from one line's text to the
// next, its records made with stores of `width` bytes.
template <std::size_t ending, std::size_t width>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline void
make_records_avx512(const std::uint16_t *steps, std::size_t lines,
                    const unsigned char *&text, unsigned char *&record) {
#pragma GCC unroll 2
  for (std::size_t i = 0; i < lines; ++i)
    make_record_avx512<ending, width>(steps[i], text, record);
}

// Turns the first `lines` line ends of `ends`, offsets from the chunk's
// start, into the steps from one line's text to the next: each less the
// one before, ends[-1] being where the line before the first ended, less 1
// as a 16-bit number. Returns the width of the narrowest record stores that
// carry the text of every line, or 64.
template <std::size_t ending>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline std::size_t
steps_from_ends_avx512(std::uint16_t *ends, std::size_t lines) {
  __m512i longest = _mm512_setzero_si512(); // a line's text and line end
  // From the last 32 to the first, so that each reads the line ends before
  // it still unchanged.
  for (std::size_t i = (lines - 1) / 32 * 32 + 32; i > 0;) {
    i -= 32;
    const __mmask32 here = static_cast<__mmask32>(
        _bzhi_u64(~std::uint64_t{0},
                  static_cast<unsigned>(std::min(lines - i, std::size_t{32}))));
    const __m512i step =
        _mm512_sub_epi16(_mm512_maskz_loadu_epi16(here, ends + i),
                         _mm512_maskz_loadu_epi16(here, ends + i - 1));
    _mm512_mask_storeu_epi16(ends + i, here, step);
    longest = _mm512_max_epu16(longest, step);
  }
  for (std::size_t width : {16, 32}) {
    const auto fits =
        _mm512_set1_epi16(static_cast<short>(width - HEAD_SIZE + ending));
    if (_mm512_cmpgt_epu16_mask(longest, fits) == 0)
      return width;
  }
  return 64;
}

// The common case, a chunk of whole lines ended by LF (`ending` 1), or all
// by CR LF (2), in two passes without a branch per line.
//
// The first pass takes the chunk a window at a time, four to a group: it
// finds the line ends of a window at once, stores the window's 64 bytes
// where they belong in the text of the line that was open when the window
// began, and adds the window's line ends to a table. A line's text lands
// `6 - ending` bytes further on for each line that ended before it. The
// bytes that end the chunk early (0x1A, and a CR in a chunk of LF) are
// looked for in each window only when `careful`; otherwise a register
// gathers them (with a few other control bytes in a chunk of LF), and when
// it has any the chunk is taken again with care.
//
// The second pass makes each line's record with one store at its start
// less 2: the last record's CR LF, its prefix, then its text, or the first
// 58 bytes of it. A line that runs past them has begun at least a window
// before the rest, which the first pass stored. Each store runs past its
// text, and the next ones write over what it left. When every line of the
// chunk is short, stores of 16 or 32 bytes do.
//
// Needs a whole record before `c.fill`, whose CR LF the first record's
// store writes again. Stops at a window with a lone CR, a 0x1A or the other
// kind of line end, at a group of windows without a line end, near the
// block's end, and before a group could take the fill past the threshold,
// leaving the rest to the loop that looks at one line at a time. Returns
// the bytes used: those of the whole lines it made into records.
template <std::size_t ending, bool careful = false>
__attribute__((target(KOBRAT_AVX512), noinline)) std::size_t
encode_chunk_avx512(Cursor &c, const unsigned char *in, std::size_t count) {
  constexpr std::size_t GROUP_SIZE = WINDOWS_IN_GROUP * WINDOW_STEP;
  if (count < GROUP_SIZE - WINDOW_STEP + WINDOW_READ)
    return 0;
  const std::ptrdiff_t last_group = static_cast<std::ptrdiff_t>(
      std::min(count - WINDOW_READ - (GROUP_SIZE - WINDOW_STEP),
               CHUNK_SIZE - GROUP_SIZE));
  unsigned char *const first = c.out + c.fill; // the first record
  // Each group of windows stays below the threshold by what the most lines
  // it could end would add, so that no record takes the fill past it.
  const unsigned char *const text_limit =
      c.out + (FLUSH_THRESHOLD - GROUP_SIZE * RECORD_OVERHEAD);
  constexpr __mmask64 in_window = ~__mmask64{0} >> (64 - WINDOW_STEP);
  const __m512i lf_bytes = _mm512_set1_epi8(LF);
  const __m512i cr_bytes = _mm512_set1_epi8(CR);
  const __m512i end_bytes = _mm512_set1_epi8(0x1A);
  __m512i byte_offsets = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
      45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
      27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
      8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m256i step = _mm256_set1_epi16(WINDOW_STEP);
  // Kept in registers through the loop rather than made again in each
  // window, which the compiler otherwise does when the loop is large.
  __asm__("" : "+v"(byte_offsets), "+v"(step));

  // The line ends, as offsets from `in`. ends[-1] is 0xFFFF: the line
  // before the first ended at -1.
  alignas(64) std::uint16_t table[32 + CHUNK_SIZE + 32];
  std::uint16_t *const ends = table + 32;
  ends[-1] = 0xFFFF;
  std::size_t lines = 0;
  // Without care: the smallest of the window's bytes less 0x0B (a chunk of
  // LF), which is below 0x10 for a byte from 0x0B to 0x1A, among them CR
  // and 0x1A; or of the bytes' differences from 0x1A (a chunk of CR LF),
  // 0 for a 0x1A. Any of them makes the chunk be taken again with care.
  const __m512i unwanted = _mm512_set1_epi8(ending == 1 ? 0x0B : 0x1A);
  const __m512i wanted_above = _mm512_set1_epi8(ending == 1 ? 0x1A - 0x0B : 0);
  __m512i nearest = _mm512_set1_epi8(-1);
  __m256i window_offset = _mm256_setzero_si256(); // in each 16-bit lane
  std::size_t shift = 0;          // lines so far times the growth of one
  std::uint64_t cr_carry = 0;     // the last window ended in a CR
  std::uint64_t unpaired_any = 0; // without care: a CR or LF of CR LF alone
  // One window at offset `at`: false when it ends the chunk.
  auto take_window = [&](std::ptrdiff_t at)
      __attribute__((target(KOBRAT_AVX512), always_inline)) {
    const unsigned char *const window = in + at;
    const __m512i v = _mm512_loadu_si512(window);
    const __mmask64 lf = _mm512_mask_cmpeq_epi8_mask(in_window, v, lf_bytes);
    if constexpr (careful) {
      if (_mm512_mask_cmpeq_epi8_mask(in_window, v, end_bytes) != 0)
        return false;
      if (ending == 1 &&
          _mm512_mask_cmpeq_epi8_mask(in_window, v, cr_bytes) != 0)
        return false;
    } else if constexpr (ending == 1) {
      nearest = _mm512_mask_min_epu8(nearest, in_window, nearest,
                                     _mm512_sub_epi8(v, unwanted));
    } else {
      nearest = _mm512_mask_min_epu8(nearest, in_window, nearest,
                                     _mm512_xor_si512(v, unwanted));
    }
    if constexpr (ending == 2) {
      // Every LF after a CR and every CR before an LF: the bytes after CRs
      // are the LFs. The byte after a CR that ends the window is the first
      // of the next, and that of one that ends the chunk does not matter:
      // the line it is in is not taken.
      const __mmask64 cr = _mm512_mask_cmpeq_epi8_mask(in_window, v, cr_bytes);
      const std::uint64_t unpaired = (((cr << 1) | cr_carry) & in_window) ^ lf;
      cr_carry = cr >> (WINDOW_STEP - 1);
      if constexpr (careful) {
        if (unpaired != 0)
          return false;
      } else {
        unpaired_any |= unpaired;
      }
    }
    // The window's bytes in the text of the line open when it began.
    _mm512_storeu_si512(first + PREFIX_SIZE + at + shift, v);
    // The offsets of its first 16 line ends, widened to 16 bits.
    const __m512i found_at = _mm512_maskz_compress_epi8(lf, byte_offsets);
    __m128i first_found;
    std::memcpy(&first_found, &found_at, sizeof first_found);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(ends + lines),
        _mm256_add_epi16(_mm256_cvtepu8_epi16(first_found), window_offset));
    const std::size_t found = static_cast<std::size_t>(std::popcount(lf));
    if (found > 16) { // more than 16 lines in a window: all of them again
      std::size_t line = lines;
      for (std::uint64_t rest = lf; rest != 0; rest &= rest - 1)
        ends[line++] = static_cast<std::uint16_t>(at + std::countr_zero(rest));
    }
    lines += found;
    shift += found * (RECORD_OVERHEAD - ending);
    window_offset = _mm256_add_epi16(window_offset, step);
    return true;
  };
  // The windows four at a time. A group without a line end ends the chunk:
  // the line open there is long.
  for (std::ptrdiff_t at = 0; at <= last_group; at += GROUP_SIZE) {
    if (first + PREFIX_SIZE + at + shift > text_limit)
      break;
    const std::size_t before = lines;
    if (!take_window(at) || !take_window(at + WINDOW_STEP) ||
        !take_window(at + 2 * WINDOW_STEP) ||
        !take_window(at + 3 * WINDOW_STEP) || lines == before)
      break;
  }
  if constexpr (!careful) {
    if (_mm512_cmpgt_epu8_mask(nearest, wanted_above) != ~__mmask64{0} ||
        unpaired_any != 0)
      return encode_chunk_avx512<ending, true>(c, in, count);
  }
  if (lines == 0)
    return 0;
  // The narrowest stores that carry the longest line's text, or else the
  // widest, which carry a window's.
  const unsigned char *text = in;
  unsigned char *record = first;
  switch (steps_from_ends_avx512<ending>(ends, lines)) {
  case 16:
    make_records_avx512<ending, 16>(ends, lines, text, record);
    break;
  case 32:
    make_records_avx512<ending, 32>(ends, lines, text, record);
    break;
  default:
    make_records_avx512<ending, 64>(ends, lines, text, record);
  }
  std::memcpy(record - 2, "\r\n", 2); // the last record's line end
  c.fill = static_cast<std::size_t>(record - c.out);
  return static_cast<std::size_t>(text - in);
}

// The AVX-512 path's common case: chunks while they can be taken whole,
// and the lines around a window that cannot one at a time. The first
// lines of an empty buffer are also taken one at a time, so that the
// chunks have a record before them.
__attribute__((target(KOBRAT_AVX512))) inline std::size_t
encode_whole_lines_avx512(Cursor &c, const unsigned char *in,
                          std::size_t count) {
  using Lines = std::size_t (*)(Cursor &, const unsigned char *, std::size_t);
  constexpr Lines lines_masked =
      encode_whole_lines_masked<special_mask_64_avx512, copy_block_avx2>;
  std::size_t i = 0;
  if (c.fill == 0) {
    // A few windows' worth: at least a line, unless one is too long.
    i = lines_masked(c, in, std::min(count, 64 + WINDOW_READ));
    if (i == 0)
      return 0;
  }
  bool cr_lf = false; // the lines end in CR LF
  const __m512i lf_bytes = _mm512_set1_epi8(LF);
  for (;;) {
    // A line of 128 bytes or more is left to the loop that copies its text
    // while it looks for its end. Otherwise the first line end tells which
    // kind of chunk to try first.
    if (count - i >= 128) {
      const std::uint64_t lf =
          _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + i), lf_bytes);
      if (lf == 0) {
        if (_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + i + 64), lf_bytes) ==
            0)
          return i;
      } else {
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(lf));
        cr_lf = at > 0 && in[i + at - 1] == CR;
      }
    }
    std::size_t used = cr_lf ? encode_chunk_avx512<2>(c, in + i, count - i)
                             : encode_chunk_avx512<1>(c, in + i, count - i);
    if (used == 0)
      used = cr_lf ? encode_chunk_avx512<1>(c, in + i, count - i)
                   : encode_chunk_avx512<2>(c, in + i, count - i);
    if (used == 0) {
      used = lines_masked(c, in + i, count - i);
      if (used == 0)
        return i;
    }
    i += used;
  }
}

#endif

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

using WholeLines = std::size_t (*)(Cursor &, const unsigned char *,
                                   std::size_t);

// Encodes one block with one scanning kernel.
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

std::size_t encode_plain(RecordEncoder &e, const unsigned char *in,
                         std::size_t count) {
  return encode_with<copy_text_plain, encode_whole_lines<copy_text_plain>>(
      e, in, count);
}

#if defined(__x86_64__)

std::size_t encode_sse2(RecordEncoder &e, const unsigned char *in,
                        std::size_t count) {
  return encode_with<
      copy_text_sse2,
      encode_whole_lines_masked<special_mask_64_sse2, copy_block_sse2>>(e, in,
                                                                        count);
}

__attribute__((target("avx2"), flatten, aligned(64))) std::size_t
encode_avx2(RecordEncoder &e, const unsigned char *in, std::size_t count) {
  return encode_with<
      copy_text_avx2,
      encode_whole_lines_masked<special_mask_64_avx2, copy_block_avx2>>(e, in,
                                                                        count);
}

__attribute__((target(KOBRAT_AVX512), flatten, aligned(64))) std::size_t
encode_avx512(RecordEncoder &e, const unsigned char *in, std::size_t count) {
  return encode_with<copy_text_avx512, encode_whole_lines_avx512>(e, in, count);
}

#endif

using EncodeText = std::size_t (*)(RecordEncoder &, const unsigned char *,
                                   std::size_t);

// The encoder of each scan path, in the order of ScanPath.
#if defined(__x86_64__)
constexpr EncodeText ENCODERS[] = {encode_plain, encode_sse2, encode_avx2,
                                   encode_avx512};
#else
constexpr EncodeText ENCODERS[] = {encode_plain, encode_plain, encode_plain,
                                   encode_plain};
#endif

} // namespace

void encoder_start(RecordEncoder &encoder, unsigned char *out, ScanPath scan) {
  encoder = RecordEncoder{};
  encoder.out = out;
  encoder.scan = scan;
}

std::size_t encode_text(RecordEncoder &e, const unsigned char *in,
                        std::size_t count) {
  if (e.ended || count == 0)
    return 0;
  return ENCODERS[static_cast<int>(e.scan)](e, in, count);
}

void encode_end(RecordEncoder &e) {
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
