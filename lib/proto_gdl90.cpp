#include "proto_gdl90.h"

#include <string.h>

namespace {

constexpr uint8_t s_ubFlag = 0x7E;
constexpr uint8_t s_ubEscape = 0x7D;

enum : uint32_t { stateIdle = 0, stateInside = 1, stateId = 2, stateEscape = 3 };

// Message ids the receiver may send; anything else is not a GDL90 frame.
bool isAcceptedId(uint8_t id) {
  switch (id) {
    case 0: case 2: case 7: case 9: case 10: case 11: case 20: case 30: case 31: case 101:
      return true;
    default:
      return false;
  }
}

int reject(_tGdl90Detector* s) {
  s->state = stateIdle;
  return -1;
}

// One more unstuffed octet; above the bound the message is not accepted.
int countDecoded(_tGdl90Detector* s) {
  s->rawLength++;
  s->decodedLength++;
  return s->decodedLength > gdl90MaxDecodedLength ? reject(s) : 0;
}

}  // namespace

int gdl90DetectFrame(uint8_t octet, _tGdl90Detector* s) {
  switch (s->state) {
    case stateIdle:
      if (octet == s_ubFlag) {
        s->state = stateId;
        s->rawLength = 1;
        s->decodedLength = 0;
      }
      return -1;
    case stateId:
      if (!isAcceptedId(octet)) return reject(s);
      s->state = stateInside;
      return countDecoded(s);
    case stateInside:
      if (octet == s_ubEscape) {
        s->state = stateEscape;
        s->rawLength++;
        return 0;
      }
      if (octet == s_ubFlag) {
        s->state = stateIdle;
        s->rawLength++;
        return 1;
      }
      return countDecoded(s);
    case stateEscape:
      if (octet != 0x5E && octet != 0x5D) return reject(s);
      s->state = stateInside;
      return countDecoded(s);
    default:
      return reject(s);
  }
}

uint8_t gdl90DecodeByte(const uint8_t* source, uint8_t* target) {
  if (source[0] == s_ubEscape) {
    *target = uint8_t(source[1] ^ 0x20);
    return 2;
  }
  *target = source[0];
  return 1;
}
