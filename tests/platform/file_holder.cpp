// platform_file_holder PATH ACCESS
// Opens the file with ACCESS ("read", "write", "read-write" or "append"), as another program
// that keeps it open would (on Windows sharing reading, writing and deletion, as editors and
// tail tools do), prints "held", keeps it open until a line (or end of input) arrives on
// standard input, then closes it and ends. Prints "failed <code>" and ends with 1 when the file
// cannot be opened.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const char* access = argv[2];
#ifdef _WIN32
  DWORD rights = 0;
  if (std::strcmp(access, "read") == 0) rights = GENERIC_READ;
  else if (std::strcmp(access, "write") == 0) rights = GENERIC_WRITE;
  else if (std::strcmp(access, "read-write") == 0) rights = GENERIC_READ | GENERIC_WRITE;
  else if (std::strcmp(access, "append") == 0) rights = FILE_APPEND_DATA | SYNCHRONIZE;
  else return 2;
  // The runtime gives the arguments in the ANSI code page.
  const int length = ::MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0);
  if (length <= 0) return 2;
  wchar_t* path = new wchar_t[length];
  ::MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, length);
  const HANDLE file = ::CreateFileW(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  delete[] path;
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
#else
  int flags = 0;
  if (std::strcmp(access, "read") == 0) flags = O_RDONLY;
  else if (std::strcmp(access, "write") == 0) flags = O_WRONLY;
  else if (std::strcmp(access, "read-write") == 0) flags = O_RDWR;
  else if (std::strcmp(access, "append") == 0) flags = O_WRONLY | O_APPEND;
  else return 2;
  const int file = ::open(argv[1], flags);
  if (file < 0) {
    std::printf("failed %d\n", errno);
    return 1;
  }
#endif
  std::printf("held\n");
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
#ifdef _WIN32
  ::CloseHandle(file);
#else
  ::close(file);
#endif
  return 0;
}
