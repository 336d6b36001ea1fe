// The processor check of dictation, by CPUID and XCR0.
#include "cpu.hpp"

#include <cpuid.h>

#include <atomic>

namespace kivo::desktop {

namespace {

std::uint64_t read_xcr0() {
  std::uint32_t eax = 0, edx = 0;
  // xgetbv with ECX 0; only executed when OSXSAVE says the instruction exists.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

#ifdef KIVO_TEST_SEAMS
// -1: the processor's answer; 0 or 1: a test's.
std::atomic<int> test_answer{-1};
#endif

}  // namespace

bool cpu_can_recognize(const CpuFeatures& f) {
  const bool avx_state = f.xsave && f.osxsave && (f.xcr0 & 0x6) == 0x6;
  return f.avx2 && avx_state && f.fma && f.f16c;
}

CpuFeatures read_cpu_features() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.fma = (c >> 12) & 1;
    f.xsave = (c >> 26) & 1;
    f.osxsave = (c >> 27) & 1;
    f.f16c = (c >> 29) & 1;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.avx2 = (b >> 5) & 1;
  if (f.osxsave) f.xcr0 = read_xcr0();
  return f;
}

bool voice_cpu_ok() {
#ifdef KIVO_TEST_SEAMS
  if (const int t = test_answer.load(); t >= 0) return t == 1;
#endif
  static const bool ok = cpu_can_recognize(read_cpu_features());
  return ok;
}

#ifdef KIVO_TEST_SEAMS
void use_voice_cpu_for_test(std::optional<bool> ok) { test_answer.store(ok ? (*ok ? 1 : 0) : -1); }
#endif

}  // namespace kivo::desktop
