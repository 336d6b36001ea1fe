// Whether this processor can run the recognizer: AVX2, FMA and F16C, the first two with the
// operating system saving the AVX register state.
#pragma once

#include <cstdint>
#include <optional>

namespace kivo::desktop {

// What CPUID and XCR0 report.
struct CpuFeatures {
  bool avx2 = false;       // leaf 7, EBX bit 5
  bool fma = false;        // leaf 1, ECX bit 12
  bool f16c = false;       // leaf 1, ECX bit 29
  bool xsave = false;      // leaf 1, ECX bit 26
  bool osxsave = false;    // leaf 1, ECX bit 27
  std::uint64_t xcr0 = 0;  // read only when OSXSAVE is reported
};

// The rule on reported features: AVX2 and FMA each need XSAVE, OSXSAVE and XCR0 bits 1 and 2
// (SSE and AVX state saved); F16C needs nothing more.
bool cpu_can_recognize(const CpuFeatures& f);

// This processor's features.
CpuFeatures read_cpu_features();

// cpu_can_recognize of this processor, worked out once per process.
bool voice_cpu_ok();

#ifdef KIVO_TEST_SEAMS
// Makes voice_cpu_ok answer `ok` in this process (none: the processor's answer again).
void use_voice_cpu_for_test(std::optional<bool> ok);
#endif

}  // namespace kivo::desktop
