// An aircraft record for the writer targets with every field taken from the
// input: any presence bits, any numbers (NaN and infinities included), any
// callsign bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz_real.h"
#include "proto_asterix.h"

// Fields are read one statement at a time, which fixes their order; moving, adding or removing a
// read changes what saved inputs mean from there on. When the input runs out, unsigned integers
// become 0 and signed ones their minimum, so a short input gives INT32_MIN altitudes.
inline _tPlaneState fuzzPlaneState(FuzzedDataProvider& in) {
  _tPlaneState p;
  memset(&p, 0, sizeof p);
  p.address = in.ConsumeIntegral<uint32_t>();
  p.present = in.ConsumeIntegral<uint32_t>();
  p.baroAltitude = in.ConsumeIntegral<int32_t>();
  p.geoAltitude = in.ConsumeIntegral<int32_t>();
  p.positionTime = in.ConsumeIntegral<uint64_t>();
  p.velocityTime = in.ConsumeIntegral<uint64_t>();
  auto real = [&in] { return fuzzReal(in); };
  p.latitude = real();
  p.longitude = real();
  p.track = real();
  p.groundSpeed = real();
  p.signalStrength = in.ConsumeIntegral<uint16_t>();
  // One byte less than the field is requested, so the last byte keeps its zero from the memset and
  // the callsign stays terminated. Fewer bytes may come back, hence the copy by actual size.
  const std::string callsign = in.ConsumeBytesAsString(sizeof p.callsign - 1);
  memcpy(p.callsign, callsign.data(), callsign.size());
  p.verticalRate = in.ConsumeIntegral<int32_t>();
  p.squawk = in.ConsumeIntegral<uint16_t>();
  p.emitterCategory = in.ConsumeIntegral<uint8_t>();
  p.nacV = in.ConsumeIntegral<uint32_t>();
  p.nacP = in.ConsumeIntegral<uint32_t>();
  p.mopsVersion = in.ConsumeIntegral<uint32_t>();
  p.nic = in.ConsumeIntegral<uint8_t>();
  p.nicBaro = in.ConsumeIntegral<uint8_t>();
  p.priorityStatus = in.ConsumeIntegral<uint32_t>();
  p.sil = in.ConsumeIntegral<uint32_t>();
  p.silSupplement = in.ConsumeIntegral<uint8_t>();
  return p;
}
