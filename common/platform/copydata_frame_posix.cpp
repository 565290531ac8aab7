#include "platform/copydata_frame_posix.h"

#include <algorithm>

namespace platform {
namespace copydata {

RequestKind readRequest(const ReadExactly& read, CopyDataMessage& message) {
  std::uint32_t head[2];
  if (!read(head, sizeof(head)) || head[0] != kMagic) return RequestKind::kNone;
  if (head[1] == kTitleQuery) return RequestKind::kTitleQuery;
  if (head[1] != kCopyData) return RequestKind::kNone;

  std::uint32_t sender;
  std::uint64_t kind, size;
  if (!read(&sender, sizeof(sender)) || !read(&kind, sizeof(kind)) || !read(&size, sizeof(size)))
    return RequestKind::kNone;
  message.sender = sender;
  message.kind = static_cast<std::uintptr_t>(kind);
  message.bytes.clear();
  char chunk[64 * 1024];
  while (message.bytes.size() < size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof(chunk), size - message.bytes.size()));
    if (!read(chunk, want)) return RequestKind::kNone;
    message.bytes.append(chunk, want);
  }
  return RequestKind::kCopyData;
}

bool readTitleAnswer(const ReadExactly& read, std::u16string& title) {
  std::uint32_t length = 0;
  if (!read(&length, sizeof(length)) || length > kMaxTitleLength) return false;
  title.assign(length, u'\0');
  return length == 0 || read(&title[0], length * sizeof(char16_t));
}

}  // namespace copydata
}  // namespace platform
