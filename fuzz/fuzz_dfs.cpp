// DFS CSV lines: any text through the reader, the GNSS record and the frame
// record. Contract: every text member stays terminated inside its field.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "proto_dfs_csv.h"
#include "proto_frame.h"

#define TERMINATED(member) FUZZ_CHECK(memchr(d.member, 0, sizeof d.member) != nullptr, "%s unterminated", #member)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line((const char*)data, size);  // the reader stops at the first NUL
  tDfsData d;
  FUZZ_CHECK(dfsParseFrame(line.c_str(), &d) == 1, "parse result");
  TERMINATED(m_longitude);
  TERMINATED(m_latitude);
  TERMINATED(m_wpLongitude);
  TERMINATED(m_wpLatitude);
  TERMINATED(m_ident);
  TERMINATED(m_ident2);
  TERMINATED(m_uniqueId);
  for (const auto& t : d.m_trailing) FUZZ_CHECK(memchr(t, 0, sizeof t) != nullptr, "trailing text unterminated");
  _tGnssData gnss;
  dfsGetGnssData(&d, &gnss);
  const tProtoFrame record(d);
  FUZZ_CHECK(record.m_fromDfs, "record not marked as from DFS");
  return 0;
}
