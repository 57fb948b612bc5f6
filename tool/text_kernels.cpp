// Choosing the scan path for this processor, and the copying kernels by
// path for the tests and the benchmark. Each is a switch over every path
// without a default, so that a path added to ScanPath and not here is a
// warning (-Wswitch).
#include "tool/text_kernels.h"

#include "tool/records_internal.h"

bool scan_path_available(ScanPath path) {
  using namespace records;
  // Without the wide paths in this build, the plain one alone.
  if constexpr (WIDE_SCAN_PATHS) {
    switch (path) {
    case ScanPath::PLAIN:
    case ScanPath::SSE2: // every x86-64 processor has it
      return true;
    case ScanPath::AVX2:
      return cpu_has_avx2();
    case ScanPath::AVX512:
      return cpu_has_avx512();
    }
  }
  return path == ScanPath::PLAIN;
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
  switch (path) {
  case ScanPath::PLAIN:
    return "plain";
  case ScanPath::SSE2:
    return "sse2";
  case ScanPath::AVX2:
    return "avx2";
  case ScanPath::AVX512:
    return "avx512";
  }
  return "unknown";
}

namespace {

// The copying kernel of each path, called through a pointer.
CopyText kernel_of(ScanPath path) {
  using namespace records;
  if constexpr (WIDE_SCAN_PATHS) {
    switch (path) {
    case ScanPath::PLAIN:
      return copy_text_plain;
    case ScanPath::SSE2:
      return copy_sse2;
    case ScanPath::AVX2:
      return copy_avx2;
    case ScanPath::AVX512:
      return copy_avx512;
    }
  }
  return copy_text_plain;
}

} // namespace

std::size_t copy_text(ScanPath path, unsigned char *dst,
                      const unsigned char *src, std::size_t span) {
  return kernel_of(path)(dst, src, span);
}
