// Firmware-update engine: puts the receiver into its bootloader over AT
// commands, checks the container against the bootloader's hello, sends the IV
// and drives the component programmers, with resends and bounded retries.
//
// Plain functions over a caller-owned context and callbacks; no allocation.
// Module-wide state (the buffered sender, the in-memory container, the
// programmers' counters): one run per process at a time.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "kbf.h"
#include "lib/serial.h"
#include "updater_commands.h"
#include "updater_hello.h"
#include "version.h"

// True to stop the run after the current step.
typedef bool (*tUpdaterCancelFn)(void* user);

// Every callback but cbReadFile receives pUserData last.
struct _tUpdaterCallbacks {
  void (*cbReopen)(void* user);               // required: reopen the port after a reset
  void (*cbClose)(void* user);                // required: close the port before a reset
  void (*cbWrite)(uint8_t byte, void* user);  // required
  bool (*cbRead)(uint8_t* byte, void* user);  // required: true when a byte came
  void (*cbSetBaudRate)(uint32_t baud, void* user);
  uint64_t (*cbGetMs)(void* user);  // required: a steady millisecond clock
  void (*cbLog)(const char* text, void* user);
  void (*cbProgress)(uint8_t percent, void* user);
  tKbfReader cbReadFile;  // container reader; needed by ops 6 and 7
  void* pUserData;
};

enum : uint32_t {
  UPDATER_OP_NONE = 0,
  UPDATER_OP_LOCK = 1,  // lock the receiver in its bootloader
  UPDATER_OP_LEAVE_BOOT = 2,
  UPDATER_OP_INFO = 3,  // the bootloader's hello
  UPDATER_OP_ENTER_BOOT = 4,
  UPDATER_OP_CONFIG = 5,
  UPDATER_OP_QUICK_UPDATE = 6,  // only components whose version differs
  UPDATER_OP_FULL_UPDATE = 7,
};

// States of the update run, in the order of the run's table.
enum : uint32_t {
  UPDATER_ST_BOOT_QUERY = 0,  // is the receiver in its bootloader?
  UPDATER_ST_BOOT_ANSWER = 1,
  UPDATER_ST_CONFIG_ENTER = 2,  // no answer: configuration mode, then the reboot
  UPDATER_ST_CONFIG_ANSWER = 3,
  UPDATER_ST_REBOOT_TO_BOOT = 4,
  UPDATER_ST_LOCK = 5,
  UPDATER_ST_LOCK_ANSWER = 6,
  UPDATER_ST_HELLO = 7,
  UPDATER_ST_HELLO_ANSWER = 8,
  UPDATER_ST_IV = 9,
  UPDATER_ST_IV_ANSWER = 10,
  UPDATER_ST_HOST_UC = 11,  // each component: decide, program, done
  UPDATER_ST_HOST_UC_PROGRAM = 12,
  UPDATER_ST_HOST_UC_DONE = 13,
  UPDATER_ST_DEVICE_BOOT_ENTER = 14,
  UPDATER_ST_DEVICE_BOOT_ANSWER = 15,
  UPDATER_ST_TI = 16,
  UPDATER_ST_TI_PROGRAM = 17,
  UPDATER_ST_TI_DONE = 18,
  UPDATER_ST_WIFI = 19,
  UPDATER_ST_WIFI_PROGRAM = 20,
  UPDATER_ST_WIFI_DONE = 21,
  UPDATER_ST_FPGA = 22,
  UPDATER_ST_FPGA_PROGRAM = 23,
  UPDATER_ST_FPGA_DONE = 24,
  UPDATER_ST_DEVICE_UC = 25,
  UPDATER_ST_DEVICE_UC_PROGRAM = 26,
  UPDATER_ST_DEVICE_UC_DONE = 27,
  UPDATER_ST_COMPONENTS_END = 28,
  UPDATER_ST_DEVICE_LEAVE = 29,  // the DEVICE leaves its bootloader
  UPDATER_ST_DEVICE_LEAVE_ANSWER = 30,
  UPDATER_ST_LEAVE_BOOT = 31,
  UPDATER_ST_FINISHED = 32,
};

// updaterProcess results.
#define UPDATER_GO_ON 0u
#define UPDATER_FINISHED 1u
#define UPDATER_FATAL 0xFFFFFFFFu

// tryRecv results.
#define UPDATER_RX_NONE 0
#define UPDATER_RX_AT 1
#define UPDATER_RX_SLIP 2
#define UPDATER_RX_FATAL 3

#define UPDATER_RX_BUFFER_SIZE 200u
#define UPDATER_PART_BUFFER_SIZE 16384u
#define UPDATER_LOG_SIZE 200u
#define UPDATER_LINE_TIMEOUT_MS 500u
// After the answer to any resent packet, the answers still owed to the
// earlier copies are waited for until the line has been quiet this long, and
// no longer than the whole wait: a line that keeps talking (a receiver back in
// its traffic stream) never ends the quiet.
#define UPDATER_LATE_ANSWER_QUIET_MS 2000u
#define UPDATER_LATE_ANSWER_WAIT_MS 5000u
// How often every wait of the run asks the run's cancel function.
#define UPDATER_CANCEL_POLL_MS 10u

