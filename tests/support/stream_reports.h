#pragma once
// What of a simulated receiver's binary stream reached the aircraft store.
#include <cstdint>

#include "sim_receiver.h"

namespace nTest {

// Whether the store holds a point of an aircraft report that the receiver sent at or after
// fromMs (its own clock): the same aircraft at the report's position.
bool storeHoldsReportSince(const tSimReceiver& sim, int64_t fromMs);

}  // namespace nTest
