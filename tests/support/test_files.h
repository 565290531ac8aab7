// Files and bytes as the tests make and check them: whole files written and read back, content
// that is the same in every run, and the digest the services and the rows compare.
#pragma once

#include <QByteArray>
#include <QString>

// In a namespace of their own: the programs' code has functions of these names (Parvel's
// sha256Hex), and a test that links both must call the one it means.
namespace testfiles {

// Writes `content` as the whole of the file at `path`, making its folders first; false when
// any of it could not be written.
bool writeFile(const QString& path, const QByteArray& content);

// The whole file at `path`; empty when it cannot be opened.
QByteArray readFile(const QString& path);

// `size` bytes that look random but are the same for the same size in every run, so that a
// failing row can be repeated.
QByteArray randomBytes(int size);

// SHA-256 of `data` as lower-case hex, as the upload service reports what arrived.
QByteArray sha256Hex(const QByteArray& data);

}  // namespace testfiles
