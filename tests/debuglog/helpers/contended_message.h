// The message of one line in the contention tests, shared by the writers (threads of a test,
// helper processes) and the checker that reads their log back.
#pragma once

#include <cstddef>
#include <string>

// "w=<writer> seq=<seq> " filled up to `length` bytes with a byte that belongs to the writer,
// so that bytes of another writer inside a line cannot go unnoticed. Never shorter than that
// label.
inline std::string contendedMessage(int writer, long seq, std::size_t length) {
  std::string message = "w=" + std::to_string(writer) + " seq=" + std::to_string(seq) + " ";
  if (message.size() < length)
    message.append(length - message.size(), static_cast<char>('a' + writer % 26));
  return message;
}