struct _tUpdaterContext {
  uint16_t kbfVersion;
  bool isDeviceUcDone;
  bool isHostUcDone;
  bool isWifiDone;
  bool isFpgaDone;
  bool isTiDone;
  bool isDeviceUcInFile;
  bool isWifiInFile;  // blocks of types 1, 2 and 3
  bool isFpgaInFile;  // blocks of types 4, 5 and 6
  bool isHostUcInFile;
  bool isTiInFile;
  bool isDeviceBehindHost;
  uint32_t op;
  uint32_t state;  // UPDATER_ST_...
  uint32_t deviceUcVersion;
  uint32_t fpgaVersion;
  uint32_t wifiVersion;
  uint32_t hostUcVersion;
  uint32_t tiVersion;
  uint8_t componentCount;
  uint8_t componentsDone;
  _tSerialPort serial;
  const _tUpdaterCallbacks* callbacks;
  uint8_t rxBuffer[UPDATER_RX_BUFFER_SIZE];  // AT line, log line or decoded SLIP packet
  bool verbose;
  bool toDevice;     // packets go through the host's tunnel to the DEVICE
  bool receiverLog;  // log the receiver's 'L' lines
  uint64_t measureStart;
  uint16_t malformedCount;
  uint8_t partBuffer[UPDATER_PART_BUFFER_SIZE];
  int16_t currentBlockIndex;
  _tKbfBlockHeader currentBlock;
  uint32_t currentBlockOffset;
  uint16_t blockHeaderSize;
  // The reply the run waits for: the command of the last packet sent (or
  // UPDATER_AWAIT_ANY / _NONE) and, for a data packet, the part it carried.
  uint16_t awaitCmd;
  bool awaitViaTunnel;
  bool awaitHasPart;
  uint32_t awaitPart;
  uint8_t unmatchedReplies;  // replies ignored since that packet went out
  uint8_t answersToCopy;     // good replies (refusals included) to that packet and its resends
  bool hostHasDevice;        // the first hello: a DEVICE sits behind this host
  bool notUpdated;           // a component of the container was left out; the run fails
  tUpdaterCancelFn cancel;   // asked by the waits inside a step too; may be null
  bool cancelled;            // the cancel function said so once; it stays so
  uint64_t cancelAskedAt;    // port clock of its last question
  // Port clock until which the receiver cannot hear a line: it is switching
  // to configuration mode or resetting into its bootloader. 0: it can.
  uint64_t receiverDeafUntil;
  // Where the receiver may be in its run mode and stream binary traffic, its
  // current line from the last "AT+" on (a reply ends its line), kept from step
  // to step; runLineLength 0: no reply begun. runLineMatch: how many bytes of
  // "AT+" the line ends with.
  uint8_t runLine[UPDATER_RX_BUFFER_SIZE];
  uint8_t runLineLength;
  uint8_t runLineMatch;
  bool rxGotNothing;  // the last receive step's read got no byte at all
};

// awaitCmd before anything was sent (every reply is taken), and while the run
// waits for AT lines (every reply is stray).
#define UPDATER_AWAIT_ANY 0x100u
#define UPDATER_AWAIT_NONE 0x101u

// ---- Port adapters (the engine's _tSerialPort over the callbacks) ----
bool updaterSerialReadByte(const _tSerialPort* port, uint8_t* byte);
void updaterSerialWriteByte(const _tSerialPort* port, uint8_t byte);
uint64_t updaterSerialGetMs(const _tSerialPort* port);
void updaterSerialChangeBaud(const _tSerialPort* port, uint32_t baud);

