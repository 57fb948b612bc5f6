// The encoder's text kernels: copying text up to the next byte that the
// reader must look at (LF, CR or 0x1A). The plain loop here states the rule;
// the wide ones (text_kernels_x86.h) give the same answers 16, 32 or 64
// bytes at a time. Only the encoder's own sources, its tests and its
// benchmark include this header.
#pragma once

#include "tool/records.h"

#include <cstddef>

// A copying kernel: copies `src` to `dst` up to the first LF, CR or 0x1A
// among the `span` bytes and returns its index, or `span` when there is none.
using CopyText = std::size_t (*)(unsigned char *dst, const unsigned char *src,
                                 std::size_t span);

// The copying kernel of `path`, called out of line: for tests and tools;
// the encoder itself inlines the kernels.
std::size_t copy_text(ScanPath path, unsigned char *dst,
                      const unsigned char *src, std::size_t span);

inline bool is_special_byte(unsigned char c) {
  return c == 0x0A || c == 0x0D || c == 0x1A;
}

// Each kernel copies `src` to `dst` up to the first LF, CR or 0x1A among the
// `span` bytes and returns its index, or `span` when there is none. None
// reads or writes beyond `span` bytes.
inline std::size_t copy_text_plain(unsigned char *dst, const unsigned char *src,
                                   std::size_t span) {
  std::size_t i = 0;
  for (; i < span && !is_special_byte(src[i]); ++i)
    dst[i] = src[i];
  return i;
}
