// The AVX-512 scan path: whole lines a chunk at a time, in two passes
// without a branch per line, where the processor has AVX-512 (F, BW, VL,
// VBMI, VBMI2); the masked loop for the lines around what a chunk cannot
// take, and the general case's step with the AVX-512 copying kernel. Built
// only where the compiler targets x86-64.
#include "tool/records_internal.h"
#include "tool/text_kernels_x86.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace records {

namespace {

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

// The bytes of a window among the 64 read at its start.
constexpr __mmask64 IN_WINDOW = ~__mmask64{0} >> (64 - WINDOW_STEP);

// The first pass's state over one chunk: the locals of
// encode_chunk_avx512 that its windows read and add to, which the first
// pass's routines take through these references, as a lambda takes its
// captures. (Held by value in the struct, or made in the routines, they
// were allocated other registers by GCC 12, and the loop compiled
// differently.)
struct ChunkScan {
  const unsigned char *const &in; // the chunk
  unsigned char *const &first;    // the first record
  // The line ends, as offsets from `in`. ends[-1] is 0xFFFF: the line
  // before the first ended at -1.
  std::uint16_t *const &ends;
  // What the windows' bytes are compared with: LF, CR and 0x1A, and
  // without care the byte that `nearest` measures from.
  const __m512i &lf_bytes;
  const __m512i &cr_bytes;
  const __m512i &end_bytes;
  const __m512i &unwanted;
  const __m512i &byte_offsets; // 0 to 63
  const __m256i &step;         // WINDOW_STEP, in each 16-bit lane
  std::size_t &lines;          // the line ends so far
  // Without care: the smallest of the windows' bytes less 0x0B (a chunk
  // of LF), which is below 0x10 for a byte from 0x0B to 0x1A, among them
  // CR and 0x1A; or of the bytes' differences from 0x1A (a chunk of CR LF),
  // 0 for a 0x1A. Any of them makes the chunk be taken again with care.
  __m512i &nearest;
  __m256i &window_offset;      // the window's offset, in each 16-bit lane
  std::size_t &shift;          // lines so far times the growth of one
  std::uint64_t &cr_carry;     // the last window ended in a CR
  std::uint64_t &unpaired_any; // without care: a CR or LF of CR LF alone
};

// With care: whether the window `v` holds a byte that ends the chunk
// early: a 0x1A, or a CR in a chunk of LF.
template <std::size_t ending>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline bool
window_ends_chunk_avx512(const ChunkScan &s, __m512i v) {
  if (_mm512_mask_cmpeq_epi8_mask(IN_WINDOW, v, s.end_bytes) != 0)
    return true;
  return ending == 1 &&
         _mm512_mask_cmpeq_epi8_mask(IN_WINDOW, v, s.cr_bytes) != 0;
}

// Without care: adds the window `v`'s bytes to `s.nearest`.
template <std::size_t ending>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline void
gather_window_avx512(ChunkScan &s, __m512i v) {
  if constexpr (ending == 1) {
    s.nearest = _mm512_mask_min_epu8(s.nearest, IN_WINDOW, s.nearest,
                                     _mm512_sub_epi8(v, s.unwanted));
  } else {
    s.nearest = _mm512_mask_min_epu8(s.nearest, IN_WINDOW, s.nearest,
                                     _mm512_xor_si512(v, s.unwanted));
  }
}

// In a chunk of CR LF, whether the window `v`, whose LFs are `lf`, has
// its CRs and LFs in pairs: every LF after a CR and every CR before an LF,
// the bytes after CRs being the LFs. The byte after a CR that ends the
// window is the first of the next, and that of one that ends the chunk
// does not matter: the line it is in is not taken. Without care the
// answer is added to `s.unpaired_any`, and this is true.
template <bool careful>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline bool
window_pairs_cr_lf_avx512(ChunkScan &s, __m512i v, __mmask64 lf) {
  const __mmask64 cr = _mm512_mask_cmpeq_epi8_mask(IN_WINDOW, v, s.cr_bytes);
  const std::uint64_t unpaired = (((cr << 1) | s.cr_carry) & IN_WINDOW) ^ lf;
  s.cr_carry = cr >> (WINDOW_STEP - 1);
  if constexpr (careful) {
    return unpaired == 0;
  } else {
    s.unpaired_any |= unpaired;
    return true;
  }
}

// Adds the window at offset `at`, its bytes `v` and its line ends `lf`:
// its bytes go where they belong in the text of the line that was open
// when it began, its line ends into the table.
template <std::size_t ending>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline void
add_window_avx512(ChunkScan &s, std::ptrdiff_t at, __m512i v, __mmask64 lf) {
  _mm512_storeu_si512(s.first + PREFIX_SIZE + at + s.shift, v);
  // The offsets of its first 16 line ends, widened to 16 bits.
  const __m512i found_at = _mm512_maskz_compress_epi8(lf, s.byte_offsets);
  __m128i first_found;
  std::memcpy(&first_found, &found_at, sizeof first_found);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i *>(s.ends + s.lines),
      _mm256_add_epi16(_mm256_cvtepu8_epi16(first_found), s.window_offset));
  const std::size_t found = static_cast<std::size_t>(std::popcount(lf));
  if (found > 16) { // more than 16 lines in a window: all of them again
    std::size_t line = s.lines;
    for (std::uint64_t rest = lf; rest != 0; rest &= rest - 1)
      s.ends[line++] = static_cast<std::uint16_t>(at + std::countr_zero(rest));
  }
  s.lines += found;
  s.shift += found * (RECORD_OVERHEAD - ending);
  s.window_offset = _mm256_add_epi16(s.window_offset, s.step);
}

