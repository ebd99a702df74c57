#pragma once
// CPU time of the calling thread, for benchmarks that split a run's cost by thread.
#include <time.h>

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
