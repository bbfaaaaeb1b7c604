#include "format/internal/cpu_features.h"

namespace zuk::format {

unsigned cpu_features() {
#if defined(__x86_64__) || defined(__i386__)
    static const unsigned features = [] {
        __builtin_cpu_init();  // may run before the constructors that would do it
        unsigned f = 0;
        if (__builtin_cpu_supports("bmi2")) f |= CPU_BMI2;
        if (__builtin_cpu_supports("sse4.1")) f |= CPU_SSE4_1;
        if (__builtin_cpu_supports("pclmul")) f |= CPU_PCLMULQDQ;
        if (__builtin_cpu_supports("avx2")) f |= CPU_AVX2;
        if (__builtin_cpu_supports("vpclmulqdq")) f |= CPU_VPCLMULQDQ;
        return f;
    }();
    return features;
#else
    return 0;
#endif
}

}  // namespace zuk::format
