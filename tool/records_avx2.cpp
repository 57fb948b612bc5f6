// The SSE2 and AVX2 scan paths: whole lines taken by the masked loop, the
// special bytes of 64 input bytes found at once, and the general case's
// step with the wide copying kernels. Built only where the compiler
// targets x86-64, where every processor has SSE2.
#include "tool/records_internal.h"
#include "tool/text_kernels_x86.h"

namespace records {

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

std::size_t copy_sse2(unsigned char *dst, const unsigned char *src,
                      std::size_t span) {
  return copy_text_sse2(dst, src, span);
}

__attribute__((target("avx2"))) std::size_t
copy_avx2(unsigned char *dst, const unsigned char *src, std::size_t span) {
  return copy_text_avx2(dst, src, span);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

} // namespace records
