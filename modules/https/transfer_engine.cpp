#include "https/transfer_engine.h"

#include <algorithm>

#include "https/curl_transfer.h"

namespace modules {

namespace {

// How long the worker sleeps at most while transfers run, so that stalls are noticed even when
// no socket moves.
constexpr int kCheckIntervalMs = 200;
// While nothing runs, it waits for the next start() (which wakes it).
constexpr int kIdleWaitMs = 24 * 60 * 60 * 1000;

// libcurl looks names up in a thread of its own. Ending a transfer whose lookup still runs (a
// stall, an abandoned transfer) would otherwise join that thread, and a lookup that hangs (a
// captive network's resolver that never answers) holds it for as long as the system's resolver
// tries: the stall error, the service's release and with it the program's end would all wait
// that long. With this option libcurl leaves the thread to end by itself and free what it
// holds; until then it only waits in the system's resolver. Its code stays in place: a module
// that hands out a service is pinned (pinModule). Without the option (libcurl older than 7.87)
// the wait stays.
void leaveLookupsBehind(CURL* easy) {
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#else
  (void)easy;
#endif
}

}  // namespace

TransferEngine::TransferEngine(Finished finished)
    : finished_(std::move(finished)), multi_(curl_multi_init()) {}

TransferEngine::~TransferEngine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (worker_.joinable()) {
    curl_multi_wakeup(multi_);
    worker_.join();
  }
  incoming_.clear();
  if (multi_) curl_multi_cleanup(multi_);
}

bool TransferEngine::start(std::unique_ptr<CurlTransfer> transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!multi_ || stopping_) return false;
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  incoming_.push_back(std::move(transfer));
  curl_multi_wakeup(multi_);
  return true;
}

void TransferEngine::run() {
  std::vector<std::unique_ptr<CurlTransfer>> running;
  const auto finish = [&](CURL* easy, CURLcode result) {
    const auto it = std::find_if(running.begin(), running.end(),
                                 [easy](const auto& transfer) { return transfer->easy() == easy; });
    if (it == running.end()) return;
    curl_multi_remove_handle(multi_, easy);
    std::unique_ptr<CurlTransfer> transfer = std::move(*it);
    running.erase(it);
    finished_(transfer->id(), transfer->code(result), transfer->body(result));
  };

  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      const auto now = CurlTransfer::Clock::now();
      for (std::unique_ptr<CurlTransfer>& transfer : incoming_) {
        transfer->started(now);
        leaveLookupsBehind(transfer->easy());
        if (curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
          finished_(transfer->id(), -int(CURLE_FAILED_INIT), QByteArray(""));
          continue;
        }
        running.push_back(std::move(transfer));
      }
      incoming_.clear();
    }

    int active = 0;
    curl_multi_perform(multi_, &active);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    const auto now = CurlTransfer::Clock::now();
    std::vector<CURL*> stalled;
    for (const std::unique_ptr<CurlTransfer>& transfer : running) {
      if (transfer->stalled(now)) stalled.push_back(transfer->easy());
    }
    for (CURL* easy : stalled) finish(easy, CURLE_OPERATION_TIMEDOUT);

    curl_multi_poll(multi_, nullptr, 0, running.empty() ? kIdleWaitMs : kCheckIntervalMs, nullptr);
  }

  for (const std::unique_ptr<CurlTransfer>& transfer : running)
    curl_multi_remove_handle(multi_, transfer->easy());
  running.clear();
}

}  // namespace modules
