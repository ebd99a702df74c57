// Own-position frame record from a DFS CSV line.
#include "proto_dfs_csv.h"
#include "proto_frame.h"

#include <cstring>

tProtoFrame::tProtoFrame(const tDfsData& data) {
  m_fromDfs = true;
  _tGnssData gnss;
  dfsGetGnssData(&data, &gnss);
  if ((gnss.m_present & gnssPresentFixQuality) == 0) return;
  m_kind = kindOwnPosition;
  m_valid = true;
  // The line's altitude is taken as feet, unconverted.
  if (gnss.m_present & gnssPresentAltitude) m_geoAlt = gnss.m_alt;
  const uint32_t position = gnssPresentLatitude | gnssPresentLongitude;
  if ((gnss.m_present & position) == position) m_position = nApp::tLatLon(gnss.m_lat, gnss.m_lon);
  if (data.m_ident[0] != '\0') m_callsign.assign(data.m_ident, strnlen(data.m_ident, sizeof(data.m_ident)));
}
