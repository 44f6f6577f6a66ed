// Which sanitizer the tests were built with, for the few checks that cannot hold under it.
#pragma once

namespace pelio::test {

// ThreadSanitizer: slows instrumented code several times over (CPU bounds do not hold) and does
// not let a process start threads after a fork of a process that had several.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Any sanitizer: instrumented code costs more CPU, so a bound on CPU time (a guard against a
// wait that spins) gets more room, still far below a spin's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

} // namespace pelio::test