// ---- Logging, timing, receive and retry ----
// At most 199 characters reach cbLog.
void updaterLog(const _tUpdaterContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void updaterLogVerbose(const _tUpdaterContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Status word of a decoded response (payload bytes missing from a short payload read as 0).
uint32_t updaterCheckSlipError(const uint8_t* packet);
uint32_t updaterGetDelta(uint32_t now, uint32_t start);
// True when the run was cancelled (asked at most every UPDATER_CANCEL_POLL_MS).
bool updaterCancelled(_tUpdaterContext* ctx);
// Both false when a cancel ended the wait early.
bool delayMs(_tUpdaterContext* ctx, uint32_t ms);
// After a cancel the port is reopened once the receiver can hear again
// (receiverDeafUntil), so the caller's unlock reaches it.
bool waitAfterReset(_tUpdaterContext* ctx, uint32_t ms);
// Waits, deaf to the cancel, until receiverDeafUntil has passed.
void updaterAwaitReceiver(_tUpdaterContext* ctx);
void measuringStart(_tUpdaterContext* ctx);
bool measuringIsElapsed(const _tUpdaterContext* ctx, uint32_t ms);
// One receive step: UPDATER_RX_NONE, _AT, _SLIP or _FATAL. The reads of a
// line or packet under way end at a cancel (UPDATER_RX_NONE, nothing resent).
// Before the bootloader (the states up to the reboot into it) and after the
// unlock, the receiver may stream binary traffic with no line ends: there a
// step reads a line to its end (within UPDATER_LINE_TIMEOUT_MS; a cut line goes
// on in the next step), and an AT line is the part from the line's last "AT+"
// on; a line without one is traffic, and gives UPDATER_RX_NONE with nothing
// logged or resent. In the bootloader a SLIP reply counts
// only when it answers the packet sent last (its command and, when the reply
// carries a u32 after its status, the part index); any other reply is logged
// and ignored, and more than 20 of them to one packet end the run. A reply
// without its status word, and a reply of the host itself while the run waits
// for the DEVICE's answer through the tunnel (or the other way round), are
// such replies. After the answer to a resent data packet whose reply names no
// part, the answers owed to its earlier copies are read and dropped (until
// they came, the line stayed quiet or the wait's bound passed; a cancel ends
// the wait and the step then gives UPDATER_RX_NONE): a second answer to the
// same part would otherwise pass for the answer to the next. One that comes
// later still is a reply to no packet sent, ignored as any other.
int tryRecv(_tUpdaterContext* ctx);
// True also when a cancel called the resend off (nothing was sent).
bool tryResend(_tUpdaterContext* ctx);
// "maj.min.fix" and "maj.min.fix.build"; return the text length.
int fmtMajMinFix(char* buffer, uint32_t version);
int fmtMajMinFixBuild(char* buffer, uint32_t version);
void printComponentVersion(const _tUpdaterContext* ctx, const char* name, bool force, bool shortForm,
                           const _tVersion* device, const _tVersion* file);

// ---- The run ----
// image may be null: the caller's cbReadFile is used then. True when the run
// got to its end; a cancel there (for an update: every part written and the
// unlock sent) only cuts its last wait short.
bool updater(uint32_t op, const uint8_t* image, uint32_t imageLength, bool verbose, bool receiverLog,
             const _tUpdaterCallbacks* callbacks, tUpdaterCancelFn cancel);
bool updaterInit(_tUpdaterContext* ctx, uint32_t op, bool verbose, bool receiverLog,
                 const _tUpdaterCallbacks* callbacks);
// UPDATER_GO_ON, UPDATER_FINISHED or UPDATER_FATAL. While the receiver may
// stream, only the states that wait for its answer run a receive step.
uint32_t updaterProcess(_tUpdaterContext* ctx);
bool processSlipHello(_tUpdaterContext* ctx, const uint8_t* packet);
bool updaterSendIv(_tUpdaterContext* ctx);
uint32_t getBlockVersion(const _tUpdaterContext* ctx, uint32_t type);
void determineComponentCount(_tUpdaterContext* ctx);
void updaterProgress(const _tUpdaterContext* ctx, uint8_t percent);
void updaterComponentDone(_tUpdaterContext* ctx);
void updaterComponentProgress(const _tUpdaterContext* ctx, uint8_t percent);

// ---- Block access for the programmers ----
bool updaterMakeBlockCurrent(_tUpdaterContext* ctx, int16_t index);
// Parts of a block: its whole parts and, when the data does not end on a part
// boundary, the shorter rest as one more part. 0 for no data or a part size of 0.
uint32_t updaterBlockPartCount(const _tKbfBlockHeader* block);
// updaterBlockPartCount of the current block; 0 (with an error line) when it holds no data.
uint32_t updaterCurrentBlockParts(const _tUpdaterContext* ctx);
// Reads part partIndex of the current block (checking its CRC in version 3;
// a shorter last part has none) and sends it with command as (u32 partIndex,
// part bytes). The reply awaited is then the one to this command and part.
bool updaterSendNextFirmwarePart(_tUpdaterContext* ctx, uint32_t partIndex, uint8_t command);
// Sends a request (direction 0) to the host or, with the tunnel on, to the
// DEVICE; pieces as in slipBufferedSendCrcChunkedPacket. Only a reply with the
// same command is taken as its answer.
bool updaterSendPacket(_tUpdaterContext* ctx, uint8_t command, uint32_t count, ...);

// ---- Shared by the programmers ----
// Presence of a block of type; out (when given) gets the first one's version
// record, and a header that cannot be read then answers false.
bool updaterBlockInFile(tKbfReader reader, uint32_t type, _tVersion* out);
// Begin command with the first block of type's image size; *next = 0.
bool updaterSequenceInit(_tUpdaterContext* ctx, uint32_t type, uint8_t beginCmd, uint32_t* next, uint32_t* partCount);
// Reply to begin: progress 0, part *next.
bool updaterSequenceAfterBegin(_tUpdaterContext* ctx, uint8_t dataCmd, uint32_t* next);
// Reply to a part: progress, then the next part or, after the last, the end command.
bool updaterSequenceAfterData(_tUpdaterContext* ctx, uint8_t dataCmd, uint8_t endCmd, uint32_t* next,
                              uint32_t partCount);
