// Quillo.exe --title TITLE [--record FILE] [--reply N]
//
// Registers one top-level window titled TITLE, prints its handle in decimal as the first line
// of standard output, and answers every copy-data message with N (default 0). With --record,
// appends "<kind> <byte count> <bytes in base64> <sender>\n" to FILE for each message, flushed
// at once; the sender is the message's wParam, the sending window's handle (0 for none).
// Ends with exit code 0 on SIGTERM or SIGINT, the window unregistered.
#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "platform/desktop_window.h"
#include "platform/text_codec.h"

namespace {

std::atomic<platform::CopyDataReceiver*> gReceiver{nullptr};

extern "C" void onStopSignal(int) {
  if (platform::CopyDataReceiver* receiver = gReceiver.load()) receiver->stop();
}

void installStopHandlers() {
#ifdef _WIN32
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
#else
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

int usage() {
  std::fprintf(stderr, "usage: Quillo.exe --title TITLE [--record FILE] [--reply N]\n");
  return 2;
}

bool parseReply(const char* text, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return *text != '\0' && end && *end == '\0' && errno == 0;
}

// The arguments as UTF-8. Windows hands main() its arguments in the ANSI code page, which
// cannot hold every title; they are taken from the UTF-16 command line instead.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) {
    std::u16string text(reinterpret_cast<const char16_t*>(wide[i]));
    arguments.push_back(platform::utf16ToUtf8(text));
  }
  if (wide) ::LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
#endif
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  bool haveTitle = false;
  std::string title;
  std::string recordPath;
  long long reply = 0;
  const std::vector<std::string> args = utf8Arguments(argc, argv);
  const int count = static_cast<int>(args.size());
  for (int i = 1; i < count; ++i) {
    const std::string option = args[i];
    if (i + 1 >= count) return usage();
    const char* value = args[++i].c_str();
    if (option == "--title") {
      title = value;
      haveTitle = true;
    } else if (option == "--record") {
      recordPath = value;
    } else if (option == "--reply") {
      if (!parseReply(value, reply)) return usage();
    } else {
      return usage();
    }
  }
  if (!haveTitle) return usage();

  std::FILE* record = nullptr;
  if (!recordPath.empty()) {
#ifdef _WIN32
    record = ::_wfopen(reinterpret_cast<const wchar_t*>(platform::utf8ToUtf16(recordPath).c_str()), L"ab");
#else
    record = std::fopen(recordPath.c_str(), "ab");
#endif
    if (!record) {
      std::perror(recordPath.c_str());
      return 1;
    }
  }

  auto handler = [record, reply](const platform::CopyDataMessage& message) -> std::intptr_t {
    if (record) {
      const std::string line = std::to_string(message.kind) + " " +
                               std::to_string(message.bytes.size()) + " " +
                               QByteArray::fromRawData(message.bytes.data(), static_cast<int>(message.bytes.size()))
                                   .toBase64()
                                   .toStdString() +
                               " " + std::to_string(message.sender) + "\n";
      std::fwrite(line.data(), 1, line.size(), record);
      std::fflush(record);
    }
    return static_cast<std::intptr_t>(reply);
  };

  // The stop handlers are in place before the handle is printed: whoever reads the handle may
  // signal at once and expects a clean end.
  platform::CopyDataReceiver receiver(platform::utf8ToUtf16(title), handler);
  gReceiver.store(&receiver);
  installStopHandlers();
  if (receiver.handle() == 0) {
    std::fprintf(stderr, "Quillo.exe: cannot register the window\n");
    gReceiver.store(nullptr);
    if (record) std::fclose(record);
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(receiver.handle()));
  std::fflush(stdout);

  receiver.run();

  gReceiver.store(nullptr);
  if (record) std::fclose(record);
  return 0;
}
