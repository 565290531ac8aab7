#include "lindro_process.h"

#include "test_environment.h"

ProcessResult runLindro(const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& workingDirectory) {
  return runProcess(binPath(QStringLiteral("Lindro")), arguments, 60000, environment, workingDirectory);
}

QByteArray lindroLineBreak() {
#ifdef Q_OS_WIN
  return QByteArrayLiteral("\r\n");
#else
  return QByteArrayLiteral("\n");
#endif
}

QString fixturePath(const QString& name) {
  return sourcePath(QStringLiteral("tests/lindro/fixtures/") + name);
}

QByteArray threeCodesScan() {
  return QByteArrayList{"{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"Hello, Lindro\", \"x\":304, \"y\":516 } , ",
                        "{ \"name\":\"EAN-8\", \"data\":\"96385074\", \"x\":480, \"y\":248 } , ",
                        "{ \"name\":\"CODE-128\", \"data\":\"Lindro 128\", \"x\":624, \"y\":16 } ], \"total\":3 }"}
      .join(lindroLineBreak());
}

namespace {

class Reader {
 public:
  explicit Reader(const QByteArray& text) : text_(text) {}

  bool expect(const QByteArray& piece) {
    if (!text_.mid(pos_).startsWith(piece)) {
      return fail(QStringLiteral("expected \"%1\" at offset %2").arg(QString::fromLatin1(piece)).arg(pos_));
    }
    pos_ += piece.size();
    return true;
  }

  bool next(const QByteArray& piece) const { return text_.mid(pos_).startsWith(piece); }

  // The bytes up to `end`, which is consumed too.
  bool until(const QByteArray& end, QByteArray* out) {
    const int at = text_.indexOf(end, pos_);
    if (at < 0) return fail(QStringLiteral("no \"%1\" after offset %2").arg(QString::fromLatin1(end)).arg(pos_));
    *out = text_.mid(pos_, at - pos_);
    pos_ = at + end.size();
    return true;
  }

  // A decimal number: optional minus sign, then digits without padding.
  bool number(long* value) {
    int end = pos_;
    if (end < text_.size() && text_[end] == '-') ++end;
    const int digitsStart = end;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const QByteArray digits = text_.mid(digitsStart, end - digitsStart);
    if (digits.isEmpty() || (digits.size() > 1 && digits[0] == '0')) {
      return fail(QStringLiteral("no plain decimal number at offset %1").arg(pos_));
    }
    bool ok = false;
    *value = text_.mid(pos_, end - pos_).toLong(&ok);
    pos_ = end;
    return ok || fail(QStringLiteral("number out of range at offset %1").arg(pos_));
  }

  bool atEnd() const { return pos_ == text_.size(); }
  bool fail(const QString& why) {
    error_ = why;
    return false;
  }
  QString error() const { return error_; }

 private:
  QByteArray text_;
  int pos_ = 0;
  QString error_;
};

}  // namespace

bool parseScanResult(const QByteArray& output, QList<ScannedSymbol>* symbols, QString* error) {
  symbols->clear();
  if (output.isEmpty()) return true;
  Reader reader(output);
  bool ok = reader.expect("{ \"barcode\":[");
  while (ok) {
    ScannedSymbol symbol;
    ok = reader.expect("{ \"name\":\"") && reader.until("\", \"data\":\"", &symbol.name) &&
         reader.until("\", \"x\":", &symbol.data) && reader.number(&symbol.x) && reader.expect(", \"y\":") &&
         reader.number(&symbol.y) && reader.expect(" } ");
    if (!ok) break;
    symbols->append(symbol);
    const QByteArray between = ", " + lindroLineBreak();
    if (!reader.next(between)) break;
    ok = reader.expect(between);
  }
  long total = -1;
  ok = ok && reader.expect("], \"total\":") && reader.number(&total) && reader.expect(" }");
  if (ok && total != symbols->size()) {
    ok = reader.fail(QStringLiteral("total %1 for %2 symbols").arg(total).arg(symbols->size()));
  }
  if (ok && !reader.atEnd()) ok = reader.fail(QStringLiteral("bytes after the closing piece"));
  if (!ok && error) *error = reader.error();
  return ok;
}
