#include "https/file_parts.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>

namespace modules {

bool FileParts::add(const QString& path, QString* why) {
  if (QFileInfo(path).isDir()) {
    *why = QStringLiteral("a folder");
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *why = file.errorString();
    return false;
  }
  auto source = std::make_unique<Source>();
  source->path = path;
  source->size = file.size();
  source->failed = &failed_;
  sources_.push_back(std::move(source));
  return true;
}

bool FileParts::attach(curl_mime* mime) {
  for (const std::unique_ptr<Source>& source : sources_) {
    curl_mimepart* part = curl_mime_addpart(mime);
    if (!part || curl_mime_name(part, "file") != CURLE_OK ||
        curl_mime_filename(part, QFileInfo(source->path).fileName().toUtf8().constData()) != CURLE_OK ||
        curl_mime_type(part, "application/octet-stream") != CURLE_OK ||
        curl_mime_data_cb(part, source->size, &FileParts::read, &FileParts::seek, nullptr,
                          source.get()) != CURLE_OK)
      return false;
  }
  return true;
}

size_t FileParts::read(char* buffer, size_t size, size_t count, void* opaque) {
  auto* source = static_cast<Source*>(opaque);
  if (source->finished) return 0;
  const curl_off_t wanted = std::min<curl_off_t>(curl_off_t(size * count), source->size - source->offset);
  if (!source->file) {
    source->file = std::make_unique<QFile>(source->path);
    // Unbuffered: libcurl asks for large pieces, which need no second copy.
    if (!source->file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !source->file->seek(source->offset)) {
      qWarning() << "HTTPS: upload failed:" << source->path << "could not be opened again";
      *source->failed = true;
      return CURL_READFUNC_ABORT;
    }
  }
  if (wanted > 0) {
    if (source->file->read(buffer, wanted) != wanted) {
      qWarning() << "HTTPS: upload failed:" << source->path
                 << "could not be read to the size it had (shrunk, or a read error)";
      *source->failed = true;
      return CURL_READFUNC_ABORT;
    }
    source->offset += wanted;
  }
  if (source->offset == source->size) {
    // The part's length is already promised; a file still being written would arrive cut.
    char extra;
    if (source->file->read(&extra, 1) != 0) {
      qWarning() << "HTTPS: upload failed:" << source->path << "grew while it was sent";
      *source->failed = true;
      return CURL_READFUNC_ABORT;
    }
    source->file.reset();
    source->finished = true;
  }
  return size_t(wanted);
}

void FileParts::close() {
  for (const std::unique_ptr<Source>& source : sources_) source->file.reset();
}

bool FileParts::sizesUnchanged() const {
  for (const std::unique_ptr<Source>& source : sources_) {
    const QFileInfo now(source->path);
    if (!now.exists()) {
      qWarning() << "HTTPS: upload failed:" << source->path << "was gone at its end";
      return false;
    }
    if (now.size() != source->size) {
      qWarning() << "HTTPS: upload failed:" << source->path << "held" << source->size
                 << "bytes at the start of the upload and" << now.size() << "at its end";
      return false;
    }
  }
  return true;
}

int FileParts::seek(void* opaque, curl_off_t offset, int origin) {
  auto* source = static_cast<Source*>(opaque);
  // libcurl rewinds a part before (re)sending it; nothing else is needed.
  if (origin != SEEK_SET || offset < 0 || offset > source->size) return CURL_SEEKFUNC_CANTSEEK;
  source->offset = offset;
  source->finished = false;
  if (source->file && !source->file->seek(offset)) source->file.reset();
  return CURL_SEEKFUNC_OK;
}

}  // namespace modules
