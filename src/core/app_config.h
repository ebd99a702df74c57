// The program's own configuration: the toolkit's configuration object under the
// application name "Quellon", kept in a file in the user's configuration folder.
#pragma once

#include <wx/fileconf.h>

#include <memory>
#include <string>

namespace nApp {

// Application name of the configuration and the program's folder under the user's
// configuration folder.
constexpr const char* s_szConfigAppName = "Quellon";

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config.
std::string userConfigDir();
// The configuration file: userConfigDir() + "/Quellon/Quellon.conf".
std::string configFilePath();
// A configuration object on that file, made each time it is needed; the folder is
// created when missing, so writes reach the file when the object is flushed or
// destroyed.
std::unique_ptr<wxFileConfig> openConfig();

}  // namespace nApp
