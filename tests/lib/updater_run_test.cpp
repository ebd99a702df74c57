#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kbf_fixture.h"
#include "sim_link.h"
#include "updater_lib.h"

using nTest::fromHex;
using nTest::makeKbf;
using nTest::tKbfFixture;
using nTest::tSimLink;
using nTest::tSimNode;

namespace {

// A receiver whose ids match the container; host with a DEVICE behind when tunnel.
void setUp(tSimLink& link, const tKbfFixture& fx, bool tunnel) {
    for (tSimNode n : {tSimNode::host, tSimNode::device}) {
        link.m_sim.info(n).m_productId = fx.m_manifest["productId"];
        link.m_sim.info(n).m_hardwareId = fx.m_manifest["hardwareId"];
    }
    link.m_sim.info(tSimNode::host).m_deviceBehind = tunnel;
}

// The recorded requests against the generator's expected list.
void expectTranscript(const tSimLink& link, const nlohmann::json& expected) {
    const auto got = link.m_sim.requests();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(got[i].m_node == tSimNode::host ? "host" : "device", expected[i]["to"].get<std::string>());
        EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>());
        EXPECT_EQ(got[i].m_payload, fromHex(expected[i]["payload"]));
    }
}

void dumpOnFailure(const tSimLink& link) {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& l : link.m_log) printf("log: %s\n", l.c_str());
    for (const auto& e : link.m_sim.errors()) printf("sim error: %s\n", e.c_str());
}

}  // namespace

TEST(UpdaterRun, FullUpdateThroughTunnel) {
    auto fx = makeKbf(3);
    tSimLink link;
    setUp(link, fx, true);
    ASSERT_TRUE(link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes));
    EXPECT_TRUE(link.m_sim.errors().empty());
    expectTranscript(link, fx.m_manifest["transcriptTunnel"]);
    ASSERT_FALSE(link.m_progress.empty());
    EXPECT_EQ(link.m_progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(link.m_progress.begin(), link.m_progress.end()));
    dumpOnFailure(link);
}
