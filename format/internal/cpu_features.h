// The processor features the format core's fast paths are built for, asked
// of the processor in this one place, once.  Each path compiled for a
// feature (the decoder's BMI2 loops, CRC-32 folding with PCLMULQDQ, and with
// VPCLMULQDQ on AVX2 registers) is called only where its bits are all set.
// On processors other than x86 no bit is ever set.
#pragma once

namespace zuk::format {

enum CpuFeature : unsigned {
    CPU_BMI2 = 1u << 0,
    CPU_SSE4_1 = 1u << 1,
    CPU_PCLMULQDQ = 1u << 2,
    CPU_AVX2 = 1u << 3,
    CPU_VPCLMULQDQ = 1u << 4,
};

// The features this processor has, as CpuFeature bits.  Safe to call before
// the program's constructors have run (a static object's initialiser may).
unsigned cpu_features();

// Whether this processor has every feature of `wanted`.
inline bool cpu_has(unsigned wanted) { return (cpu_features() & wanted) == wanted; }

}  // namespace zuk::format
