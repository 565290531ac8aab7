// A fast HTTPS upload sink for the upload benchmarks.
//
//   upload_sink serve CERT KEY
//
// Listens on a free loopback port and prints "port N"; then serves each connection on a thread of
// its own (HTTP/1.1, several requests on one connection allowed), reads each request's body
// (Content-Length or chunked, after "100 Continue" when asked), counts the bytes of each part of
// a multipart/form-data body in place, answers 200 with {"code":0,"message":"ok"} (400 when the
// body was no whole multipart POST) and prints "upload STATUS BODY_BYTES SIZE,SIZE,..." (the
// sizes of the parts in order; "-" when there were none). Ends when its standard input closes
// (its parent has gone). The payload is never kept.
//
//   upload_sink send PORT CAFILE PARTS BYTES_PER_PART
//
// Tells how fast the sink takes an upload when nothing else sets the pace: makes the TLS
// records of one multipart POST of PARTS parts of BYTES_PER_PART random bytes each in memory
// first (trusting only CAFILE), then sends them as they are, with plain writes, and prints
// "sent SECONDS STATUS" from the first byte sent to the answer. The benchmarks measure programs
// against the sink, so the sink must be well faster than they are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

// Buffered reading from a TLS connection.
class Reader {
 public:
  explicit Reader(SSL* ssl) : ssl_(ssl), buffer_(kReadSize) {}

