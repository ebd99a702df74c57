/*
 * Finds the settings file from the environment and opens it, building folder, path and object in
 * turn.
 */
#include "app_config.h"

#include <wx/filename.h>

#include <cstdlib>

namespace nApp {

std::string userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  // Without HOME this gives "/.config", at the root.
  return std::string(home ? home : "") + "/.config";
}

std::string configFilePath() { return userConfigDir() + "/" + s_szConfigAppName + "/" + s_szConfigAppName + ".conf"; }

std::unique_ptr<wxFileConfig> openConfig() {
  const wxFileName file(wxString::FromUTF8(configFilePath()));
  // Creates missing parents too; 0700 limits new folders to their owner.
  if (!file.DirExists()) wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
  return std::make_unique<wxFileConfig>(s_szConfigAppName, wxEmptyString, file.GetFullPath(), wxEmptyString,
                                        wxCONFIG_USE_LOCAL_FILE);
}

}  // namespace nApp
