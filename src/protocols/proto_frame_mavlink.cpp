// Frame record from a MAVLink message: SYSTEM_TIME becomes a time mark,
// ADSB_VEHICLE an aircraft report; any other message gives an invalid record.
#include <cstring>

#include "hex_id.h"
#include "mavlink_min.h"
#include "proto_frame.h"

tProtoFrame::tProtoFrame(const nMavlink::tMessage& msg) {
  m_valid = true;
  switch (msg.msgid) {
    case nMavlink::s_u8MsgSystemTime: {
      nMavlink::tSystemTime st;
      nMavlink::mavlinkDecodeSystemTime(msg, &st);
      m_kind = kindTime;
      m_time = (int32_t)(st.time_boot_ms / 1000u);
      break;
    }
    case nMavlink::s_u8MsgAdsbVehicle: {
      nMavlink::tAdsbVehicle v;
      nMavlink::mavlinkDecodeAdsbVehicle(msg, &v);
      protoFormatHexId(m_id, v.ICAO_address);
      m_kind = kindAircraft;
      if (v.flags & nMavlink::s_u16AdsbCoords) {
        m_position.m_lat = v.lat / 10000000.0;
        m_position.m_lon = v.lon / 10000000.0;
      }
      // clang-format off
      if (v.flags & nMavlink::s_u16AdsbAltitude) m_baroAlt = v.altitude / 304.8;  // mm -> ft
      // clang-format on
      if (v.flags & nMavlink::s_u16AdsbVelocity) m_groundSpeed = v.hor_velocity / 51.4444444;  // cm/s -> kt
      if (v.flags & nMavlink::s_u16AdsbHeading) m_track = v.heading / 100.0;
      if (v.flags & nMavlink::s_u16AdsbVelocity) m_verticalRate = v.ver_velocity / 0.508;  // cm/s -> ft/min
      if (v.flags & nMavlink::s_u16AdsbCallsign) m_callsign.assign(v.callsign, strnlen(v.callsign, sizeof v.callsign));
      if (v.flags & nMavlink::s_u16AdsbSquawk) m_squawk = v.squawk;
      break;
    }
    default:
      m_valid = false;
      m_kind = kindNone;
      break;
  }
}