  // Makes at least one more byte available; false at the end of the stream or on an error.
  bool fill() {
    if (begin_ > 0 && begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) {
      if (begin_ == 0) buffer_.resize(buffer_.size() * 2);  // one line longer than the buffer
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const int n = SSL_read(ssl_, buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
    if (n <= 0) return false;
    end_ += static_cast<std::size_t>(n);
    return true;
  }
  // A line without its CR LF; false when the stream ended first.
  bool line(std::string* text) {
    for (;;) {
      const char* at = static_cast<const char*>(std::memchr(data(), '\n', size()));
      if (at) {
        std::size_t length = static_cast<std::size_t>(at - data());
        text->assign(data(), length > 0 && data()[length - 1] == '\r' ? length - 1 : length);
        consume(length + 1);
        return true;
      }
      if (size() > 64 * 1024 || !fill()) return false;
    }
  }
  const char* data() const { return buffer_.data() + begin_; }
  std::size_t size() const { return end_ - begin_; }
  void consume(std::size_t n) { begin_ += n; }

 private:
  SSL* ssl_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Counts the parts of a multipart body fed to it piece by piece, in place: it takes from each
// piece what it can decide on and leaves the rest (less than a delimiter, or part headers cut
// short) for the caller to hand in again with more behind it.
class MultipartCounter {
 public:
  explicit MultipartCounter(const std::string& boundary) : delimiter_("\r\n--" + boundary) {}

  // Returns how many bytes of `data` it took. `last`: nothing follows, take everything.
  std::size_t feed(const char* data, std::size_t length, bool last) {
    std::size_t at = 0;
    while (at < length && state_ != State::Done) {
      if (state_ == State::Start) {
        // The first delimiter comes without the CR LF before it.
        const std::string first = delimiter_.substr(2);
        if (length - at < first.size() && !last) break;
        if (length - at < first.size() || std::memcmp(data + at, first.data(), first.size()) != 0) {
          state_ = State::Done;  // not multipart: no part counted, never complete
          broken_ = true;
          break;
        }
        at += first.size();
        state_ = State::AfterDelimiter;
      } else if (state_ == State::Data) {
        const void* found = memmem(data + at, length - at, delimiter_.data(), delimiter_.size());
        if (!found) {
          // Keep what may be the start of a delimiter.
          const std::size_t keep = last ? 0 : std::min(length - at, delimiter_.size() - 1);
          current_ += length - at - keep;
          at = length - keep;
          break;
        }
        const std::size_t position = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        sizes_.push_back(current_ + (position - at));
        at = position + delimiter_.size();
        state_ = State::AfterDelimiter;
      } else if (state_ == State::AfterDelimiter) {
        if (length - at < 2) break;
        state_ = std::memcmp(data + at, "--", 2) == 0 ? State::Done : State::Headers;
        at += 2;
      } else if (state_ == State::Headers) {
        const void* end = memmem(data + at, length - at, "\r\n\r\n", 4);
        if (!end) break;
        at = static_cast<std::size_t>(static_cast<const char*>(end) - data) + 4;
        current_ = 0;
        state_ = State::Data;
      }
    }
    // After the closing delimiter, and for whatever cannot be decided at the end, take it all.
    return state_ == State::Done || last ? length : at;
  }
  bool complete() const { return state_ == State::Done && !broken_; }
  const std::vector<unsigned long long>& sizes() const { return sizes_; }

 private:
  enum class State { Start, AfterDelimiter, Headers, Data, Done };
  std::string delimiter_;
  State state_ = State::Start;
  bool broken_ = false;
  unsigned long long current_ = 0;
  std::vector<unsigned long long> sizes_;
};

bool startsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string boundaryOf(const std::string& contentType) {
  const std::size_t at = contentType.find("boundary=");
  if (at == std::string::npos) return std::string();
  std::string boundary = contentType.substr(at + 9);
  const std::size_t end = boundary.find(';');
  if (end != std::string::npos) boundary.resize(end);
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  return boundary;
}

bool writeAll(SSL* ssl, const char* data, std::size_t length) {
  while (length > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// One request on the connection; false when the connection is to be closed.
bool serveRequest(SSL* ssl, Reader& reader) {
  std::string requestLine;
  if (!reader.line(&requestLine) || requestLine.empty()) return false;
  long long contentLength = -1;
  bool chunked = false, expectContinue = false, close = false;
  std::string contentType, header;
  while (reader.line(&header) && !header.empty()) {
    if (startsWithNoCase(header, "content-length:")) contentLength = std::atoll(header.c_str() + 15);
    if (startsWithNoCase(header, "transfer-encoding:") && header.find("chunked") != std::string::npos) chunked = true;
    if (startsWithNoCase(header, "expect:") && header.find("100-continue") != std::string::npos) expectContinue = true;
    if (startsWithNoCase(header, "connection:") && header.find("close") != std::string::npos) close = true;
    if (startsWithNoCase(header, "content-type:")) contentType = header.substr(13);
  }
  if (expectContinue) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!writeAll(ssl, kContinue, sizeof kContinue - 1)) return false;
  }
  MultipartCounter counter(boundaryOf(contentType));
  unsigned long long bodyBytes = 0;
  // Hands the next `left` bytes of the body to the counter; false when the stream ended first.
  auto take = [&](unsigned long long left) {
    while (left > 0) {
      if (reader.size() == 0 && !reader.fill()) return false;
      const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, reader.size()));
      const std::size_t taken = counter.feed(reader.data(), n, n == left);
      reader.consume(taken);
      bodyBytes += taken;
      left -= taken;
      // What the counter left waits for more bytes behind it.
      if (taken < n && !reader.fill()) return false;
    }
    return true;
  };
  bool whole = true;
  if (chunked) {
    for (;;) {
      std::string sizeLine;
      if (!reader.line(&sizeLine)) return false;
      const unsigned long long size = std::strtoull(sizeLine.c_str(), nullptr, 16);
      if (size == 0) {
        while (reader.line(&sizeLine) && !sizeLine.empty()) {
        }
        break;
      }
      if (!take(size) || !reader.line(&sizeLine)) return false;
    }
  } else if (contentLength > 0) {
    whole = take(static_cast<unsigned long long>(contentLength));
  }
  const bool post = requestLine.compare(0, 5, "POST ") == 0;
  const int status = !whole ? 0 : post && counter.complete() ? 200 : 400;
  std::string sizes;
  for (unsigned long long size : counter.sizes()) sizes += (sizes.empty() ? "" : ",") + std::to_string(size);
  std::printf("upload %d %llu %s\n", status, bodyBytes, sizes.empty() ? "-" : sizes.c_str());
  std::fflush(stdout);
  if (!whole) return false;
  static const char kBody[] = R"({"code":0,"message":"ok"})";
  const std::string answer = std::string("HTTP/1.1 ") + (status == 200 ? "200 OK" : "400 Bad Request") +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(sizeof kBody - 1) + (close ? "\r\nConnection: close" : "") +
                             "\r\n\r\n" + kBody;
  return writeAll(ssl, answer.data(), answer.size()) && !close;
}

int serve(const char* cert, const char* key) {
  signal(SIGPIPE, SIG_IGN);  // a client that has gone ends its connection, not the sink
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_use_certificate_chain_file(context, cert) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  // Many records per read: one system call and one wake-up per record would double the sink's
  // own time.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, kReadSize);
  // The cheapest cipher that every client offers, whatever the client prefers.
  SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("upload_sink: listen");
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) return 0;  // the parent has gone
    }
    if (!(watched[0].revents & POLLIN)) continue;
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    const int noDelay = 1;  // answers go out at once
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // A thread for each connection: a client may keep its connection open after an upload
    // while the next client comes.
    std::thread([context, connection] {
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, connection);
      if (SSL_accept(ssl) == 1) {
        Reader reader(ssl);
        while (serveRequest(ssl, reader)) {
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(connection);
    }).detach();
  }
}

