// Whether the cipher's loops have a second build for AVX2, chosen as the
// program runs from what the C library learnt of the processor as it
// started (CPU_FEATURE_ACTIVE), without asking the processor again.
#pragma once

// The C library's header is C (_Bool), which g++ takes and clang++ does not.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define MIRELOK_CIPHER_AVX2 1
#else
#define MIRELOK_CIPHER_AVX2 0
#endif
