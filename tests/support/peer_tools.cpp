/*
 * Finds and prepares the outside tools that tests run, judging them by exit status and by files on
 * disk. nodeToolsReady comes before a command from nodeCommand, because it fills the node_modules
 * folder that nodeCommand puts in NODE_PATH. Both it and pythonWithCrcmod work through runCapture.
 */
#include "peer_tools.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <fstream>

#include "test_env.h"

namespace nTest {

namespace {

std::string toolsDir() { return sourceDir() + "/tests/tools"; }

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

int runCapture(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = pclose(p);
  if (status == -1) return -1;
  // A shell ended by a signal has no exit code and gives -1, like a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool nodeToolsReady(std::string& why) {
  std::string out;
  if (runCapture("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1", out) != 0) {
    why = "node or npm is not installed";
    return false;
  }
  const std::string marker = toolsDir() + "/node_modules/node-mavlink/package.json";
  if (fileExists(marker)) return true;
  // Parallel test processes share one install; flock lets the first one do it. A failed
  // install is remembered in the build folder so the other tests skip at once.
  const std::string failed = binaryDir() + "/npm-install-failed.txt";
  struct stat st;
  // clang-format off
  if (stat(failed.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > 600) unlink(failed.c_str());  // retry later runs
  // Both files are tested again under the lock, so a process that waited finds the marker or the
  // failure note and skips npm. The redirection creates the note before npm starts; it is removed
  // only once the marker exists.
  const std::string cmd = "cd '" + toolsDir() + "' && flock .npm-install.lock sh -c '[ -f \"" + marker +
                          "\" ] || [ -f \"" + failed + "\" ] || timeout 90 npm install --no-audit --no-fund --silent >\"" +
                          failed + "\" 2>&1 || exit 1; [ -f \"" + marker + "\" ] && rm -f \"" + failed + "\"' 2>&1";
  // clang-format on
  runCapture(cmd, out);
  // The marker decides, not the command's exit status, which is ignored above.
  if (!fileExists(marker)) {
    std::string log;
    runCapture("head -c 400 '" + failed + "' 2>/dev/null", log);
    why = "npm could not install the test tools: " + log;
    return false;
  }
  return true;
}

std::string nodeCommand(const std::string& script) {
  return "NODE_PATH='" + toolsDir() + "/node_modules' node '" + toolsDir() + "/" + script + "'";
}

std::string pythonWithCrcmod() {
  std::string out;
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    // Status 0 means that the import worked; the fixed path is tried before whatever PATH finds.
    if (runCapture(std::string(py) + " -c 'import crcmod' 2>/dev/null", out) == 0) return py;
  }
  return "";
}

}  // namespace nTest
