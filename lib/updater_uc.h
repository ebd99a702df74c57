// Programmer of the HOST and DEVICE microcontrollers: begin (48) with the image
// size, one data packet (49) per part, each after the reply to the one before,
// then end (50).
#pragma once

#include "updater_lib.h"

// A block of type 8 (host) or 7 (device); out gets its version record.
bool updaterUcInFile(tKbfReader reader, bool host, _tVersion* out);
bool updaterUcInit(_tUpdaterContext* ctx, bool host);
bool updaterUcAfterProgramBegin(_tUpdaterContext* ctx, bool host);
bool updaterUcAfterProgramData(_tUpdaterContext* ctx, bool host);
