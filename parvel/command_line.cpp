#include "command_line.h"

#include <QDebug>
#include <limits>

#include "log_records.h"

CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine result;
  for (const QString& argument : arguments) {
    qDebug() << "command param" << argument;
    if (argument.startsWith(QLatin1String("-t"), Qt::CaseSensitive)) {
      result.title = argument.mid(2);
      const QByteArray local = result.title.toLocal8Bit();
      parvellog::writeLogRecord(parvellog::kTitleArgument, "title = %s", local.constData());
    } else if (argument.startsWith(QLatin1String("-h"), Qt::CaseSensitive)) {
      bool ok = false;
      // long is 64 bits on some systems; the handle is a 32-bit value everywhere.
      const long value = argument.mid(2).toLong(&ok, 10);
      const bool fits = value >= std::numeric_limits<std::int32_t>::min() &&
                        value <= std::numeric_limits<std::int32_t>::max();
      result.handle = (ok && fits) ? static_cast<std::int32_t>(value) : 0;
    }
  }
  return result;
}

QStringList decodeArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
  return arguments;
}
