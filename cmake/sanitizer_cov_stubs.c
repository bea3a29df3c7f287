/* Weak no-op comparison hooks for the fuzz build. Every object there is
 * compiled with GCC's -fsanitize-coverage=trace-cmp; in fuzz targets
 * libFuzzer's strong definitions replace these, and every other binary (unit
 * tests) links against them. libFuzzer has no floating-point hooks, so those
 * two stay no-ops everywhere. */
#include <stdint.h>

#define PELLORA_WEAK __attribute__((weak, visibility("default")))

PELLORA_WEAK void __sanitizer_cov_trace_cmp1(uint8_t a, uint8_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_cmp2(uint16_t a, uint16_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_cmp4(uint32_t a, uint32_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_cmp8(uint64_t a, uint64_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_const_cmp1(uint8_t a, uint8_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_const_cmp2(uint16_t a, uint16_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_const_cmp4(uint32_t a, uint32_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_const_cmp8(uint64_t a, uint64_t b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a, (void)b; }
PELLORA_WEAK void __sanitizer_cov_trace_switch(uint64_t v, void* cases) { (void)v, (void)cases; }
