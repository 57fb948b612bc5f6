// The run's buffers: the line buffer, the output buffer and the block
// writer's ring. Each is allocated once and never released; the process
// end reclaims them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A buffer of `size` bytes for a block of input or output, never released;
// nullptr when there is no memory for it.
inline unsigned char *allocate_block(std::size_t size) {
  // Each buffer starts 16 bytes past a 64-byte boundary, where malloc puts
  // a block of this size anyway, but chosen here on purpose: reading into a
  // 64-byte-aligned (or page-aligned) buffer was measured as much as 10%
  // slower on one machine, and never faster.
  constexpr std::uintptr_t LINE = 64, OFFSET = 16;
  auto *block = static_cast<unsigned char *>(std::malloc(size + LINE + OFFSET));
  if (block == nullptr)
    return nullptr;
  auto at = reinterpret_cast<std::uintptr_t>(block);
  return block + ((LINE - at % LINE) % LINE + OFFSET);
}
