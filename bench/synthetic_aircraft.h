// The benchmarks' made-up aircraft: aircraft i has a scattered 24-bit address and
// a callsign of its own; each benchmark sets the rest of the fields it needs.
#pragma once

#include <cstdio>
#include <string>

#include "proto_frame.h"

inline tProtoFrame syntheticAircraft(int i) {
  tProtoFrame f;
  f.m_valid = true;
  f.m_kind = tProtoFrame::kindAircraft;
  char id[8];
  std::snprintf(id, sizeof id, "%06X", (unsigned)(i * 2654435761u) & 0xFFFFFF);
  f.m_id = id;
  f.m_callsign = "TEST" + std::to_string(i % 1000);
  return f;
}
