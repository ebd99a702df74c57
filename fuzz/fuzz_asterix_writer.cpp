// The ASTERIX writers with arbitrary field values: an aircraft report in either
// edition, a FLARM target and a status report. Contract: each block fits the
// writers' bound, its LEN is its length, the receiver's detector accepts it
// ending at its last octet, and the decoder reads it back whole, with the
// aircraft's 24-bit address.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>

#include "frame_asterix.h"
#include "fuzz_check.h"
#include "fuzz_plane_state.h"
#include "proto_asterix.h"
#include "proto_frame.h"

namespace {

int64_t s_iTime = -1;
int64_t timeOf(uint32_t, uint32_t) { return s_iTime; }

// detectable: false for a status report without its time of day, which is
// shorter than the shortest block the detector accepts (and tells nothing).
void decodesBack(const uint8_t* block, uint16_t n, const char* what, int64_t address, bool detectable = true) {
  FUZZ_CHECK(n >= 8 && n <= ASTERIX_MAX_BLOCK, "%s of %u octets", what, n);
  FUZZ_CHECK((block[1] << 8 | block[2]) == n, "%s: LEN %u for %u octets", what, block[1] << 8 | block[2], n);
  if (!detectable) {
    FUZZ_CHECK(nAsterix::tFrame(block, n).m_ok, "%s does not decode", what);
    return;
  }
  _tAsterixDetector state{};
  asterixDetectFrame(block[0], &state);
  int result = 0;
  uint16_t i = 1;
  for (; i < n && result == 0; ++i) result = asterixDetectFrame(block[i], &state);
  FUZZ_CHECK(result > 0 && i == n, "%s: detector result %d at octet %u of %u", what, result, i, n);
  const nAsterix::tFrame frame(block, n);
  FUZZ_CHECK(frame.m_ok, "%s does not decode", what);
  if (address < 0) return;
  const tProtoFrame record(frame);
  char id[8];
  std::snprintf(id, sizeof id, "%06X", (unsigned)(address & 0xFFFFFF));
  FUZZ_CHECK(record.m_valid && record.m_id == id, "%s: id %s, written %s", what, record.m_id.c_str(), id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The receiver's own source pairs; bit 8 of the SIC selects edition 0.26.
  const uint16_t pairs[] = {0x0081, 0x0097, 0x00A1, 0x0181, 0x0197, 0x01A1};
  const uint16_t sacSic = pairs[in.ConsumeIntegralInRange<size_t>(0, 5)];
  const uint32_t edition = in.ConsumeIntegralInRange<uint32_t>(0, 2);
  s_iTime = in.ConsumeBool() ? -1 : in.ConsumeIntegral<int64_t>();
  const uint32_t low = in.ConsumeIntegral<uint32_t>(), high = in.ConsumeIntegral<uint32_t>();
  asterixSetProtocol(edition, sacSic);
  uint8_t block[ASTERIX_MAX_BLOCK + 16];

  const _tPlaneState plane = fuzzPlaneState(in);
  decodesBack(block, asterixCreatePlaneFrame(&plane, low, high, timeOf, block), "aircraft report", plane.address);

  _tFlarmTarget flarm;
  flarm.address = in.ConsumeIntegral<uint32_t>();
  flarm.addressType = in.ConsumeIntegral<uint32_t>();
  flarm.aircraftType = in.ConsumeIntegral<uint32_t>();
  flarm.latitude = in.ConsumeIntegral<int32_t>();
  flarm.longitude = in.ConsumeIntegral<int32_t>();
  flarm.altitude = in.ConsumeIntegral<int32_t>();
  flarm.track = in.ConsumeIntegral<int16_t>();
  flarm.groundSpeed = in.ConsumeIntegral<int16_t>();
  flarm.climbRate = in.ConsumeIntegral<int16_t>();
  flarm.stealth = in.ConsumeIntegral<uint8_t>();
  flarm.noTracking = in.ConsumeIntegral<uint8_t>();
  const std::string ident = in.ConsumeRandomLengthString(16);
  const bool test = in.ConsumeBool();
  decodesBack(block,
              asterixPlaneFromFlarm(&flarm, low, high, timeOf, block, test, in.ConsumeBool() ? ident.c_str() : nullptr),
              "FLARM report", -1);

  decodesBack(block, asterixCreateReportFrame(block, in.ConsumeIntegral<uint8_t>(), low, high, timeOf), "status report",
              -1, s_iTime != -1);
  return 0;
}
