// A private world for one test: a temporary folder that stands in for the user's home, data,
// config, cache and runtime folders and for the folder of the named objects (named mutexes,
// registered windows; QUILLO_NAMED_OBJECTS_DIR), so that nothing a test runs touches the real
// ones or meets another test's.
//
// Construct one at the start of a test case (or in initTestCase for the whole test); the
// variables are set in this process and so inherited by every process it starts, and put back
// as they were when the object goes.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  bool isValid() const { return dir_.isValid(); }
  // The temporary root; HOME is root() + "/home".
  QString root() const { return dir_.path(); }
  QString home() const;
  // XDG_DATA_HOME. On Windows the programs take their data folder from the system (the local
  // application-data folder, inside the Wine lane's private prefix), not from this root.
  QString dataHome() const;
  QString runtimeDir() const;   // XDG_RUNTIME_DIR, mode 0700
  QString namedObjectsDir() const;  // QUILLO_NAMED_OBJECTS_DIR, mode 0700

  // A fresh folder below the root (created, with parents).
  QString makeFolder(const QString& relativePath) const;

 private:
  QTemporaryDir dir_;
  QMap<QByteArray, QByteArray> saved_;
  QList<QByteArray> unset_;
};

// Copies the named files from build/bin (programs and modules) into `folder`, keeping their
// permissions, so that a program can run with its own log, settings and modules beside it.
// Returns false (and says which on the test's output) when one could not be copied.
bool copyFromBinDir(const QStringList& names, const QString& folder);

// Path of a file in build/bin.
QString binPath(const QString& name);

// File name of a program ("Fennox" → "Fennox" on POSIX, "Fennox.exe" on Windows) and of an
// outside module ("Brevik" → "libBrevik.so" on POSIX, "Brevik.dll" on Windows) as the build
// makes them.
QString programFileName(const QString& baseName);
QString moduleFileName(const QString& baseName);

// The path a program on the host side (the local service, a shell script) understands. Under
// Wine a path on drive Z: is the host's own path behind "Z:"; elsewhere the path is unchanged.
QString hostPath(const QString& path);
// Path of a file in the source tree.
QString sourcePath(const QString& relativePath);
