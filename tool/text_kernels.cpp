// Choosing the scan path for this processor, and the copying kernels by
// path for the tests and the benchmark.
#include "tool/text_kernels.h"

bool scan_path_available(ScanPath path) {
  switch (path) {
  case ScanPath::PLAIN:
    return true;
#if defined(__x86_64__)
  case ScanPath::SSE2:
    return true;
  case ScanPath::AVX2:
    return __builtin_cpu_supports("avx2");
  case ScanPath::AVX512:
    return __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
  default:
    return false;
#endif
  }
  return false;
}

ScanPath best_scan_path() {
  static const ScanPath best =
      scan_path_available(ScanPath::AVX512) ? ScanPath::AVX512
      : scan_path_available(ScanPath::AVX2) ? ScanPath::AVX2
      : scan_path_available(ScanPath::SSE2) ? ScanPath::SSE2
                                            : ScanPath::PLAIN;
  return best;
}

const char *scan_path_name(ScanPath path) {
  static const char *const NAMES[] = {"plain", "sse2", "avx2", "avx512"};
  return NAMES[static_cast<int>(path)];
}

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t
copy_avx2(unsigned char *dst, const unsigned char *src, std::size_t span) {
  return copy_text_avx2(dst, src, span);
}

__attribute__((target(KOBRAT_AVX512))) std::size_t
copy_avx512(unsigned char *dst, const unsigned char *src, std::size_t span) {
  return copy_text_avx512(dst, src, span);
}

constexpr CopyText KERNELS[] = {copy_text_plain, copy_text_sse2, copy_avx2,
                                copy_avx512};
#else
constexpr CopyText KERNELS[] = {copy_text_plain, copy_text_plain,
                                copy_text_plain, copy_text_plain};
#endif

} // namespace

std::size_t copy_text(ScanPath path, unsigned char *dst,
                      const unsigned char *src, std::size_t span) {
  return KERNELS[static_cast<int>(path)](dst, src, span);
}
