// Programmer of the DEVICE's TI chip: begin (64), one data packet (65) per
// part, end (66).
#pragma once

#include "updater_lib.h"

bool updaterTiInFile(tKbfReader reader, _tVersion* out);
bool updaterTiInit(_tUpdaterContext* ctx);
bool updaterTiAfterProgramBegin(_tUpdaterContext* ctx);
bool updaterTiAfterProgramData(_tUpdaterContext* ctx);
