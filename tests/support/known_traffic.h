#pragma once
// A recording of known aircraft for the aircraft list's tests, in the receiver's
// QUEL records (CR LF), one second per time record.
//
// Every second: 4CA123 (ADS-B, flags 1A, squawk 1200, NIC/NAC 5B, flying north by half
// a degree a second from latitude 50 at second 100), 3C4B2D (flags 0, squawk 7,
// NIC/NAC all ones, no barometric altitude), 48C0AA (until lastOf48C0AA), 400ABC (a
// 15-field record with a distance of 12.346 km), DD1234 (FLARM), AB0001 (a FLARM
// record of a random id) and DRONE-7 (a Remote-ID drone without pressure altitude).
#include <string>

namespace nTest {

std::string knownTrafficSecond(int second, int lastOf48C0AA = 1 << 30);
// Seconds first to last, one after the other.
std::string knownTraffic(int first, int last, int lastOf48C0AA = 1 << 30);

}  // namespace nTest
