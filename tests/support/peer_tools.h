// Independent peer implementations used by tests: node packages under tests/tools
// (installed on first use from the committed package.json) and Python with crcmod.
#pragma once
#include <string>

namespace nTest {

// Runs a shell command, capturing its standard output; returns the exit status
// (-1 when it could not be started).
int runCapture(const std::string& command, std::string& output);

// Makes sure tests/tools/node_modules holds the packages of tests/tools/package.json,
// running npm once (serialised across parallel test processes). False, with the
// reason in why, when node or npm is missing or the install failed.
bool nodeToolsReady(std::string& why);

// Command that starts a node script from tests/tools with its packages on the path.
std::string nodeCommand(const std::string& script);

// A python interpreter that can import crcmod, or empty.
std::string pythonWithCrcmod();

}  // namespace nTest