// Takes the window at offset `at`: false when it ends the chunk.
template <std::size_t ending, bool careful>
__attribute__((target(KOBRAT_AVX512), always_inline)) inline bool
take_window_avx512(ChunkScan &s, std::ptrdiff_t at) {
  const __m512i v = _mm512_loadu_si512(s.in + at);
  const __mmask64 lf = _mm512_mask_cmpeq_epi8_mask(IN_WINDOW, v, s.lf_bytes);
  if constexpr (careful) {
    if (window_ends_chunk_avx512<ending>(s, v))
      return false;
  } else {
    gather_window_avx512<ending>(s, v);
  }
  if constexpr (ending == 2) {
    if (!window_pairs_cr_lf_avx512<careful>(s, v, lf))
      return false;
  }
  add_window_avx512<ending>(s, at, v, lf);
  return true;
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

  alignas(64) std::uint16_t table[32 + CHUNK_SIZE + 32];
  std::uint16_t *const ends = table + 32;
  ends[-1] = 0xFFFF;
  std::size_t lines = 0;
  const __m512i unwanted = _mm512_set1_epi8(ending == 1 ? 0x0B : 0x1A);
  const __m512i wanted_above = _mm512_set1_epi8(ending == 1 ? 0x1A - 0x0B : 0);
  __m512i nearest = _mm512_set1_epi8(-1);
  __m256i window_offset = _mm256_setzero_si256();
  std::size_t shift = 0;
  std::uint64_t cr_carry = 0;
  std::uint64_t unpaired_any = 0;
  ChunkScan s{in,        first,         ends,         lf_bytes, cr_bytes,
              end_bytes, unwanted,      byte_offsets, step,     lines,
              nearest,   window_offset, shift,        cr_carry, unpaired_any};
  // The windows four at a time. A group without a line end ends the chunk:
  // the line open there is long. (This loop, and the choice of the
  // records' stores below, stay in this routine: moved into routines of
  // their own, they compiled differently with GCC 12.)
  for (std::ptrdiff_t at = 0; at <= last_group; at += GROUP_SIZE) {
    if (first + PREFIX_SIZE + at + shift > text_limit)
      break;
    const std::size_t before = lines;
    if (!take_window_avx512<ending, careful>(s, at) ||
        !take_window_avx512<ending, careful>(s, at + WINDOW_STEP) ||
        !take_window_avx512<ending, careful>(s, at + 2 * WINDOW_STEP) ||
        !take_window_avx512<ending, careful>(s, at + 3 * WINDOW_STEP) ||
        lines == before)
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
  // The last record's line end: the two bytes CR LF, not a string, which
  // GCC stores as one 16-bit number (written byte by byte, it loads them
  // from memory first).
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(record - 2, "\r\n", 2);
  c.fill = static_cast<std::size_t>(record - c.out);
  return static_cast<std::size_t>(text - in);
}

// A chunk of the kind `cr_lf` tells, or else one of the other kind.
// Returns the bytes used.
__attribute__((target(KOBRAT_AVX512), always_inline)) inline std::size_t
encode_either_chunk_avx512(Cursor &c, const unsigned char *in,
                           std::size_t count, bool cr_lf) {
  std::size_t used = cr_lf ? encode_chunk_avx512<2>(c, in, count)
                           : encode_chunk_avx512<1>(c, in, count);
  if (used == 0)
    used = cr_lf ? encode_chunk_avx512<1>(c, in, count)
                 : encode_chunk_avx512<2>(c, in, count);
  return used;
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
    std::size_t used = encode_either_chunk_avx512(c, in + i, count - i, cr_lf);
    if (used == 0) {
      used = lines_masked(c, in + i, count - i);
      if (used == 0)
        return i;
    }
    i += used;
  }
}

} // namespace

__attribute__((target(KOBRAT_AVX512), flatten, aligned(64))) std::size_t
encode_avx512(RecordEncoder &e, const unsigned char *in, std::size_t count) {
  return encode_with<copy_text_avx512, encode_whole_lines_avx512>(e, in, count);
}

__attribute__((target(KOBRAT_AVX512))) std::size_t
copy_avx512(unsigned char *dst, const unsigned char *src, std::size_t span) {
  return copy_text_avx512(dst, src, span);
}

bool cpu_has_avx512() {
  return __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

} // namespace records
