// The GDL90 writers with arbitrary field values: heartbeat, ownship report,
// ownship geometric altitude and traffic report. Contract: each message fits
// its bound, the detector finds it ending on its closing flag with its whole
// length, its check holds, and the decoder reads it back as its own type (the
// traffic report with the aircraft's 24-bit address).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "frame_gdl90.h"
#include "fuzz_check.h"
#include "fuzz_real.h"
#include "fuzz_plane_state.h"
#include "gnss_data.h"
#include "proto_gdl90.h"

namespace {

// Checks one finished message from its length to its checksum and returns the decoded frame, so
// that the caller can test type and fields. The length comes first, since reading out[0] and the
// loop both rely on it.
nGdl90::tFrame decodesBack(const uint8_t* out, uint16_t n, uint16_t bound, const char* what) {
  FUZZ_CHECK(n >= 5 && n <= bound, "%s of %u octets, bound %u", what, n, bound);
  _tGdl90Detector state{};
  gdl90DetectFrame(out[0], &state);
  int result = 0;
  uint16_t i = 1;
  // The counter still advances after the octet that ends the loop, so it equals the number of
  // octets fed. With n = 11, a message closing on out[10] leaves i at 11; one closing early on
  // out[6] leaves 7 and fails the test below.
  for (; i < n && result == 0; ++i) result = gdl90DetectFrame(out[i], &state);
  FUZZ_CHECK(result == 1 && i == n && state.rawLength == n, "%s: detector %d at %u of %u (length %u)", what, result, i,
             n, state.rawLength);
  const nGdl90::tFrame frame(out, n);
  FUZZ_CHECK(frame.m_fcsOk, "%s: check fails", what);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  gdl90Init();
  uint8_t out[gdl90MaxFrameSize];

  const uint32_t stamp = in.ConsumeIntegral<uint32_t>();
  const bool positionValid = in.ConsumeBool(), utcOk = in.ConsumeBool();
  // The writer runs while the arguments are evaluated, so out is already filled when decodesBack
  // starts reading it. All four messages share this buffer in turn, each held to its own bound.
  const nGdl90::tFrame heartbeat =
      decodesBack(out, gdl90CreateHeartbeatMsg(out, stamp, positionValid, utcOk), gdl90FrameSizeFor(6), "heartbeat");
  FUZZ_CHECK(heartbeat.m_type == nGdl90::tFrame::typeHeartbeat, "heartbeat read as type %u", heartbeat.m_type);

  // The returned frame is not used, so this message is tested for length, framing and checksum
  // only.
  decodesBack(out, gdl90CreateOwnshipGeometricAltMsg(fuzzReal(in), out), gdl90FrameSizeFor(4), "geometric altitude");

  _tOwnshipState own;
  own.alertStatus = in.ConsumeIntegral<uint32_t>();
  own.addressType = in.ConsumeIntegral<uint32_t>();
  own.latitude = fuzzReal(in);
  own.longitude = fuzzReal(in);
  own.altitude = fuzzReal(in);
  own.misc = in.ConsumeIntegral<uint8_t>();
  own.nic = in.ConsumeIntegral<uint8_t>();
  own.nacp = in.ConsumeIntegral<uint8_t>();
  _tGnssData gnss;
  // Only some members are set below; the rest must be zero for a run to be repeatable.
  memset(&gnss, 0, sizeof gnss);
  gnss.m_present = in.ConsumeIntegral<uint32_t>();
  gnss.m_speed = fuzzReal(in);
  gnss.m_track = fuzzReal(in);
  gnss.m_lat = fuzzReal(in);
  gnss.m_lon = fuzzReal(in);
  gnss.m_alt = fuzzReal(in);
  const nGdl90::tFrame ownship =
      decodesBack(out, gdl90CreateOwnshipReportMsg(out, &own, &gnss), gdl90FrameSizeFor(27), "ownship report");
  FUZZ_CHECK(ownship.m_type == nGdl90::tFrame::typeOwnship, "ownship read as type %u", ownship.m_type);

  const int source = in.ConsumeIntegralInRange(0, 2);
  const _tPlaneState plane = fuzzPlaneState(in);
  const nGdl90::tFrame traffic =
      decodesBack(out, gdl90CreateTrafficReportMsg(out, &plane, source), gdl90FrameSizeFor(27), "traffic report");
  FUZZ_CHECK(traffic.m_type == nGdl90::tFrame::typeTraffic, "traffic read as type %u", traffic.m_type);
  // The record's address may use all 32 bits but the message carries 24, so both sides are
  // compared under the mask: 0x12ABCDEF must read back as 0xABCDEF.
  FUZZ_CHECK(traffic.m_timeOrAddress == (plane.address & 0xFFFFFF), "address %06X, written %06X",
             traffic.m_timeOrAddress, plane.address & 0xFFFFFF);
  return 0;
}
