// Running Lindro (and other scanners) as a real process, and reading Lindro's scan result back.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "process_run.h"

// Runs the Lindro program of this build.
ProcessResult runLindro(const QStringList& arguments,
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                        const QString& workingDirectory = QString());

// The line break Lindro writes between symbols and after its messages: CR LF on Windows, LF
// elsewhere. A symbol's data comes out unchanged, line breaks and all.
QByteArray lindroLineBreak();

// Path of a file among the barcode fixtures.
QString fixturePath(const QString& name);

// The fixture with one code of each kind Lindro names (QR code, EAN-8, CODE-128), and Lindro's
// whole output for it: what every suite that runs Lindro on a real image compares with.
inline constexpr char kThreeCodesFixture[] = "three-codes.png";
QByteArray threeCodesScan();

// One symbol of a scan result.
struct ScannedSymbol {
  QByteArray name;
  QByteArray data;
  long x = 0;
  long y = 0;
  bool operator==(const ScannedSymbol& other) const {
    return name == other.name && data == other.data && x == other.x && y == other.y;
  }
};

// Reads a scan result back into its symbols, checking its whole structure on the way: opening,
// item pieces, the separator and lindroLineBreak() between items, list closing, a total that matches
// the number of items and nothing after the closing piece. An empty output is an empty list.
// Returns false with the reason in `error` when the text is not a well-formed scan result.
// Data is taken up to the first `", "x":` after the data key, so a symbol whose data holds that
// very sequence cannot be read back.
bool parseScanResult(const QByteArray& output, QList<ScannedSymbol>* symbols, QString* error);
