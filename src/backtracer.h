// Writes the calling thread's call stack into the log, one line per frame.
// Any thread may call backtracerDump once backtracerInit has run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Stores the program file name and the line printer and sets up the stack walker.
// Symbols are read from the running executable itself, so the working folder
// does not matter; the name is kept for the whole run.
void backtracerInit(const std::string& fileName, std::function<void(const char*)> printer);

// One line per resolved frame through the printer; nothing before backtracerInit.
void backtracerDump();

namespace nBacktracer {

// Callbacks of the stack-walking library (its own C signatures). Each prints its
// answer through the printer and returns 0 so that the walk goes on.
int onSimple(void* data, uintptr_t pc);
int onFull(void* data, uintptr_t pc, const char* fileName, int line, const char* function);
void onSymInfo(void* data, uintptr_t pc, const char* symName, uintptr_t symVal, uintptr_t symSize);
void onError(void* data, const char* msg, int errNum);

// Size of the per-line text buffer: longer lines are cut to one less, plus the zero.
constexpr size_t s_uLineSize = 1000;

}  // namespace nBacktracer
