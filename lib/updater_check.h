// The checks an update makes of a whole container in memory before the
// receiver is touched: everything the run would otherwise find wrong only half
// way, with components already erased, or never, with blocks left unsent.
//
// Uses the in-memory container of updater_kbf (one per process) while it runs.
#pragma once

#include <stdint.h>

#include "kbf.h"

// One log line of the check.
typedef void (*tUpdaterCheckLog)(const char* text, void* user);

// Checks the header, the block chain and that nothing follows its last block;
// that it holds a block at all, at most one block of each type that is
// programmed from a single block, a version record for every component, and
// that every part (version 3: with a matching CRC) and the user code fit what
// the engine sends, escaped and, for the DEVICE, wrapped for the tunnel.
// False when the run must not start; the reason, an "ERR: " line, is the last
// line logged. Blocks of no known type are named in the log, and fail the
// check: the run would leave them out.
bool updaterCheckImage(const uint8_t* image, uint64_t length, tUpdaterCheckLog log, void* user);
