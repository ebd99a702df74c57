#pragma once
// Toolkit helpers for tests that need wx without a display: initialisation, a log
// capture and an event handler that records what is queued to it.
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace nTest {

// Dispatches what the toolkit has waiting, for at most about a second. A yield
// drains until nothing waits, which never comes while each map frame takes longer
// than the events that pile up meanwhile (a sanitizer build on a busy machine):
// its caller would never reach its own time-out.
void dispatchSome(wxEventLoopBase& loop);

// Initialises the toolkit's base once per process (threads, logging), unless a GUI
// test already started the application.
void ensureWx();

// Makes itself the active log target while it lives and keeps every record; with
// passOn, every record also goes on to the target that was active before.
class tLogCapture : public wxLog {
 public:
  struct tEntry {
    wxLogLevel level;
    std::string text;
  };
  explicit tLogCapture(bool passOn = false);
  ~tLogCapture() override;
  // Flushes what other threads logged (call on the main thread) and returns a copy.
  std::vector<tEntry> entries();
  // Texts only, optionally only those at one level.
  std::vector<std::string> texts();
  std::vector<std::string> texts(wxLogLevel level);
  size_t count(const std::string& substring);

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

 private:
  wxLog* m_prev = nullptr;
  bool m_isPassingOn = false;
  std::mutex m_mutex;
  std::vector<tEntry> m_entries;
};

// Stands in for a window: records every event queued to it, from any thread.
class tEventSink : public wxEvtHandler {
 public:
  struct tEntry {
    wxEventType type;
    int id;
    std::string text;
  };
  void QueueEvent(wxEvent* event) override;
  std::vector<tEntry> entries();
  // Waits until at least n events have arrived or the time is up.
  bool waitFor(size_t n, std::chrono::milliseconds limit);
  // All string payloads of events of one type, joined.
  std::string joinedText(wxEventType type);
  size_t count(wxEventType type);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<tEntry> m_entries;
};

// Waits, polling, until pred() holds or the time is up; returns pred().
template <class P>
bool waitUntil(P pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    wxMilliSleep(2);
  }
  return true;
}

// A fresh folder under the system temporary folder, removed with everything in it.
class tTempDir {
 public:
  tTempDir();
  ~tTempDir();
  tTempDir(const tTempDir&) = delete;
  tTempDir& operator=(const tTempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// The last 4000 bytes of a child test run's output, for the parent's failure message,
// with its "[  SKIPPED ]" lines reworded: in the parent's output ctest would count the
// failure as a skip.
std::string childOutputTail(const std::string& output);

}  // namespace nTest
