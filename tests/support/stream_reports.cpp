/*
 * Goes through the reports the simulated receiver has sent and stops at the first, late enough one
 * whose position a stored point of the same aircraft matches.
 */
#include "stream_reports.h"

#include <cmath>

#include "plane_data.h"

namespace nTest {

bool storeHoldsReportSince(const tSimReceiver& sim, int64_t fromMs) {
  for (const auto& report : sim.reportsSent()) {
    if (report.ms < fromMs || !g_cPlaneDataManager.getLatestPlaneTime(report.id)) continue;
    bool held = false;
    // 1e-5 degrees of latitude is about 1.1 m, so rounding passes.
    g_cPlaneDataManager.processTrajectory(report.id, [&](const std::vector<tPlaneDataPoint>& points) {
      for (const auto& p : points)
        if (std::fabs(p.m_frame.m_position.m_lat - report.lat) < 1e-5 &&
            std::fabs(p.m_frame.m_position.m_lon - report.lon) < 1e-5)
          held = true;
    });
    if (held) return true;
  }
  return false;
}

}  // namespace nTest
