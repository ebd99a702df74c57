// Framer plus decoding of a receiver stream, fed in the worker's 400-byte chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "framer_drain.h"

namespace {

std::string aircraftLine(unsigned n, std::mt19937& rng) {
  char buf[200];
  // clang-format off
  std::snprintf(buf, sizeof buf,
                "#A:%06X,0,LOT%u,%04u,%.5f,%.5f,%u,%u,%u,%d,-%u,%u,%u,9A,%u,3,%04X\r\n", n & 0xFFFFFF, n % 1000,
                (unsigned)(rng() % 7777), 50 + (rng() % 100000) * 1e-5, 15 + (rng() % 100000) * 1e-5,
                (unsigned)(rng() % 40000), (unsigned)(rng() % 360), (unsigned)(rng() % 500), (int)(rng() % 4000) - 2000,
                (unsigned)(rng() % 90), (unsigned)(rng() % 100), (unsigned)(rng() % 30), (unsigned)(rng() % 40000),
                (unsigned)(rng() & 0xFFFF));
  // clang-format on
  return buf;
}

// Mostly aircraft records with time marks, an own position and AT replies, about 1 MB.
std::string quelStream() {
  std::mt19937 rng(5);
  std::string s;
  unsigned t = 0;
  while (s.size() < (1u << 20)) {
    s += "#T:" + std::to_string(t++) + ",1A2B\r\n";
    for (int i = 0; i < 40; ++i) s += aircraftLine(rng() % 300, rng);
    if (t % 10 == 0) s += "#G:52.1234,21.0123,350.0,3,ABCD\r\n";
    if (t % 30 == 0) s += "AT+OK\r\n";
  }
  return s;
}

void BM_FramerQuelText(benchmark::State& state) {
  const std::string data = quelStream();
  for (auto _ : state) benchmark::DoNotOptimize(drainInChunks(data, 400));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_FramerQuelText)->Unit(benchmark::kMillisecond);

void BM_FramerMixedWithNoise(benchmark::State& state) {
  // QUEL text with a MAVLink frame and a few stray bytes every few lines.
  const std::string mav("\xFE\x0C\x00\x01\xC8\x02\x40\x22\x20\x18\x24\x0A\x06\x00\x39\x30\x00\x00\xD4\x22", 20);
  std::string data;
  std::mt19937 rng(9);
  const std::string quel = quelStream();
  for (size_t at = 0; at < quel.size();) {
    const size_t nl = quel.find('\n', at);
    data.append(quel, at, nl + 1 - at);
    at = nl + 1;
    if (rng() % 8 == 0) data += mav;
    if (rng() % 50 == 0) data += "\x07\x81\x00";
  }
  for (auto _ : state) benchmark::DoNotOptimize(drainInChunks(data, 400));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_FramerMixedWithNoise)->Unit(benchmark::kMillisecond);

// Pure noise costs one call per byte; arg 0: any byte value, arg 1: letters with no
// line end at all, so the framer holds its longest text wait throughout.
void BM_FramerNoise(benchmark::State& state) {
  std::mt19937 rng(11);
  std::string data(1u << 18, '\0');
  for (auto& c : data) c = state.range(0) ? (char)('a' + rng() % 26) : (char)rng();
  for (auto _ : state) benchmark::DoNotOptimize(drainInChunks(data, 400));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_FramerNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One unknown text line (words and commas, but not a DFS line) handed in as a
// single chunk: its bytes go one per call, so the cost per byte must not grow
// with the line's length.
void BM_FramerUnknownLine(benchmark::State& state) {
  std::string line;
  while (line.size() < (size_t)state.range(0)) line += "xy,z";
  line.resize((size_t)state.range(0));
  line += "\r\n";
  for (auto _ : state) {
    tProtoProcessor p;
    std::string piece;
    flags::flags<tProcessFlags> flags;
    p.insertData(line);
    size_t calls = 0;
    for (;;) {
      p.getNextFrame(piece, flags);
      if (flags.empty()) break;
      ++calls;
    }
    benchmark::DoNotOptimize(calls);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)line.size());
  state.counters["ns_per_byte"] = benchmark::Counter((double)state.iterations() * (double)line.size(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FramerUnknownLine)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
