// The wide text kernels, for the x86-64 vector units: the same answers as
// copy_text_plain (text_kernels.h) 16, 32 or 64 bytes at a time, and the
// special bytes of a window of 64 as one bit mask. Only the wide paths'
// sources include this header; CMake builds them only where the compiler
// targets x86-64.
#pragma once

#include "tool/text_kernels.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// The special bytes of a 16-byte block, as a bit mask.
inline unsigned special_mask_16(__m128i v) {
  __m128i hit =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(0x0D))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Whole blocks are stored as loaded: the bytes copied past the special one
// are harmless, since the caller writes over them or never reads them.
inline std::size_t copy_text_sse2(unsigned char *dst, const unsigned char *src,
                                  std::size_t span) {
  std::size_t i = 0;
  for (; i + 16 <= span; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
    if (unsigned mask = special_mask_16(v))
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return i + copy_text_plain(dst + i, src + i, span - i);
}

// One block of 32 bytes of text, copied as it is.
inline void copy_block_sse2(unsigned char *dst, const unsigned char *src) {
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), low);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), high);
}

// The special bytes among the 64 at `src`, as a bit mask, bit 0 first.
inline std::uint64_t special_mask_64_sse2(const unsigned char *src) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * i));
    mask |= static_cast<std::uint64_t>(special_mask_16(v)) << (16 * i);
  }
  return mask;
}

__attribute__((target("avx2"))) inline std::uint32_t
special_mask_32(__m256i v) {
  __m256i hit = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0A)),
                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x0D))),
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) inline std::uint64_t
special_mask_64_avx2(const unsigned char *src) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
  __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
  return special_mask_32(low) |
         static_cast<std::uint64_t>(special_mask_32(high)) << 32;
}

__attribute__((target("avx2"))) inline void
copy_block_avx2(unsigned char *dst, const unsigned char *src) {
  _mm256_storeu_si256(
      reinterpret_cast<__m256i *>(dst),
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)));
}

__attribute__((target("avx2"))) inline std::size_t
copy_text_avx2(unsigned char *dst, const unsigned char *src, std::size_t span) {
  std::size_t i = 0;
  for (; i + 64 <= span; i += 64) {
    __m256i low =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i + 32), high);
    std::uint64_t mask =
        special_mask_32(low) | std::uint64_t{special_mask_32(high)} << 32;
    if (mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; i + 32 <= span; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), v);
    if (std::uint32_t mask = special_mask_32(v))
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return i + copy_text_sse2(dst + i, src + i, span - i);
}

// The AVX-512 kernels: 64 bytes to a register, the special bytes of a
// window as one 64-bit mask, and the last bytes of a span through a masked
// load and store, which neither read nor write past the span.
#define KOBRAT_AVX512                                                          \
  "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

__attribute__((target(KOBRAT_AVX512))) inline std::uint64_t
special_mask_512(__m512i v) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A)) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D)) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A));
}

__attribute__((target(KOBRAT_AVX512))) inline std::uint64_t
special_mask_64_avx512(const unsigned char *src) {
  return special_mask_512(_mm512_loadu_si512(src));
}

__attribute__((target(KOBRAT_AVX512))) inline std::size_t
copy_text_avx512(unsigned char *dst, const unsigned char *src,
                 std::size_t span) {
  std::size_t i = 0;
  for (; i + 64 <= span; i += 64) {
    __m512i v = _mm512_loadu_si512(src + i);
    _mm512_storeu_si512(dst + i, v);
    if (std::uint64_t mask = special_mask_512(v))
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (i == span)
    return i;
  // The last 1 to 63 bytes: only they are loaded, and only the text among
  // them is stored.
  __mmask64 rest =
      _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(span - i));
  __m512i v = _mm512_maskz_loadu_epi8(rest, src + i);
  std::uint64_t mask = special_mask_512(v) & rest;
  std::size_t k =
      mask ? static_cast<std::size_t>(std::countr_zero(mask)) : span - i;
  _mm512_mask_storeu_epi8(
      dst + i, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(k)), v);
  return i + k;
}
