// Drives the transfers of one service on a worker thread of its own, through one libcurl multi
// handle (so connections, TLS sessions and the loaded certificate store are shared between the
// service's requests), and ends each one that stalls (CurlTransfer::stalled), whatever phase it
// is in, the name lookup included.
//
// A name lookup that hangs holds up nothing: ending a transfer never waits for libcurl's
// resolver thread, which is left to end by itself (libcurl 7.87 or later).
//
// Threads: start() from any thread. The worker thread is started with the first transfer; it
// sleeps in curl_multi_poll while nothing moves. `finished` is called on the worker thread, once
// per transfer, with the transfer's id, code and body; it must not block.
// The destructor abandons every transfer still running (without calling `finished` for it),
// closes their connections and joins the worker; call it from any thread but the worker. It
// does not wait for name lookups still running.
#pragma once

#include <QByteArray>
#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace modules {

class CurlTransfer;

class TransferEngine final {
 public:
  using Finished = std::function<void(quint64 id, int code, const QByteArray& body)>;

  explicit TransferEngine(Finished finished);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Hands `transfer` to the worker, which starts it at once. False (and the transfer is
  // dropped) when the engine could not be started.
  bool start(std::unique_ptr<CurlTransfer> transfer);

 private:
  void run();

  const Finished finished_;
  CURLM* const multi_;
  std::mutex mutex_;  // guards the two below
  std::vector<std::unique_ptr<CurlTransfer>> incoming_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace modules
