/*
 * Runs tVexa's bootloader exchanges over a serial link to a simulated receiver. A test builds a
 * tBootRig, installs the hello data, parameter block or fault the simulator shall answer with,
 * then makes the call and checks the returned record, and in places what the simulator received or
 * stored. The answer has to be installed before the call, because the exchange runs inside it. The
 * last test needs no rig, as its port is closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/hw_params.h"
#include "device/slip_packet.h"
#include "device/vexa.h"
#include "src/serial.h"
#include "sim_boot_hwparams.h"
#include "sim_receiver.h"
#include "updater_hello.h"

using tSim = nTest::tSimReceiver;
using tBoot = nTest::tSimBootHwParams;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> slipWords(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws) appendLittleEndian(out, w);
  return out;
}

// A receiver in its bootloader with the boot answers installed, and a link to it.
struct tBootRig {
  // Members are built in this order and each needs an earlier one: boot and serial use sim, vexa
  // uses serial. Destruction runs in reverse, so the simulator outlives its users.
  tSim sim;
  tBoot boot{sim};
  tSerial serial{sim.path(), 115200, 200};
  tVexa vexa{serial};
  tBootRig() { sim.setMode(tSim::tMode::boot); }
};

}  // namespace

TEST(VexaSlip, HelloDataIsCopiedUpToWhatCame) {
  for (size_t helloBytes : {size_t(76), size_t(100)}) {
    tBootRig rig;
    rig.boot.setHello(0x0105, 0x0302, helloBytes);
    _tHelloDataV6 hello;
    // The fill marks what the call leaves alone: with a 76-byte answer, the fields past its end
    // must still read 0xAAAAAAAA.
    std::memset(&hello, 0xAA, sizeof hello);
    ASSERT_TRUE(rig.vexa.getHelloData(hello)) << helloBytes;
    EXPECT_EQ(hello.protocolId, 6u);
    EXPECT_EQ(hello.bootloaderVersion.number, 10203u);
    EXPECT_STREQ(hello.bootloaderVersion.text, "boot-sim");
    EXPECT_EQ(hello.productId, 0x0105u);
    EXPECT_EQ(hello.hardwareId, 0x0302u);
    EXPECT_EQ(hello.deviceBehind, helloBytes == 100 ? 0u : 0xAAAAAAAAu);
    EXPECT_EQ(hello.tiVersion.number, helloBytes == 100 ? 50607u : 0xAAAAAAAAu);

    // One packet means the first answer was accepted, without a repeated request.
    auto packets = rig.sim.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].dir, 0);
    EXPECT_EQ(packets[0].cmd, 0);
    EXPECT_TRUE(packets[0].payload.empty());
    EXPECT_TRUE(packets[0].checksumOk);
  }
}

// Every layout the reader meets; the simulator checks the request (0, 1000) and answers status 1 otherwise.
TEST(VexaSlip, HardwareParametersOfEveryMinor) {
  // The three flags tell which fields the reader should find in the bytes sent; the others must
  // stay unset.
  struct tCase {
    const char* name;
    tBoot::tBlock block;
    bool alvl, pressure, crc;
  };
  auto block = [](uint32_t minor, uint32_t size, size_t cutTo = SIZE_MAX) {
    tBoot::tBlock b;
    b.minor = minor;
    b.size = size;
    b.cutTo = cutTo;
    // Inverting the word gives 0xFF, hence -255; read as two's complement it would be -256.
    b.pressureWord = 0xFFFFFF00;  // -255 in one's complement
    return b;
  };
  // A block is a 16-byte header, size bytes of optional words and a 4-byte check word. Cut to 22
  // bytes, it still holds alvl (bytes 16 to 19) but only half of the pressure word and no check
  // word. Cut to 12, not even the header is complete, yet the call succeeds with every checked
  // field unset.
  const tCase cases[] = {
      // clang-format off
      {"minor 0", block(0, 0), false, false, true},
      {"minor 1", block(1, 4), true, false, true},
      {"minor 2", block(2, 8), true, true, true},
      {"short block", block(2, 8, 22), true, false, false},
      // clang-format on
      {"header cut", block(2, 8, 12), false, false, false},
  };
  for (const tCase& c : cases) {
    tBootRig rig;
    rig.boot.setBlock(c.block);
    const std::vector<uint8_t> sent = rig.boot.blockBytes();
    tHwParams p;
    ASSERT_TRUE(rig.vexa.getHwParams(p)) << c.name;
    const bool header = sent.size() >= 16;
    EXPECT_EQ(p.getSn(), header ? c.block.sn : tHwParams::kUnset) << c.name;
    EXPECT_EQ(p.getMinor(), header ? c.block.minor : tHwParams::kUnset) << c.name;
    EXPECT_EQ(p.getAlvl(), c.alvl ? c.block.alvl : tHwParams::kUnset) << c.name;
    EXPECT_EQ(p.getPressure(), c.pressure ? -255 : -1) << c.name;
    // The check word covers everything before it, so the last four bytes are left out of the sum.
    const std::vector<uint8_t> before(sent.begin(), sent.end() - 4);
    EXPECT_EQ(p.getCrc(), c.crc ? tBoot::checkWord(before) : tHwParams::kUnset) << c.name;
  }
}

TEST(VexaSlip, ReplyWhoseChecksumHoldsAFrameByte) {
  tBootRig rig;
  // Declared outside the loop because the value found is needed afterwards; the simulator keeps
  // the last block set, which is the matching one.
  tBoot::tBlock b;
  // Find an alvl whose reply checksum contains 0xC0, so the checksum goes out escaped.
  for (b.alvl = 0; b.alvl < 100000; b.alvl++) {
    rig.boot.setBlock(b);
    // The reply's payload starts with the status word 0, so the checksum covers it along with the
    // block.
    std::vector<uint8_t> payload = slipWords({0});
    std::vector<uint8_t> data = rig.boot.blockBytes();
    payload.insert(payload.end(), data.begin(), data.end());
    uint16_t crc = tSim::crc16(payload.data(), payload.size());
    if ((crc & 0xFF) == 0xC0 || (crc >> 8) == 0xC0) break;
  }
  // A search that found nothing ends with alvl at exactly 100000 and stops the test here.
  ASSERT_LT(b.alvl, 100000u);
  tHwParams p;
  ASSERT_TRUE(rig.vexa.getHwParams(p));
  EXPECT_EQ(p.getAlvl(), b.alvl);
}

TEST(VexaSlip, SetParametersAreReadBack) {
  tBootRig rig;
  ASSERT_TRUE(rig.vexa.setHwParam(5, 0xC0DB0102));  // bytes that need escaping
  ASSERT_TRUE(rig.vexa.setHwParamMajorMinor(3, 1));
  // Three bytes, to show that a value need not be a whole number of words.
  const uint8_t raw[3] = {0xDB, 0xC0, 0x07};
  ASSERT_TRUE(rig.vexa.setHwParam(9, raw, 3));

  auto stored = rig.boot.stored();
  EXPECT_EQ(stored[5], slipWords({0xC0DB0102}));
  // Major and minor are stored together under parameter 4, followed by 4, the optional size a
  // minor 1 block has above.
  EXPECT_EQ(stored[4], slipWords({3, 1, 4}));
  EXPECT_EQ(stored[9], std::vector<uint8_t>(raw, raw + 3));

  tHwParams p;
  ASSERT_TRUE(rig.vexa.getHwParams(p));
  EXPECT_EQ(p.getMajor(), 3u);
  EXPECT_EQ(p.getMinor(), 1u);
  EXPECT_EQ(p.getAlvl(), 0xC0DB0102u);
  EXPECT_EQ(p.getPressure(), -1);  // minor 1 carries no pressure word
  EXPECT_NE(p.getCrc(), tHwParams::kUnset);

  // A count that disagrees with the bytes is refused by the receiver.
  tSlipPacket bad(slipDirRequest, 7, true, slipWords({5, 8, 1}));
  // The request names parameter 5 and a count of 8 but carries four bytes of value. Sending
  // succeeds; the refusal arrives as status 1 in a valid reply, which is why the packet calls are
  // used directly.
  ASSERT_TRUE(rig.vexa.slipSend(bad));
  tSlipPacket reply(slipDirRequest, 0, true, nullptr, 0);
  ASSERT_TRUE(rig.vexa.slipReceive(reply));
  EXPECT_EQ(reply.getDir(), slipDirResponse);
  EXPECT_EQ(reply.getResponseCode(), 1u);
}

namespace {

struct tFaultCase {
  const char* name;
  tBoot::tFault fault;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const tFaultCase& c, std::ostream* os) { *os << c.name; }

class tVexaSlipFault : public ::testing::TestWithParam<tFaultCase> {};

}  // namespace

// Each exchange against each failure switch: false, the out record untouched, and bounded in time.
TEST_P(tVexaSlipFault, ExchangeFailsCleanly) {
  const std::vector<std::pair<const char*, std::function<bool(tVexa&)>>> ops = {
      {"hello",
       [](tVexa& v) {
         _tHelloDataV6 hello;
         // A known fill, so that a partly written record shows up in productId after the failure.
         std::memset(&hello, 0x5A, sizeof hello);
         bool ok = v.getHelloData(hello);
         EXPECT_EQ(hello.productId, 0x5A5A5A5Au);
         return ok;
       }},
      {"get",
       [](tVexa& v) {
         tHwParams p;
         bool ok = v.getHwParams(p);
         EXPECT_EQ(p.getSn(), tHwParams::kUnset);
         return ok;
       }},
      {"set", [](tVexa& v) { return v.setHwParam(5, 42u); }},
  };
  for (const auto& op : ops) {
    // A new rig for each exchange keeps bytes left over from one fault out of the next.
    tBootRig rig;
    rig.boot.setFault(GetParam().fault);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(op.second(rig.vexa)) << op.first;
    // The bound matters most where the receiver keeps sending: a wait that started afresh with
    // each byte might never end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << op.first;
  }
}

// Each fault becomes a test of its own, named by the lambda; GoogleTest allows no spaces or dashes
// in these names.
INSTANTIATE_TEST_SUITE_P(Switches, tVexaSlipFault,
                         ::testing::Values(tFaultCase{"Status", tBoot::tFault::status},
                                           tFaultCase{"WrongDirection", tBoot::tFault::wrongDirection},
                                           tFaultCase{"BadCrc", tBoot::tFault::badCrc},
                                           tFaultCase{"ShortPayload", tBoot::tFault::shortPayload},
                                           tFaultCase{"NoReply", tBoot::tFault::noReply},
                                           tFaultCase{"StreamWithoutFrame", tBoot::tFault::floodBeforeFrame},
                                           tFaultCase{"FrameWithoutEnd", tBoot::tFault::floodInsideFrame}),
                         [](const ::testing::TestParamInfo<tFaultCase>& info) { return info.param.name; });

TEST(VexaSlip, ClosedPortFailsWithoutTouchingIt) {
  tSerial closed("", 115200, 200);
  tVexa vexa(closed);
  EXPECT_FALSE(vexa.slipSend(tSlipPacket(slipDirRequest, 0, true, nullptr, 0)));
  // Command 3 is a marker: a failed receive must leave the caller's packet as it was.
  tSlipPacket p(slipDirRequest, 3, true, nullptr, 0);
  EXPECT_FALSE(vexa.slipReceive(p));
  EXPECT_EQ(p.getCmd(), 3);
  tHwParams params;
  EXPECT_FALSE(vexa.getHwParams(params));
  // 70000 bytes exceed the 65535 that Encode accepts; the caller must get false here, not an
  // exception.
  EXPECT_FALSE(vexa.slipSend(tSlipPacket(slipDirRequest, 7, true, std::vector<uint8_t>(70000, 1))));
}
