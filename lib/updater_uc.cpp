/*
 * Drives the host or device microcontroller image through the shared begin, data and end sequence,
 * with one pair of counters for both.
 */
#include "updater_uc.h"

static uint32_t s_ulSeq = 0;        // next part to send
static uint32_t s_ulPartCount = 0;  // whole parts of the current block

static uint32_t ucBlockType(bool host) { return host ? KBF_BLOCK_HOST_UC : KBF_BLOCK_DEVICE_UC; }

bool updaterUcInFile(tKbfReader reader, bool host, _tVersion* out) {
  return updaterBlockInFile(reader, ucBlockType(host), out);
}

// Starts the counters over, so one target's sequence must end before the other's begins.
bool updaterUcInit(_tUpdaterContext* ctx, bool host) {
  return updaterSequenceInit(ctx, ucBlockType(host), BOOT_CMD_UC_BEGIN, &s_ulSeq, &s_ulPartCount);
}

// The target was fixed by updaterUcInit, so the flag goes unused.
bool updaterUcAfterProgramBegin(_tUpdaterContext* ctx, bool) {
  return updaterSequenceAfterBegin(ctx, BOOT_CMD_UC_DATA, &s_ulSeq);
}

bool updaterUcAfterProgramData(_tUpdaterContext* ctx, bool) {
  return updaterSequenceAfterData(ctx, BOOT_CMD_UC_DATA, BOOT_CMD_UC_END, &s_ulSeq, s_ulPartCount);
}
