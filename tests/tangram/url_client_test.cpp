// The URL client against a loopback HTTP server started by the test.
#include "tangram/url_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

using Tangram::UrlClient;
using Tangram::UrlResponse;
using namespace std::chrono_literals;

namespace {

// tests/tools/tile_server.py as a child process; ends when this ends.
class tServer {
 public:
  tServer() {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      close(out[0]);
      close(in[1]);
      const std::string script = std::string(NORVIK_SOURCE_DIR) + "/tests/tools/tile_server.py";
      execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    m_stdin = in[1];
    FILE* f = fdopen(out[0], "r");
    if (!f || fscanf(f, "%d %d", &port, &blackhole) != 2) port = 0;
    if (f) fclose(f);
  }
  ~tServer() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int port = 0;
  int blackhole = 0;

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
};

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
  tServer server;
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
  tServer server;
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
  tServer server;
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
  tServer server;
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
  tServer server;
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
  unlink(tmpl);
  EXPECT_EQ(body(results.responses[0]), "tile bytes");
  EXPECT_EQ(body(results.responses[1]), "tile bytes");
  EXPECT_NE(results.errors[2], "");
  EXPECT_NE(results.errors[3], "");
  EXPECT_EQ(results.responses[3].httpStatus, 404);
  EXPECT_TRUE(results.responses[3].content.empty());
  EXPECT_NE(results.errors[4], "");  // only HTTP and HTTPS go to the network
}
