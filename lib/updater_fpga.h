// Programmer of the FPGA: begin (32); write NVCM0 (33 + parts 34); user code
// (35); verify NVCM0; write and verify NVCM1 (skipped when its image is empty);
// end (36).
#pragma once

#include "updater_lib.h"

// Blocks of types 4, 5 and 6 all present; out gets the user-code block's version.
bool updaterFpgaInFile(tKbfReader reader, _tVersion* out);
bool updaterFpgaInit(_tUpdaterContext* ctx);
bool updaterFpgaAfterBegin(_tUpdaterContext* ctx);
bool updaterFpgaAfterProgramBegin(_tUpdaterContext* ctx);
bool updaterFpgaAfterProgramData(_tUpdaterContext* ctx);
bool updaterFpgaAfterUsercode(_tUpdaterContext* ctx);
bool updaterFpgaAfterEnd(_tUpdaterContext* ctx);
bool updaterFpgaWriteVerifyBegin(_tUpdaterContext* ctx, int16_t blockIndex, bool write);
bool updaterFpgaSendNextDataChunk(_tUpdaterContext* ctx);
