// What the POSIX window layer reads from a window's socket: a request arriving at a window
// (title query or copy-data message) and the answer to a title query. The input is the byte
// stream the peer sent, read in the pieces the decoder asks for.
//
// Checked on every input, besides the sanitizers: a decoded copy-data message holds exactly
// the announced number of bytes, and they are the bytes that followed its header; a decoded
// title holds exactly the announced number of code units, within the title limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/copydata_frame_posix.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The peer's byte stream: hands out what is left, and fails once it runs dry, as the socket
// does at the end of the connection.
class Stream {
 public:
  Stream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  platform::copydata::ReadExactly reader() {
    return [this](void* out, std::size_t want) {
      if (want > size_ - at_) return false;
      if (want > 0) std::memcpy(out, data_ + at_, want);
      at_ += want;
      return true;
    };
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::uint64_t readU64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cd = platform::copydata;

  Stream request(data, size);
  platform::CopyDataMessage message;
  const cd::RequestKind kind = cd::readRequest(request.reader(), message);
  if (kind == cd::RequestKind::kCopyData) {
    const std::size_t header = 4 + 4 + 4 + 8 + 8;
    check(size >= header);
    const std::uint64_t announced = readU64(data + 20);
    check(message.bytes.size() == announced && announced <= size - header);
    check(std::memcmp(message.bytes.data(), data + header, message.bytes.size()) == 0);
    check(message.kind == static_cast<std::uintptr_t>(readU64(data + 12)));
  }

  Stream answer(data, size);
  std::u16string title;
  if (cd::readTitleAnswer(answer.reader(), title)) {
    std::uint32_t announced;
    check(size >= sizeof announced);
    std::memcpy(&announced, data, sizeof announced);
    check(title.size() == announced && announced <= cd::kMaxTitleLength);
    check(size - sizeof announced >= title.size() * sizeof(char16_t));
  }
  return 0;
}
