/*
 * Runs the toolkit without a display for tests, and records log messages and events for them to
 * inspect. Both recorders append under their own mutex and hand out copies, so the counting and
 * joining methods work on a snapshot with the lock already released. A log capture starts the
 * toolkit itself before it becomes the active target. The rest handles temporary folders, whole
 * files and the output of child test runs.
 */
#include "wx_test.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace nTest {

void dispatchSome(wxEventLoopBase& loop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The clock is read after each event, so a waiting event is handled even on a slow machine, and
  // one long handler can overrun the second.
  while (loop.Pending()) {
    loop.Dispatch();
    if (std::chrono::steady_clock::now() >= end) break;
  }
}

void ensureWx() {
  // Stays empty when an application already exists; otherwise the static keeps the toolkit
  // initialised until the process exits.
  static std::unique_ptr<wxInitializer> s_init;
  static bool s_isDone = false;
  if (!s_isDone) {
    s_isDone = true;
    // A GUI test has already started the whole toolkit with the application.
    if (!wxApp::GetInstance()) s_init = std::make_unique<wxInitializer>();
    // A toolkit assertion fails the test instead of asking on the terminal.
    // clang-format off
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
      ADD_FAILURE_AT(file.utf8_string().c_str(), line)
          << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << ": " << msg.utf8_string();
    });
    // clang-format on
    wxLog::SetLogLevel(wxLOG_Max);
    wxLog::SetVerbose(true);
    // The toolkit builds its per-thread bookkeeping lazily in the first thread it
    // starts, without an ordering the thread sanitizer can see; one thread started
    // and joined here does that before any thread under test exists.
    struct tWarmUp : wxThread {
      tWarmUp() : wxThread(wxTHREAD_JOINABLE) {}
      ExitCode Entry() override { return nullptr; }
    } warmUp;
    // Only a thread that really started may be waited for.
    if (warmUp.Run() == wxTHREAD_NO_ERROR) warmUp.Wait();
  }
}

tLogCapture::tLogCapture(bool passOn) : m_isPassingOn(passOn) {
  ensureWx();
  m_prev = wxLog::SetActiveTarget(this);
}

tLogCapture::~tLogCapture() {
  // Records buffered from other threads go to whichever target is active, so they are flushed
  // while this is still the one. Nested captures must end in reverse order, as each restores the
  // target it found.
  wxLog::FlushActive();
  wxLog::SetActiveTarget(m_prev);
}

void tLogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
  {
    // Held for the append only, so the previous target runs without the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back({level, msg.utf8_string()});
  }
  if (m_isPassingOn && m_prev) m_prev->LogRecord(level, msg, info);
}

std::vector<tLogCapture::tEntry> tLogCapture::entries() {
  // Flushing comes before locking: it delivers the buffered records through DoLogRecord, which
  // takes the same non-recursive mutex.
  wxLog::FlushActive();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

std::vector<std::string> tLogCapture::texts() {
  std::vector<std::string> out;
  for (auto& e : entries()) out.push_back(e.text);
  return out;
}

std::vector<std::string> tLogCapture::texts(wxLogLevel level) {
  std::vector<std::string> out;
  for (auto& e : entries())
    if (e.level == level) out.push_back(e.text);
  return out;
}

size_t tLogCapture::count(const std::string& substring) {
  size_t n = 0;
  for (auto& e : entries())
    if (e.text.find(substring) != std::string::npos) ++n;
  return n;
}

// Takes ownership as wx expects of QueueEvent: type, id and text are copied, then the event is
// deleted and no handler runs. Events that are not command events get an empty text.
void tEventSink::QueueEvent(wxEvent* event) {
  tEntry e{event->GetEventType(), event->GetId(), {}};
  if (auto* cmd = dynamic_cast<wxCommandEvent*>(event)) {
    // The sources put bytes into the payload one character each.
    wxCharBuffer bytes = cmd->GetString().mb_str(wxConvISO8859_1);
    e.text.assign(bytes.data(), bytes.length());
  }
  delete event;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(e));
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  m_cv.notify_all();
}

std::vector<tEventSink::tEntry> tEventSink::entries() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

bool tEventSink::waitFor(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Counts from the sink's creation, so events that came before the call satisfy it without
  // waiting.
  return m_cv.wait_for(lock, limit, [&] { return m_entries.size() >= n; });
}

std::string tEventSink::joinedText(wxEventType type) {
  std::string out;
  for (auto& e : entries())
    if (e.type == type) out += e.text;
  return out;
}

size_t tEventSink::count(wxEventType type) {
  size_t n = 0;
  for (auto& e : entries())
    if (e.type == type) ++n;
  return n;
}

tTempDir::tTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/norvik-XXXXXX";
  // mkdtemp replaces the six X in place and needs a writable, zero-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // On failure the path stays empty, and the destructor then removes nothing.
  if (mkdtemp(buf.data())) m_path = buf.data();
}

tTempDir::~tTempDir() {
  // With an error code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string childOutputTail(const std::string& output) {
  std::string tail = output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
  const std::string skipped = "[  SKIPPED ]", reworded = "[ child skipped ]";
  // The search resumes behind each replacement. Each one adds five bytes, so the result can exceed
  // 4000.
  for (size_t at = tail.find(skipped); at != std::string::npos; at = tail.find(skipped, at + reworded.size()))
    tail.replace(at, skipped.size(), reworded);
  return tail;
}

}  // namespace nTest
