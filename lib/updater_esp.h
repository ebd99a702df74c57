// Programmer of the Wi-Fi module: begin (16); the RAM and RAM_DATA images, each
// as a block head (17) and its parts (18); finish RAM (19); then every flash
// partition as a head and its parts; finish flash (19). Progress covers the
// flash parts only.
#pragma once

#include "updater_lib.h"

// Blocks of types 1, 2 and 3 all present; out gets the first flash block's version.
bool updaterEspInFile(tKbfReader reader, _tVersion* out);
bool updaterEspInit(_tUpdaterContext* ctx);
bool updaterEspAfterBegin(_tUpdaterContext* ctx);
bool updaterEspAfterProgramBegin(_tUpdaterContext* ctx);
bool updaterEspAfterProgramData(_tUpdaterContext* ctx);
// finished is set once the last flash partition was closed.
bool updaterEspAfterProgramFinish(_tUpdaterContext* ctx, bool* finished);
bool updaterEspSendCurrentBlockHead(_tUpdaterContext* ctx);
bool updaterEspSendCurrentBlockNextChunk(_tUpdaterContext* ctx, uint32_t part);
