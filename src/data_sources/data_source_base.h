// The abstract data source: owns the worker thread, one stream framer per channel,
// the worker's state machine, the recording of every piece, the pending terminal
// text, and the insertion of every valid decoded frame into the aircraft store.
// A subclass supplies the input through the hooks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "device/stop_signal.h"
#include "flags.h"
#include "plane_data.h"
#include "proto_frame.h"
#include "proto_processor.h"
#include "safe_thread.h"

class wxEvtHandler;
class wxEvent;

class tDataSourceBase : private tSafeThread {
 public:
  enum class tWorkerState : uint8_t { running = 0, paused = 1, stopped = 2, quit = 3 };

  // Starts stopped. The worker thread is started by the first state change, that is
  // once the most-derived constructor has finished: a thread started here could
  // dispatch into the object while a derived constructor is still building it.
  tDataSourceBase();
  // A subclass must quit() in its own destructor, before its members go.
  ~tDataSourceBase() override;

  tWorkerState getState();
  // The worker acts on it at its next turn. Once quit, the state stays quit.
  void setState(tWorkerState state);
  // Sets quit and waits until the worker thread has ended.
  void quit();

 protected:
  // Appends bytes to the framer of a channel (created when new).
  void postForProcessing(const std::string& channel, const std::string& bytes);
  // Drops the framer of a channel with everything it still holds; the next bytes
  // for that channel start an empty one. Worker thread only.
  void dropFramer(const std::string& channel);
  // Appends the terminal text of a piece to the pending text; any thread.
  void addPendingToRx(const std::string& piece, flags::flags<tProcessFlags> flags);
  // Queues the pending text to the terminal monitor and empties it.
  void sendPendingToRx();
  // Queues an event to a target resolved at construction; null targets are skipped.
  static void queueTo(wxEvtHandler* target, wxEvent* event);
  // Sleeps up to ms milliseconds, returning early when the source is told to quit.
  void sleepUnlessQuit(long ms);
  // Raised once the source is told to quit: helper threads wait on it.
  const tStopSignal& quitSignal() const { return m_quitSignal; }

  // Hooks, all on the worker thread.
  // End of a running pass in which no framer produced anything: obtain more input
  // (within a bounded time) and hand it to postForProcessing.
  virtual void onNeedMoreData() = 0;
  // Stopped -> running, before the first pass (not on resume from pause).
  virtual void onStart() {}
  // Running or paused -> stopped, after the pending text went to the terminal.
  virtual void onStop() {}
  // End of every running pass.
  virtual void onLoop() {}
  // Time stamp for a valid decoded frame, just before it goes to the store.
  virtual tPlaneTime onValidFrame(const tProtoFrame& frame);

  // The terminal monitor text (7000) and the terminal tab (6999), or null.
  wxEvtHandler* m_pRxMonitor = nullptr;
  wxEvtHandler* m_pRxTab = nullptr;

 private:
  ExitCode Entry() override;
  void workerLoop();
  void runLoop();
  void writeToLog(const std::string& piece);
  void postPacket(tProtoFrame&& frame, tPlaneTime t);

  std::map<std::string, tProtoProcessor> m_framers;
  std::string m_piece;  // the worker's piece buffer, reused so a pass allocates nothing
  // Written under m_stateMutex (quit must stay final); read without it by the
  // worker's every pass.
  std::atomic<tWorkerState> m_state{tWorkerState::stopped};
  std::mutex m_stateMutex;
  tStopSignal m_quitSignal;
  std::string m_pending;
  size_t m_rxColumn = 0;  // characters after the last line feed of the terminal text
  std::mutex m_pendingMutex;
  std::chrono::system_clock::time_point m_lastFlush{};
  std::mutex m_runMutex;  // guards the start and the join of the thread
  std::atomic<bool> m_threadStarted{false};
  bool m_joined = false;
};
