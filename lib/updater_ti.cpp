/*
 * Steps the TI block through the shared begin, data and end sequence, keeping the next part index
 * and part count between replies.
 */
#include "updater_ti.h"

static uint32_t s_ulSeq = 0;        // next part to send
static uint32_t s_ulPartCount = 0;  // whole parts of the TI block

bool updaterTiInFile(tKbfReader reader, _tVersion* out) { return updaterBlockInFile(reader, KBF_BLOCK_DEVICE_TI, out); }

// Must run first: it sets both counters for the later reply steps.
bool updaterTiInit(_tUpdaterContext* ctx) {
  return updaterSequenceInit(ctx, KBF_BLOCK_DEVICE_TI, BOOT_CMD_TI_BEGIN, &s_ulSeq, &s_ulPartCount);
}

bool updaterTiAfterProgramBegin(_tUpdaterContext* ctx) {
  return updaterSequenceAfterBegin(ctx, BOOT_CMD_TI_DATA, &s_ulSeq);
}

bool updaterTiAfterProgramData(_tUpdaterContext* ctx) {
  return updaterSequenceAfterData(ctx, BOOT_CMD_TI_DATA, BOOT_CMD_TI_END, &s_ulSeq, s_ulPartCount);
}
