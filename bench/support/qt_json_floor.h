// What Qt's JSON classes keep of a push answer on their own, as the floor below Parvel's
// answer handling: Debian's Qt 5.15 keeps the array or object of a member whose name comes
// again later in the same object, and a little more when an array of such a document is
// written back as text. Parvel's handling can do no better than Qt under it; what it keeps
// beyond this is its own.
#pragma once

#include <QByteArray>

// Parses `body` and writes every array of its "data" object back as compact JSON: the Qt calls
// that any reader forwarding an answer's messages makes, and nothing of Parvel's.
void readAnswerWithQtAlone(const QByteArray& body);
