// The URL client against a loopback HTTP server started by the test.
#include "tangram/url_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "held_resolver.h"
#include "tile_server.h"

using Tangram::UrlClient;
using Tangram::UrlResponse;
using namespace std::chrono_literals;

namespace {

// Collects callbacks from the client's thread.
struct tResults {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<UrlResponse> responses;
  std::vector<std::string> errors;
  Tangram::UrlCallback callback() {
    return [this](UrlResponse&& r) {
      std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(r.error ? r.error : "");
      responses.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, limit, [&] { return responses.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return responses.size();
  }
};

UrlClient::Options options(uint32_t active = 20, uint32_t connectMs = 3000, uint32_t requestMs = 30000) {
  UrlClient::Options o;
  o.maxActiveTasks = active;
  o.connectionTimeoutMs = connectMs;
  o.requestTimeoutMs = requestMs;
  o.userAgentString = "tangram";
  return o;
}

std::string body(const UrlResponse& r) { return std::string(r.content.begin(), r.content.end()); }

}  // namespace

TEST(UrlClient, TwentyAtOnceWithItsUserAgent) {
  nTest::tTileServer server;
  ASSERT_GT(server.port, 0);
  tResults results;
  {
    UrlClient client(options());
    for (int i = 0; i < 25; ++i) client.addRequest(server.url("/slow?ms=700"), results.callback());
    ASSERT_TRUE(results.waitFor(25, 20s));
    for (const auto& e : results.errors) EXPECT_EQ(e, "");
    for (const auto& r : results.responses) EXPECT_EQ(body(r), "ok");
    client.addRequest(server.url("/stats"), results.callback());
    ASSERT_TRUE(results.waitFor(26, 5s));
  }
  const std::string stats = body(results.responses.back());
  EXPECT_NE(stats.find("\"max_active\": 20,"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("\"agents\": [\"tangram\""), stats.find("\"agents\": [")) << stats;
  size_t agents = 0;
  for (size_t at = stats.find("\"tangram\""); at != std::string::npos; at = stats.find("\"tangram\"", at + 1)) ++agents;
  EXPECT_EQ(agents, 25u) << stats;
}

TEST(UrlClient, ConnectAndRequestTimeOuts) {
  nTest::tTileServer server;
  ASSERT_GT(server.port, 0);
  tResults results;
  UrlClient client(options(20, 400, 600));
  const auto start = std::chrono::steady_clock::now();
  client.addRequest(server.url("/slow?ms=5000"), results.callback());
  client.addRequest("http://127.0.0.1:" + std::to_string(server.blackhole) + "/", results.callback());
  ASSERT_TRUE(results.waitFor(2, 4s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(results.errors[i], "") << i;
    EXPECT_TRUE(results.responses[i].content.empty());
  }
}

TEST(UrlClient, CancelDropsRunningAndWaitingRequests) {
  nTest::tTileServer server;
  ASSERT_GT(server.port, 0);
  tResults results;
  UrlClient client(options(1));
  const auto running = client.addRequest(server.url("/slow?ms=400"), results.callback());
  const auto waiting = client.addRequest(server.url("/slow?ms=10"), results.callback());
  client.addRequest(server.url("/slow?ms=10"), results.callback());
  std::this_thread::sleep_for(100ms);
  client.cancelRequest(running);
  client.cancelRequest(waiting);
  ASSERT_TRUE(results.waitFor(1, 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(results.count(), 1u);
  EXPECT_EQ(results.errors[0], "");
  // Cancelling what is already done changes nothing.
  client.cancelRequest(running);
}

TEST(UrlClient, DestructorEndsTransfersWithoutCallbacks) {
  nTest::tTileServer server;
  ASSERT_GT(server.port, 0);
  tResults results;
  const auto start = std::chrono::steady_clock::now();
  {
    UrlClient client(options());
    for (int i = 0; i < 5; ++i) client.addRequest(server.url("/slow?ms=5000"), results.callback());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(results.count(), 0u);
}

TEST(UrlClient, FilesAndHttpErrors) {
  nTest::tTileServer server;
  ASSERT_GT(server.port, 0);
  char tmpl[] = "/tmp/url-client-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "tile bytes", 10), 10);
  close(fd);
  tResults results;
  UrlClient client(options());
  client.addRequest(std::string("file://") + tmpl, results.callback());
  ASSERT_TRUE(results.waitFor(1, 5s));
  client.addRequest(tmpl, results.callback());
  ASSERT_TRUE(results.waitFor(2, 5s));
  client.addRequest("file:///nonexistent/tile.png", results.callback());
  ASSERT_TRUE(results.waitFor(3, 5s));
  client.addRequest(server.url("/missing"), results.callback());
  ASSERT_TRUE(results.waitFor(4, 5s));
  client.addRequest("ftp://127.0.0.1/x", results.callback());
  ASSERT_TRUE(results.waitFor(5, 5s));
  client.addRequest(server.url("/big?mb=40"), results.callback());
  ASSERT_TRUE(results.waitFor(6, 60s));
  unlink(tmpl);
  EXPECT_EQ(body(results.responses[0]), "tile bytes");
  EXPECT_EQ(body(results.responses[1]), "tile bytes");
  EXPECT_NE(results.errors[2], "");
  EXPECT_NE(results.errors[3], "");
  EXPECT_EQ(results.responses[3].httpStatus, 404);
  EXPECT_TRUE(results.responses[3].content.empty());
  EXPECT_NE(results.errors[4], "");  // only HTTP and HTTPS go to the network
  EXPECT_NE(results.errors[5], "");  // a body past 32 MiB is refused
  EXPECT_TRUE(results.responses[5].content.empty());
}

TEST(UrlClient, OnlyRegularFilesAreReadAndCloseIsPrompt) {
  // A FIFO with no writer (its open would wait for one), a link to /dev/zero
  // (endless, and its size reads 0), a folder, and a sparse file past the bound:
  // each an error at once, and the client's thread is free for the next request.
  char tmpl[] = "/tmp/url-client-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(mkfifo((dir + "/fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.png").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder.png").c_str(), 0700), 0);
  {
    std::ofstream sparse(dir + "/sparse.png", std::ios::binary);
    sparse.seekp((33 << 20) - 1);
    sparse.put('x');
  }
  std::ofstream(dir + "/good.png", std::ios::binary) << "tile bytes";
  const std::string names[] = {"fifo.png", "zero.png", "folder.png", "sparse.png", "good.png"};
  tResults results;
  const auto start = std::chrono::steady_clock::now();
  {
    UrlClient client(options(1));
    for (const std::string& name : names) {
      client.addRequest(dir + "/" + name, results.callback());
      client.addRequest("file://" + dir + "/" + name, results.callback());
    }
    ASSERT_TRUE(results.waitFor(10, 20s));
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_NE(results.errors[i], "") << names[i / 2];
      EXPECT_TRUE(results.responses[i].content.empty()) << names[i / 2];
    }
    EXPECT_EQ(body(results.responses[8]), "tile bytes");
    EXPECT_EQ(body(results.responses[9]), "tile bytes");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(UrlClient, BytesInFlightStayBoundedAndCloseIsPromptWhateverRuns) {
  nTest::tTileServer server;
  ASSERT_GT(server.port, 0);
  tResults results;
  {
    // Six 3 MiB bodies at once under a 4 MiB bound: they take turns, all arrive.
    UrlClient::Options o = options(6);
    o.maxBytesInFlight = 4u << 20;
    UrlClient client(o);
    for (int i = 0; i < 6; ++i) client.addRequest(server.url("/big?mb=3"), results.callback());
    ASSERT_TRUE(results.waitFor(6, 60s));
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(results.errors[i], "") << i;
      EXPECT_EQ(results.responses[i].content.size(), size_t(3) << 20) << i;
    }
    // Past the bound only one transfer goes on, and it holds one body at most.
    EXPECT_LE(client.peakBytesInFlight(), (size_t(4) << 20) + (size_t(3) << 20));
  }
  // Closing while a transfer waits for room, one reads a large body, one waits
  // on a silent server and one on a handshake that never completes.
  const auto start = std::chrono::steady_clock::now();
  {
    UrlClient::Options o = options(6);
    o.maxBytesInFlight = 1u << 20;
    UrlClient client(o);
    client.addRequest(server.url("/big?mb=30&ms=100"), results.callback());
    client.addRequest(server.url("/big?mb=30&ms=100"), results.callback());
    client.addRequest(server.url("/slow?ms=20000"), results.callback());
    client.addRequest("http://127.0.0.1:" + std::to_string(server.blackhole) + "/", results.callback());
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(results.count(), 6u);
}

// Closing while libcurl's resolver thread is held in a name look-up: the close does
// not wait for the look-up (which may take as long as the system's resolver likes),
// and the held look-up is still held when it returns. A close that waited would be
// freed only by the release far below, and fail.
// A cancel first ends the transfer on the client's own thread, as a time-out or the
// close's abort of a running transfer does; that removal must not wait either.
TEST(UrlClient, CloseIsPromptWhileANameLookUpIsHeld) {
  setenv("no_proxy", "*", 1);  // the name itself is looked up, and nothing leaves the machine
  for (const bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancelled, then closed" : "closed");
    nTest::tHeldResolver held("tiles.held.invalid");
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait_for(lock, 20s, [&] { return closed; });
      held.release();
    });
    tResults results;
    {
      UrlClient client(options());
      const auto id = client.addRequest("http://tiles.held.invalid:8080/0/0/0.png", results.callback());
      EXPECT_TRUE(held.waitHeld(1, 10s));
      if (cancelFirst) {
        client.cancelRequest(id);
        std::this_thread::sleep_for(300ms);  // the client's thread takes the cancel first
      }
    }
    EXPECT_FALSE(held.released()) << "the close waited for the look-up";
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_EQ(results.count(), 0u);
  }
}
