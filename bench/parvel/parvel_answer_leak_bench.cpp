// Heap left allocated by parsing push answers, per answer and kind of answer: Qt's
// QJsonDocument::fromJson on its own beside Parvel's whole answer handling
// (PushQuery::queryPushMessageResult). A quick check, in seconds, of what the soak benchmark
// shows over minutes: which answers leak inside Qt's parser, and that Parvel's handling of
// them does not.
//
//   parvel_answer_leak_bench [rounds per kind, default 20000]
//
// Counts the bytes malloc has handed out and not had back (heap_usage.h), so the figures are
// exact, not rounded to pages. The test parvel_answer_heap checks the same in the suite.
#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdio>

#include "answer_kinds.h"
#include "heap_usage.h"
#include "parvel_test_kit.h"
#include "push_query.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: parvel_answer_leak_bench [rounds]\n");
    return 2;
  }
  QTemporaryDir logFolder;  // the answer handling logs; keep that out of the build tree
  if (!logFolder.isValid()) return 1;
  redirectDebugLog(logFolder.path());

  PushQuery query;
  std::printf("%-24s %22s %22s\n", "answer", "Qt's parser [B/answer]", "Parvel [B/answer]");
  for (const AnswerKind& kind : kAnswerKinds) {
    const double qt = heapGrowthPerRound(rounds, [&kind] { QJsonDocument::fromJson(kind.body); });
    const double parvel = heapGrowthPerRound(rounds, [&kind, &query] {
      PushQuery::queryPushMessageResult(0, 200, kind.body.constData(), &query);
    });
    std::printf("%-24s %22.1f %22.1f\n", kind.name, qt, parvel);
  }
  return 0;
}
