/*
 * Checks where the configuration lives and that stored values outlast the object that wrote them.
 * The environment is replaced per scope, so the expected paths don't depend on the account running
 * the tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "wx_test.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
class tEnv {
 public:
  tEnv(const char* name, const char* value) : m_name(name) {
    // Copied, because the setenv below may invalidate the pointer getenv returned. An empty m_old
    // means the variable was unset and is unset again at the end.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~tEnv() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(AppConfig, FolderFollowsXdgElseHome) {
  tEnv home("HOME", "/home/someone");
  struct {
    const char* xdg;
    const char* dir;
  } const cases[] = {
      {"/tmp/xdg", "/tmp/xdg"},
      {nullptr, "/home/someone/.config"},
      {"", "/home/someone/.config"},
      {"relative/dir", "/home/someone/.config"},  // not absolute: ignored, as the XDG rules say
  };
  for (const auto& c : cases) {
    tEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(nApp::userConfigDir(), c.dir) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(nApp::configFilePath(), std::string(c.dir) + "/Quellon/Quellon.conf");
  }
}

TEST(AppConfig, ValuesSurviveANewObjectAndTheFolderIsMade) {
  nTest::ensureWx();
  nTest::tTempDir dir;
  tEnv xdg("XDG_CONFIG_HOME", (dir.path() + "/deeper/config").c_str());
  {
    // The block destroys the first object before the file is checked and reopened. The defaults 7
    // and 0 differ from the stored 3, so a default can't pass for the saved value.
    auto config = nApp::openConfig();
    EXPECT_EQ(config->ReadLong("norvikApp/connection/lastTab", 7), 7);
    EXPECT_TRUE(config->Write("norvikApp/connection/lastTab", 3L));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/deeper/config/Quellon/Quellon.conf"));
  EXPECT_EQ(nApp::openConfig()->ReadLong("norvikApp/connection/lastTab", 0), 3);
}

}  // namespace
