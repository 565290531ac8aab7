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

// The reason to give QSKIP when TestEnvironment::ownsDataHome() is false.
inline constexpr char kDataHomeNotOwned[] =
    "the data folder is the real user's (set QC_TEST_PRIVATE_PROFILE=1 only in a private, "
    "throw-away user profile)";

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
  // The folder in which the programs keep their per-user data (Parvel its own folder, Quillo
  // its user-info file). POSIX: XDG_DATA_HOME, below root(). Windows: the user's local
  // application-data folder, which the system gives and no variable moves.
  QString dataHome() const;
  // Whether this environment owns dataHome(), so that a test may write there and find it clean.
  // POSIX: always. Windows: only when QC_TEST_PRIVATE_PROFILE is "1", which a lane sets when its
  // user profile is private and thrown away afterwards (the Wine lane: a temporary prefix). Then
  // the constructor and the destructor remove the folders the programs and the tests keep in
  // dataHome() ("Quillo", "Parvel", and the test program's own), so each environment starts
  // clean and leaves nothing behind. Without it (a developer's own Windows account) nothing
  // there is ever removed, and a test that writes in dataHome() or needs it clean must
  // QSKIP(kDataHomeNotOwned) when this is false: it would meet, and change, the real user's data.
  bool ownsDataHome() const;
  QString runtimeDir() const;   // XDG_RUNTIME_DIR, mode 0700
  QString namedObjectsDir() const;  // QUILLO_NAMED_OBJECTS_DIR, mode 0700

  // A fresh folder below the root (created, with parents).
  QString makeFolder(const QString& relativePath) const;

 private:
  void removeOwnedDataFolders() const;

  QTemporaryDir dir_;
  QMap<QByteArray, QByteArray> saved_;
  QList<QByteArray> unset_;
};

// True when the test runs under Wine rather than on Windows itself; for the few places where
// the two behave differently and the test can only show the Windows behaviour on Windows.
bool runningUnderWine();

// True when a 32-bit test runs under a 64-bit Wine (its WoW64 mode), whose conversion of window
// messages between the two sides has gaps that Windows' own WoW64 does not have. Wine 8.0's:
// a copy-data record sent to a window of the same process arrives garbled (its size 0, its
// pointer the size), one without a record faults in the conversion, and one of more than
// 512 KiB never reaches another process; a device context on the display cannot be opened.
bool runningUnderWineWow64();

// Copies the named files from build/bin (programs and modules) into `folder`, keeping their
// permissions, so that a program can run with its own log, settings and modules beside it.
// Returns false (and says which on the test's output) when one could not be copied.
bool copyFromBinDir(const QStringList& names, const QString& folder);

// Path of a file in build/bin.
QString binPath(const QString& name);
// Path of a file that the tests build into the test binary folder (build/tests/bin).
QString testBinPath(const QString& name);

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