// Moves what the TLS engine wrote to the socket, and what the socket has to the TLS engine,
// until `done` holds. False when the connection ended first.
template <typename Done>
bool pump(SSL* ssl, BIO* toSocket, BIO* fromSocket, int fd, Done done) {
  char buffer[16384];
  for (;;) {
    const bool finished = done(ssl);
    for (int n; (n = BIO_read(toSocket, buffer, sizeof buffer)) > 0;)
      if (::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return false;
    if (finished) return true;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    BIO_write(fromSocket, buffer, static_cast<int>(n));
  }
}

int send(int port, const char* caFile, int parts, unsigned long long bytesPerPart) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context || SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("upload_sink: connect");
    return 1;
  }
  SSL* ssl = SSL_new(context);
  BIO* fromSocket = BIO_new(BIO_s_mem());
  BIO* toSocket = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, fromSocket, toSocket);
  SSL_set1_host(ssl, "127.0.0.1");
  SSL_set_connect_state(ssl);
  if (!pump(ssl, toSocket, fromSocket, fd, [](SSL* s) { return SSL_do_handshake(s) == 1; })) {
    ERR_print_errors_fp(stderr);
    return 1;
  }

  // The whole request as TLS records, in memory.
  const std::string boundary = "------------------------upload-sink-send";
  std::vector<std::string> heads;
  unsigned long long total = 0;
  for (int i = 0; i < parts; ++i) {
    heads.push_back((i == 0 ? "--" : "\r\n--") + boundary +
                    "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"part-" + std::to_string(i) +
                    ".dmp\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    total += heads.back().size() + bytesPerPart;
  }
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  total += closing.size();
  const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                              "\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
  std::vector<char> block(1 << 20);
  std::mt19937 random(7);
  for (char& c : block) c = static_cast<char>(random());
  bool ok = writeAll(ssl, request.data(), request.size());
  for (int i = 0; ok && i < parts; ++i) {
    ok = writeAll(ssl, heads[i].data(), heads[i].size());
    for (unsigned long long left = bytesPerPart; ok && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(left, block.size()));
      ok = writeAll(ssl, block.data(), n);
      left -= n;
    }
  }
  ok = ok && writeAll(ssl, closing.data(), closing.size());
  BUF_MEM* records = nullptr;
  BIO_get_mem_ptr(toSocket, &records);
  if (!ok || !records) {
    ERR_print_errors_fp(stderr);
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < records->length;) {
    const ssize_t n = ::send(fd, records->data + sent, records->length - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      std::perror("upload_sink: send");
      return 1;
    }
    sent += static_cast<std::size_t>(n);
  }
  (void)BIO_reset(toSocket);
  char answer[256] = {};
  const bool answered = pump(ssl, toSocket, fromSocket, fd, [&answer](SSL* s) {
    return SSL_read(s, answer, sizeof answer - 1) > 0;
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int status = answered && std::strncmp(answer, "HTTP/1.1 ", 9) == 0 ? std::atoi(answer + 9) : 0;
  std::printf("sent %.3f %d\n", seconds, status);
  SSL_free(ssl);
  close(fd);
  return status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2], argv[3]);
  if (argc == 6 && std::strcmp(argv[1], "send") == 0)
    return send(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10));
  std::fprintf(stderr, "usage: upload_sink serve CERT KEY | send PORT CAFILE PARTS BYTES_PER_PART\n");
  return 2;
}
