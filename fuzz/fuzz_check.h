// Contract checks of the fuzz targets. A broken contract prints what failed and
// aborts, so libFuzzer keeps the input that shows it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                               \
  do {                                                      \
    if (!(cond)) {                                          \
      std::fprintf(stderr, "contract broken: %s: ", #cond); \
      std::fprintf(stderr, __VA_ARGS__);                    \
      std::fputc('\n', stderr);                             \
      std::abort();                                         \
    }                                                       \
  } while (0)
