// MAVLink v1 through the stream framer: the receiver's ADSB_VEHICLE reports with a
// SYSTEM_TIME now and then, fed in the worker's 400-byte chunks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "framer_drain.h"
#include "mavlink_min.h"

namespace {

// Builds one valid stream in memory, then times only its passage through the framer. mavlinkStream
// lays out each payload with put, and frameV1 wraps it in a header and checksum under a running
// sequence number that wraps after 255.
std::string frameV1(uint8_t seq, uint8_t msgid, const uint8_t* payload, uint8_t len) {
  std::string f;
  f += (char)nMavlink::s_u8StartV1;
  f += (char)len;
  f += (char)seq;
  f += (char)1;
  f += (char)200;
  f += (char)msgid;
  f.append((const char*)payload, len);
  uint8_t extra = 0;
  nMavlink::mavlinkCrcExtra(msgid, &extra);
  // The checksum leaves out the start byte. The extra byte, chosen by message id, is folded in
  // last but is not itself sent.
  uint16_t crc = nMavlink::mavlinkCrc((const uint8_t*)f.data() + 1, f.size() - 1);
  crc = nMavlink::mavlinkCrcAccumulate(extra, crc);
  f += (char)(crc & 0xFF);
  f += (char)(crc >> 8);
  return f;
}

// Lowest byte first: 1000 in 4 bytes becomes E8 03 00 00.
void put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// About 4 MB: ten aircraft reports per time message.
std::string mavlinkStream() {
  std::mt19937 rng(246);
  std::string s;
  uint8_t seq = 0;
  // A pass adds 20 + 10 × 46 = 480 bytes, so the stream overshoots 4 MiB by less than that. t
  // counts milliseconds, one second per pass.
  for (uint32_t t = 0; s.size() < (4u << 20); t += 1000) {
    uint8_t time[12] = {};
    put(time, 1700000000000000ull + t * 1000ull, 8);
    put(time + 8, t, 4);
    s += frameV1(seq++, nMavlink::s_u8MsgSystemTime, time, sizeof time);
    for (int i = 0; i < 10; ++i) {
      uint8_t a[38] = {};
      put(a + 0, rng() & 0xFFFFFF, 4);
      // Degrees times 1e7: latitudes from 50 to just under 51, longitudes below from 15 to just
      // under 16.
      put(a + 4, (uint32_t)(int32_t)(500000000 + (int32_t)(rng() % 10000000)), 4);
      put(a + 8, (uint32_t)(int32_t)(150000000 + (int32_t)(rng() % 10000000)), 4);
      put(a + 12, rng() % 12000000, 4);
      put(a + 16, rng() % 36000, 2);
      put(a + 18, rng() % 25000, 2);
      put(a + 20, (uint16_t)(int16_t)((int)(rng() % 2000) - 1000), 2);
      put(a + 22, 0x3F, 2);
      put(a + 24, rng() % 7777, 2);
      a[26] = 1;
      // Nine characters fill bytes 27 to 35 exactly; the literal's terminator is not copied.
      std::memcpy(a + 27, "LOT1234  ", 9);
      a[36] = 3;
      a[37] = 1;
      s += frameV1(seq++, nMavlink::s_u8MsgAdsbVehicle, a, sizeof a);
    }
  }
  return s;
}

void BM_FramerMavlink(benchmark::State& state) {
  const std::string data = mavlinkStream();
  for (auto _ : state) benchmark::DoNotOptimize(drainInChunks(data, 400));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_FramerMavlink)->Unit(benchmark::kMillisecond);

}  // namespace
