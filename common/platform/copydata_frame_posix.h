// The wire form of the POSIX window layer's requests and answers (see desktop_window.h), and
// the decoding of what arrives from the other end of a window's socket. Kept apart from the
// sockets so that the decoding can be driven from any byte source.
//
// All numbers are in the host's byte order (both ends run on the same machine):
//   request:  u32 magic, u32 operation
//     kTitleQuery:  nothing more        answer: u32 length, length UTF-16 code units
//     kCopyData:    u32 sender, u64 kind, u64 size, size bytes
//                                        answer: i64 handler result
// A connection carries one request. A connection that sends nothing is a liveness probe.
//
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/desktop_window.h"

namespace platform {
namespace copydata {

const std::uint32_t kMagic = 0x31574351;  // "QCW1"
const std::uint32_t kTitleQuery = 1;
const std::uint32_t kCopyData = 2;

// Titles are short; a length beyond any sane title is a confused peer, not a window.
const std::uint32_t kMaxTitleLength = 1 << 20;

// Fills exactly `size` bytes at `data` from the peer, or returns false (end of the stream,
// an error, a time limit).
using ReadExactly = std::function<bool(void* data, std::size_t size)>;

enum class RequestKind { kNone, kTitleQuery, kCopyData };

// Reads one request. kNone for a probe, a wrong magic, an unknown operation, or a copy-data
// request cut short (its message is then incomplete and must not reach a handler). For
// kCopyData, `message` holds the sender, the kind and exactly the announced number of bytes.
// The bytes are taken in pieces as they come, so a size that is announced but never sent
// costs no more memory than what did arrive.
RequestKind readRequest(const ReadExactly& read, CopyDataMessage& message);

// Reads the answer to a title query into `title`. False when it is cut short or announces
// more than kMaxTitleLength code units; `title` is then unspecified.
bool readTitleAnswer(const ReadExactly& read, std::u16string& title);

}  // namespace copydata
}  // namespace platform
