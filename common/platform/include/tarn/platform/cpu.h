#pragma once
// What the processor runs beyond the build's baseline, asked once.

namespace tarn::platform {

// Whether the processor runs AVX2.
inline bool hasAvx2() {
#if defined(__x86_64__)
  // The processor is asked first, so that this is right in static
  // initialisers too.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace tarn::platform
