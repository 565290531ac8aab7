// Stamping a file or a folder with a chosen modification time, so that a test can show by an
// old stamp whether anything was made or removed inside a folder.
#pragma once

#include <QDateTime>
#include <QString>

// Sets the last-modification time (and the last-access time) of the file or folder at `path`
// to `time`, in whole seconds. Returns false when the system refuses; the stamp is then as it
// was.
bool setModificationTime(const QString& path, const QDateTime& time);
