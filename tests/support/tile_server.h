#pragma once
// The loopback HTTP server of tests/tools/tile_server.py as a child process of a
// test; it ends with the object. Header-only: used by tests with and without wx.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace nTest {

class tTileServer {
 public:
  // files: a folder served under /files/ (none when empty).
  explicit tTileServer(const std::string& files = "") {
    // Everything the child needs is made before the fork: it only execs.
    const std::string script = std::string(NORVIK_SOURCE_DIR) + "/tests/tools/tile_server.py";
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      close(out[0]);
      close(in[1]);
      execlp("python3", "python3", script.c_str(), files.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    m_stdin = in[1];
    FILE* f = fdopen(out[0], "r");
    if (!f || fscanf(f, "%d %d", &port, &blackhole) != 2) port = 0;
    if (f) fclose(f);
  }
  ~tTileServer() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // http://127.0.0.1:port + path
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int port = 0;
  int blackhole = 0;

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
};

}  // namespace nTest
