#include "known_traffic.h"

#include <cstdio>

namespace nTest {

std::string knownTrafficSecond(int s, int lastOf48C0AA) {
  char lat[32];
  std::snprintf(lat, sizeof lat, "%.5f", 50.0 + 0.5 * (s - 100));
  std::string out = "#T:" + std::to_string(s) + ",7A\r\n";
  // 18 fields: address, flags, callsign, squawk, lat, lon, baro alt, track, speed,
  // vertical rate, signal strength and quality, messages/s, NIC/NAC, geo alt, category.
  out += std::string("#A:4CA123,1A,RYR12A,1200,") + lat + ",17.50000,35000,90,450,-500,-60,12,8,5B,35250,3,00\r\n";
  out += "#A:3C4B2D,0,DLH4,7,52.20000,18.25000,,180,250,0,-70,10,4,FFFFFFFF,2000,1,00\r\n";
  if (s < lastOf48C0AA) out += "#A:48C0AA,1,SPKTB,7000,52.00000,21.00000,1500,45,90,300,-80,9,2,3A,,14,00\r\n";
  // 15 fields: with a distance, without signal quality, NIC/NAC, geo alt, category.
  out += "#A:400ABC,2,BAW82,4417,51.50000,19.00000,5000,280,180,800,12.346,-63,6,00\r\n";
  // FLARM target (id type 2) and a FLARM record of a random id (type 0).
  out += "#ALRM,0,DD1234,2,1,0,521000000,184000000,300,270,20,120,0\r\n";
  out += "#ALRM,0,AB0001,0,8,0,523000000,183000000,50,90,10,-50,0\r\n";
  out += "#B:DRONE-7,1,0,52.40000,18.10000,-3.0,-1000.0,120.0,45,5.0,1.0,0,,0,1090.8,-54,EE0B\r\n";
  return out;
}

std::string knownTraffic(int first, int last, int lastOf48C0AA) {
  std::string out;
  for (int s = first; s <= last; s++) out += knownTrafficSecond(s, lastOf48C0AA);
  return out;
}

}  // namespace nTest
