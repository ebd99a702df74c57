// Framer plus decoding of binary receiver output (ASTERIX category 21, GDL90
// traffic reports), fed in the worker's 400-byte chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "framer_drain.h"
#include "proto_asterix.h"
#include "proto_gdl90.h"

namespace {

// Widening high before the shift matters: a 32-bit value can't be shifted by 32. Low 5 and high 1
// give 4294967301.
int64_t clock(uint32_t low, uint32_t high) { return (int64_t)((uint64_t)high << 32 | low); }

// Plain remainders of a seeded mt19937 give the same planes on every run; adding or reordering a
// draw changes the whole stream.
_tPlaneState randomPlane(std::mt19937& rng) {
  _tPlaneState p{};
  p.address = rng() & 0xFFFFFF;
  // Each bit set here has its field filled below.
  p.present = PLANE_HAS_BARO_ALT | PLANE_HAS_POSITION | PLANE_HAS_TRACK | PLANE_HAS_SQUAWK | PLANE_HAS_CALLSIGN |
              PLANE_HAS_GROUND_SPEED | PLANE_HAS_VRATE;
  p.baroAltitude = (int32_t)(rng() % 40000);
  p.latitude = 50.0f + (float)(rng() % 100000) * 1e-5f;
  p.longitude = 15.0f + (float)(rng() % 100000) * 1e-5f;
  p.track = (float)(rng() % 360);
  p.groundSpeed = (float)(rng() % 500);
  // The cast comes before the subtraction, so the result can go negative: -2000 to 1999.
  p.verticalRate = (int32_t)(rng() % 4000) - 2000;
  // Twelve bits, or four octal digits: 0 to 07777.
  p.squawk = (uint16_t)(rng() & 0x0FFF);
  std::snprintf(p.callsign, sizeof p.callsign, "LOT%u", (unsigned)(rng() % 1000));
  p.mopsVersion = 2;
  p.nacP = 9;
  p.nic = 8;
  return p;
}

// About 1 MB of edition 2.1 reports, with a status report now and then.
std::string asterixStream() {
  std::mt19937 rng(21);
  std::string s;
  uint8_t block[ASTERIX_MAX_BLOCK];
  asterixSetProtocol(1, 0x0081);
  for (uint64_t t = 0; s.size() < (1u << 20); t += 1000) {
    _tPlaneState p = randomPlane(rng);
    // The time goes in as two halves, with clock to join them. The block is reused, so its n bytes
    // are copied out before the next call.
    uint16_t n = asterixCreatePlaneFrame(&p, (uint32_t)t, (uint32_t)(t >> 32), clock, block);
    s.append((const char*)block, n);
    // True on every 100th pass, the first included.
    if (t % 100000 == 0) {
      n = asterixCreateReportFrame(block, 1, (uint32_t)t, (uint32_t)(t >> 32), clock);
      s.append((const char*)block, n);
    }
  }
  return s;
}

// About 1 MB of traffic reports with a heartbeat now and then.
std::string gdl90Stream() {
  std::mt19937 rng(90);
  gdl90Init();
  std::string s;
  uint8_t out[gdl90MaxFrameSize];
  for (uint32_t i = 0; s.size() < (1u << 20); i++) {
    _tPlaneState p = randomPlane(rng);
    // The encoder runs as an argument, so out is filled before append reads it.
    s.append((const char*)out, gdl90CreateTrafficReportMsg(out, &p, 1));
    if (i % 100 == 0) s.append((const char*)out, gdl90CreateHeartbeatMsg(out, i, true, true));
  }
  return s;
}

void BM_FramerAsterix(benchmark::State& state) {
  const std::string data = asterixStream();
  // The stream is built once, outside the timed loop; each pass drains it through a new framer, so
  // no state carries over.
  for (auto _ : state) benchmark::DoNotOptimize(drainInChunks(data, 400));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_FramerAsterix)->Unit(benchmark::kMillisecond);

void BM_FramerGdl90(benchmark::State& state) {
  const std::string data = gdl90Stream();
  for (auto _ : state) benchmark::DoNotOptimize(drainInChunks(data, 400));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_FramerGdl90)->Unit(benchmark::kMillisecond);

}  // namespace
