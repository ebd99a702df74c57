#include "tangram/url_client.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "regular_file.h"

namespace Tangram {

namespace {

std::once_flag s_onceCurl;

// Scenes and tiles are small: a body past this is refused, whatever the peer sends.
constexpr size_t s_uMaxBody = 32u << 20;

UrlResponse readFile(const std::string& path) {
  UrlResponse response;
  const char* why = nullptr;
  if (!readRegularFile(path, s_uMaxBody, response.content, why)) response.error = why;
  return response;
}

}  // namespace

struct UrlClient::Impl {
  struct tRequest {
    RequestId id;
    std::string url;
    UrlCallback callback;
  };
  struct tTransfer {
    Impl* impl;
    RequestId id;
    UrlCallback callback;
    std::vector<char> body;
    bool paused = false;  // waits for room among the bytes in flight
    char error[CURL_ERROR_SIZE] = {};
  };

  Options options;
  std::mutex mutex;
  std::deque<tRequest> waiting;
  std::set<RequestId> cancelled;  // running transfers to end
  RequestId nextId = 1;
  bool stop = false;
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<tTransfer>> running;
  size_t bytesInFlight = 0;  // bodies of the running transfers; the client's thread only
  std::atomic<size_t> peakBytes{0};
  std::atomic<bool> quit{false};  // read by transfers in progress: the client is going
  std::thread thread;

  static size_t onBody(char* data, size_t size, size_t count, void* user);
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  void run();
  void resumePaused();
  void startTransfer(tRequest&& request);
  void finish(CURL* easy, CURLcode result);
  void drop(CURL* easy);
};

UrlClient::UrlClient(Options options) : m_impl(std::make_unique<Impl>()) {
  std::call_once(s_onceCurl, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_impl->options = std::move(options);
  if (m_impl->options.maxActiveTasks == 0) m_impl->options.maxActiveTasks = 1;
  m_impl->multi = curl_multi_init();
  m_impl->thread = std::thread([this] { m_impl->run(); });
}

UrlClient::~UrlClient() {
  m_impl->quit = true;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->stop = true;
  }
  curl_multi_wakeup(m_impl->multi);
  m_impl->thread.join();
  while (!m_impl->running.empty()) m_impl->drop(m_impl->running.begin()->first);
  curl_multi_cleanup(m_impl->multi);
}

const UrlClient::Options& UrlClient::options() const { return m_impl->options; }

size_t UrlClient::peakBytesInFlight() const { return m_impl->peakBytes; }

size_t UrlClient::Impl::onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<tTransfer*>(user);
  Impl& c = *t->impl;
  const size_t n = size * count;
  if (t->body.size() + n > s_uMaxBody) return 0;  // ends the transfer with an error
  if (c.bytesInFlight + n > c.options.maxBytesInFlight) {
    // Past the bound only the transfer that holds the most goes on (ties: the
    // oldest), so that one always ends and frees its bytes; the rest wait.
    for (const auto& [easy, other] : c.running) {
      if (!other || other.get() == t) continue;
      if (other->body.size() > t->body.size() || (other->body.size() == t->body.size() && other->id < t->id)) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
    }
  }
  t->body.insert(t->body.end(), data, data + n);
  c.bytesInFlight += n;
  if (c.bytesInFlight > c.peakBytes) c.peakBytes = c.bytesInFlight;
  return n;
}

int UrlClient::Impl::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<tTransfer*>(user)->impl->quit ? 1 : 0;  // non-zero aborts the transfer
}

void UrlClient::Impl::resumePaused() {
  // Each one asks again; the one that may go on does (the bound alone would
  // keep them all waiting once only waiting ones are left).
  std::vector<CURL*> paused;
  for (const auto& [easy, t] : running) {
    if (t && t->paused) paused.push_back(easy);
  }
  for (CURL* easy : paused) {
    auto it = running.find(easy);
    if (it == running.end() || !it->second) continue;
    it->second->paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);  // may write at once, and pause again
  }
}

UrlClient::RequestId UrlClient::addRequest(const std::string& url, UrlCallback onComplete) {
  RequestId id;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    id = m_impl->nextId++;
    m_impl->waiting.push_back({id, url, std::move(onComplete)});
  }
  curl_multi_wakeup(m_impl->multi);
  return id;
}

void UrlClient::cancelRequest(RequestId id) {
  UrlCallback dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto it = m_impl->waiting.begin(); it != m_impl->waiting.end(); ++it) {
      if (it->id == id) {
        dropped = std::move(it->callback);
        m_impl->waiting.erase(it);
        return;
      }
    }
    m_impl->cancelled.insert(id);
  }
  curl_multi_wakeup(m_impl->multi);
}

void UrlClient::Impl::startTransfer(tRequest&& request) {
  const Url url(request.url);
  const std::string scheme = url.scheme();
  if (scheme.empty() || scheme == "file") {
    UrlResponse response = readFile(url.filePath());
    if (request.callback) request.callback(std::move(response));
    return;
  }
  CURL* easy = curl_easy_init();
  auto transfer = std::make_unique<tTransfer>();
  transfer->impl = this;
  transfer->id = request.id;
  transfer->callback = std::move(request.callback);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgentString.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectionTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.requestTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  // A transfer ended while its name is still being looked up (closed, cancelled, timed
  // out, aborted by the close) leaves the look-up to its resolver thread: its removal
  // would otherwise wait for the system's resolver.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_multi_add_handle(multi, easy);
  running.emplace(easy, std::move(transfer));
}

void UrlClient::Impl::drop(CURL* easy) {
  auto it = running.find(easy);
  if (it != running.end() && it->second) bytesInFlight -= it->second->body.size();
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  running.erase(easy);
}

void UrlClient::Impl::finish(CURL* easy, CURLcode result) {
  auto it = running.find(easy);
  if (it == running.end()) return;
  std::unique_ptr<tTransfer> transfer = std::move(it->second);
  bytesInFlight -= transfer->body.size();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  drop(easy);
  UrlResponse response;
  response.httpStatus = status;
  if (result != CURLE_OK) {
    response.error = curl_easy_strerror(result);
  } else if (status < 200 || status >= 300) {
    response.error = "HTTP status is not success";
  } else {
    response.content = std::move(transfer->body);
  }
  // Transfers ended by the close are dropped like the rest.
  if (transfer->callback && !quit) transfer->callback(std::move(response));
}

void UrlClient::Impl::run() {
  for (;;) {
    std::vector<tRequest> starting;
    std::set<RequestId> ending;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stop) return;
      ending.swap(cancelled);
      while (!waiting.empty() && running.size() + starting.size() < options.maxActiveTasks) {
        starting.push_back(std::move(waiting.front()));
        waiting.pop_front();
      }
    }
    if (!ending.empty()) {
      for (auto it = running.begin(); it != running.end();) {
        CURL* easy = it->first;
        ++it;
        if (ending.count(running[easy]->id)) drop(easy);
      }
    }
    for (tRequest& r : starting) startTransfer(std::move(r));

    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    resumePaused();
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
}

}  // namespace Tangram
