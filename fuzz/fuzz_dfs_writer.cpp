// The DFS CSV writer with arbitrary field values (numbers of any bit pattern,
// texts of any length from the characters a field may hold) under every
// visibility switch. Contract: the line fits the writer's capacity, ends in
// CR, holds 39 or 40 comma-terminated fields, goes through the stream framer
// as a DFS line, and reads back with the texts and integers written.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_real.h"
#include "proto_dfs_csv.h"
#include "proto_processor.h"

namespace {

// Characters that cannot end a field or a line.
std::string fieldText(FuzzedDataProvider& in, size_t max) {
  // Neither a comma nor a line end is in this set, so a text made from it can shift neither the
  // comma count nor the fields that follow.
  static const char alphabet[] = "ABCXYZ019 -_./:;abc";
  std::string t;
  // The index stops at sizeof alphabet - 2 because sizeof counts the closing NUL: 19 characters
  // give sizeof 20 and a last index of 18. Once the input has run out, the provider returns the
  // lower limit, so the text is empty.
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, max); n > 0; --n)
    t += alphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof alphabet - 2)];
  return t;
}

// An empty text becomes NUL, so the writer also meets character fields that were never set.
char fieldChar(FuzzedDataProvider& in) {
  const std::string c = fieldText(in, 1);
  return c.empty() ? '\0' : c[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The switches take no record, so their setting outlasts a run. Setting all five from the input
  // each time makes a result depend on that input alone; one left out would carry over from the
  // input before.
  dfsSetRegistrationInfoVisibility(in.ConsumeBool());
  dfsSetGnssSpeedInfoVisibility(in.ConsumeBool());
  dfsSetDilutionVisibility(in.ConsumeBool());
  dfsSetNextWaypointVisibility(in.ConsumeBool());
  dfsSetFlightInfoVisiblity(in.ConsumeBool());

  tDfsData d;
  // Members that no call below fills would otherwise hold leftover stack bytes, and the same input
  // could give different lines.
  memset(&d, 0, sizeof d);
  // At most two digits; the read-back below compares this value without exception.
  const uint8_t layout = in.ConsumeIntegralInRange<uint8_t>(0, 99);
  const std::string ident = fieldText(in, 12), ident2 = fieldText(in, 24), unique = fieldText(in, 70);
  dfsSetStaticInfo(&d, layout, ident.c_str(), fieldChar(in), ident2.c_str(), in.ConsumeIntegral<int32_t>());
  dfsSetUniqueObjectIdent(&d, unique.c_str());
  dfsUpdateMessageStatistics(&d, fieldChar(in), in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<uint8_t>());
  dfsUpdateFlightInfo(&d, fieldChar(in), fieldChar(in), fieldChar(in), fieldChar(in));
  dfsUpdatePressure(&d, fuzzReal(in));
  dfsUpdateTemperature(&d, fuzzReal(in));
  dfsUpdateAccelerometer(&d, fuzzReal(in), fuzzReal(in), fuzzReal(in));
  dfsUpdateGyro(&d, fuzzReal(in), fuzzReal(in), fuzzReal(in));
  dfsUpdateMagnetometer(&d, fuzzReal(in), fuzzReal(in), fuzzReal(in));
  _tGnssData gnss;
  memset(&gnss, 0, sizeof gnss);
  gnss.m_present = in.ConsumeIntegral<uint32_t>();
  gnss.m_fixQuality = in.ConsumeIntegral<int32_t>();
  // Copying raw bits reaches every 64-bit pattern, NaN and infinities included. The copy writes
  // eight bytes, so the member must be at least that wide.
  uint64_t bits = in.ConsumeIntegral<uint64_t>();
  memcpy(&gnss.m_lat, &bits, sizeof bits);
  bits = in.ConsumeIntegral<uint64_t>();
  memcpy(&gnss.m_lon, &bits, sizeof bits);
  gnss.m_alt = fuzzReal(in);
  gnss.m_geoidSeparation = fuzzReal(in);
  dfsUpdateGnssData(&d, &gnss);
  dfsUpdateWaypoint(&d, fuzzReal(in), fuzzReal(in), fuzzReal(in));

  char line[DFS_FRAME_CAPACITY];
  // On success the result points at the closing NUL, so its distance from the start is the line
  // length.
  const char* end = dfsCreateFrame(&d, line, sizeof line, in.ConsumeIntegral<uint16_t>());
  FUZZ_CHECK(end != nullptr, "the line did not fit %zu bytes", sizeof line);
  const size_t length = (size_t)(end - line);
  // The length is tested before *end is read, which keeps that read inside the buffer. A length
  // above zero also makes line[length - 1] below valid.
  FUZZ_CHECK(length > 0 && length < sizeof line && *end == '\0', "line of %zu", length);
  // Equal lengths rule out a NUL inside the line, such as one from an empty fieldChar written as
  // it is; the reader would stop there and lose the later fields.
  FUZZ_CHECK(line[length - 1] == '\r' && strlen(line) == length, "line does not end in CR alone");
  const size_t commas = (size_t)std::count(line, line + length, ',');
  FUZZ_CHECK(commas == 39 || commas == 40, "%zu fields", commas);

  tProtoProcessor framer;
  // The framer is given the LF too, but the piece must be exactly length bytes: for a line of 200,
  // 201 go in and 200 come back, the CR among them.
  framer.insertData(std::string(line, length) + "\n");
  std::string piece;
  flags::flags<tProcessFlags> flags;
  framer.getNextFrame(piece, flags);
  FUZZ_CHECK(flags.value() == 4 && piece.size() == length, "framer took it as %u of %zu", flags.value(), piece.size());

  tDfsData back;
  dfsParseFrame(line, &back);
  // Texts are compared with what the record holds, not with the strings passed to the setters, so
  // a text shortened on its way into the record still counts as written correctly.
  FUZZ_CHECK(strcmp(back.m_ident, d.m_ident) == 0, "ident %s, written %s", back.m_ident, d.m_ident);
  FUZZ_CHECK(strcmp(back.m_ident2, d.m_ident2) == 0, "second ident %s, written %s", back.m_ident2, d.m_ident2);
  FUZZ_CHECK(strcmp(back.m_uniqueId, d.m_uniqueId) == 0, "unique id %s, written %s", back.m_uniqueId, d.m_uniqueId);
  FUZZ_CHECK(strcmp(back.m_latitude, d.m_latitude) == 0 && strcmp(back.m_longitude, d.m_longitude) == 0,
             "position %s %s, written %s %s", back.m_latitude, back.m_longitude, d.m_latitude, d.m_longitude);
  FUZZ_CHECK(back.m_gnssStatus == d.m_gnssStatus, "status %c, written %c", back.m_gnssStatus, d.m_gnssStatus);
  FUZZ_CHECK(back.m_layoutVersion == d.m_layoutVersion, "layout %u, written %u", back.m_layoutVersion,
             d.m_layoutVersion);
  // The reader refuses numbers at the 32-bit limits.
  auto inside = [](int32_t v) { return v != INT32_MIN && v != INT32_MAX; };
  if (inside(d.m_staticNumber))
    FUZZ_CHECK(back.m_staticNumber == d.m_staticNumber, "static number %d, written %d", back.m_staticNumber,
               d.m_staticNumber);
  // Negative counters are left out of the comparison, while 0 and 2147483646 are in it and
  // 2147483647 is not.
  if (d.m_messageCounter >= 0 && inside(d.m_messageCounter))
    FUZZ_CHECK(back.m_messageCounter == d.m_messageCounter, "counter %d, written %d", back.m_messageCounter,
               d.m_messageCounter);
  return 0;
}
