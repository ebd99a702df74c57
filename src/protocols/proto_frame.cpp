#include "proto_frame.h"

std::string tProtoFrame::getIdTypeString() const {
  switch (m_idType) {
    // clang-format off
    case idRandom: return "RAND";
    case idIcao: return "ADS-B";
    case idFlarm: return "FLARM";
    case idDrone: return "DroneId";
    default: return "???";
      // clang-format on
  }
}
