// A file held open for reading by someone else, as a log viewer, an indexer or a virus scanner
// holds it, for tests of what others may do to the file meanwhile.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// Opens the file for reading for the life of the object. On Windows the handle (CreateFileW)
// shares reading and writing, and deletion too unless `shareDeletion` is false; elsewhere
// nothing stands in the way of other users of a file anyway.
class HeldFile {
 public:
  explicit HeldFile(const QString& path, bool shareDeletion = true) {
#ifdef Q_OS_WIN
    const QString nativePath = QDir::toNativeSeparators(path);
    const DWORD share =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDeletion ? FILE_SHARE_DELETE : 0);
    handle_ = ::CreateFileW(reinterpret_cast<const wchar_t*>(nativePath.utf16()), GENERIC_READ,
                            share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    Q_UNUSED(shareDeletion);
    file_.setFileName(path);
    file_.open(QIODevice::ReadOnly);
#endif
  }
  ~HeldFile() {
#ifdef Q_OS_WIN
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#endif
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool isOpen() const {
#ifdef Q_OS_WIN
    return handle_ != INVALID_HANDLE_VALUE;
#else
    return file_.isOpen();
#endif
  }
  // Everything in the file it holds, from the start, wherever that file now lies.
  QByteArray readAll() {
    QByteArray all;
#ifdef Q_OS_WIN
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) return QByteArray();
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(handle_, chunk, sizeof(chunk), &got, nullptr) && got > 0)
      all.append(chunk, static_cast<int>(got));
#else
    if (!file_.seek(0)) return QByteArray();
    all = file_.readAll();
#endif
    return all;
  }

 private:
#ifdef Q_OS_WIN
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  QFile file_;
#endif
};
