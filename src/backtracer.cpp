#include "backtracer.h"

#include <backtrace.h>

#include <cstdarg>
#include <cstdio>

namespace {

// The library keeps a pointer to the name it was given, so it lives as long as the process.
std::string s_AppFileName;
std::function<void(const char*)> s_cbPrint;
backtrace_state* s_pBacktraceState = nullptr;

// Reading the executable through /proc keeps symbol lookup independent of the
// working folder and of how the program was started.
constexpr const char* s_pSelfExe = "/proc/self/exe";

void printLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void printLine(const char* fmt, ...) {
  char buf[nBacktracer::s_uLineSize];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (s_cbPrint) s_cbPrint(buf);
}

}  // namespace

namespace nBacktracer {

int onSimple(void* data, uintptr_t pc) {
  if (s_pBacktraceState) backtrace_pcinfo(s_pBacktraceState, pc, onFull, onError, data);
  return 0;
}

int onFull(void* data, uintptr_t pc, const char* fileName, int line, const char* function) {
  if (function) {
    printLine("[BACKTRACE] %lx %s %s:%d\n", (unsigned long)pc, function, fileName ? fileName : "??", line);
  } else if (s_pBacktraceState) {
    backtrace_syminfo(s_pBacktraceState, pc, onSymInfo, onError, data);
  } else {
    onSymInfo(data, pc, nullptr, 0, 0);
  }
  return 0;
}

void onSymInfo(void*, uintptr_t pc, const char* symName, uintptr_t, uintptr_t) {
  if (symName)
    printLine("[BACKTRACE] %lx %s ??:0\n", (unsigned long)pc, symName);
  else
    printLine("[BACKTRACE] %lx ?? ??:0\n", (unsigned long)pc);
}

// clang-format off
void onError(void*, const char* msg, int errNum) {
  printLine("[BACKTRACE] Error %s(%d)", msg ? msg : "", errNum);
}
// clang-format on

}  // namespace nBacktracer

void backtracerInit(const std::string& fileName, std::function<void(const char*)> printer) {
  s_AppFileName = fileName;
  s_cbPrint = std::move(printer);
  if (s_pBacktraceState) return;
  s_pBacktraceState = backtrace_create_state(s_pSelfExe, 1, nBacktracer::onError, nullptr);
  // Read the debug information now, on the starting thread: the first lookup builds
  // the library's tables, and doing it here keeps that work away from the threads
  // (and crashes) that dump later.
  // clang-format off
  if (s_pBacktraceState)
    backtrace_pcinfo(s_pBacktraceState, reinterpret_cast<uintptr_t>(&backtracerDump),
                     [](void*, uintptr_t, const char*, int, const char*) { return 0; }, nBacktracer::onError, nullptr);
  // clang-format on
}

void backtracerDump() {
  if (!s_cbPrint) return;
  if (!s_pBacktraceState) return;
  backtrace_simple(s_pBacktraceState, 0, nBacktracer::onSimple, nBacktracer::onError, nullptr);
}
