#include "qt_json_floor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void readAnswerWithQtAlone(const QByteArray& body) {
  // The document lives while its arrays are written, as in any reader that holds it.
  const QJsonDocument document = QJsonDocument::fromJson(body);
  const QJsonObject data = document.object().value(QLatin1String("data")).toObject();
  for (const QString& name : data.keys()) {
    const QJsonValue value = data.value(name);
    if (value.isArray()) QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  }
}
