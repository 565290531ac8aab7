// The files of an upload as multipart/form-data parts that libcurl reads from disk while it
// sends them: one part per file (field "file", the file's own name as filename,
// application/octet-stream).
//
// Each file is measured when it is added and opened only when libcurl first reads its part,
// then closed as soon as its last byte is read, so an upload holds at most one file open
// however many it sends. The part's length is the size measured at add(); a file that then
// holds fewer or more bytes fails the upload (the read is aborted) instead of sending a cut or
// wrong body. libcurl never reads a part of length 0, so that check cannot see a file that was
// empty when measured; sizesUnchanged() at the end covers every file.
//
// Names go through curl_mime_filename with libcurl's default form escaping ('"', CR and LF
// percent-encoded).
//
// Threads: add() and attach() on one thread before the transfer starts; the read callbacks,
// close() and sizesUnchanged() then run on the transfer thread alone.
#pragma once

#include <QFile>
#include <QString>
#include <curl/curl.h>
#include <memory>
#include <vector>

namespace modules {

class FileParts final {
 public:
  FileParts() = default;
  FileParts(const FileParts&) = delete;
  FileParts& operator=(const FileParts&) = delete;

  // Checks that `path` is a file that can be opened for reading and measures it; it is closed
  // again at once. False, with the reason in `why`, otherwise.
  bool add(const QString& path, QString* why);

  // Adds one part per file to `mime`, in the order added. This object must outlive `mime`.
  bool attach(curl_mime* mime);

  // True once a file did not hold the bytes measured for it.
  bool failed() const { return failed_; }

  // Closes whatever file is still open (one whose read was cut short). Call it once libcurl
  // is done with the parts; a later read would open the file again.
  void close();

  // True when every file still exists with the size measured at add(); otherwise says which
  // one differs with qWarning. For the end of the upload, after close().
  bool sizesUnchanged() const;

 private:
  struct Source {
    QString path;
    curl_off_t size = 0;
    curl_off_t offset = 0;  // of the next byte to read
    std::unique_ptr<QFile> file;  // open only while its part is being read
    bool finished = false;         // read whole and closed
    bool* failed = nullptr;
  };

  static size_t read(char* buffer, size_t size, size_t count, void* source);
  static int seek(void* source, curl_off_t offset, int origin);

  std::vector<std::unique_ptr<Source>> sources_;
  bool failed_ = false;
};

}  // namespace modules
