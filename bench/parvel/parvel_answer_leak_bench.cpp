// Heap left allocated by parsing push answers, per answer and kind of answer: Qt's JSON classes
// on their own (qt_json_floor.h: the parse, and the message arrays written back as text) beside
// Parvel's whole answer handling
// (PushQuery::queryPushMessageResult). A quick check, in seconds, of what the soak benchmark
// shows over minutes: which answers leak inside Qt's parser, and that Parvel's handling of
// them does not.
//
//   parvel_answer_leak_bench [rounds per kind, default 20000] [--quick]
//
// Counts the bytes malloc has handed out and not had back (heap_usage.h), so the figures are
// exact, not rounded to pages. The test parvel_answer_heap checks the same in the suite.
//
// Target: for every kind of answer, Parvel's handling keeps no more than Qt alone keeps of it
// (within kToleranceBytes): what Parvel keeps beyond Qt's is Parvel's own.
// Where the heap cannot be counted (a sanitizer's allocator) nothing is judged, and a full run
// fails. --quick: 200 rounds, the target not judged.
#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdio>

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "answer_kinds.h"
#include "bench_verdict.h"
#include "heap_usage.h"
#include "parvel_test_kit.h"
#include "push_query.h"
#include "qt_json_floor.h"

namespace {

// Bytes per answer that the average over the rounds may show without a leak: a block the
// handling allocates once (a cache, a log buffer) spread over the rounds.
constexpr double kToleranceBytes = 1;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Verdict verdict(hasQuickFlag(argc, argv));
  const QStringList numbers = app.arguments().mid(1).filter(QRegularExpression("^-?[0-9]+$"));
  const int rounds = !numbers.isEmpty() ? numbers[0].toInt() : verdict.quick() ? 200 : 20000;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: parvel_answer_leak_bench [rounds]\n");
    return 2;
  }
  QTemporaryDir logFolder;  // the answer handling logs; keep that out of the build tree
  if (!logFolder.isValid()) return 1;
  redirectDebugLog(logFolder.path());

  PushQuery query;
  std::printf("%-24s %14s %14s %14s %14s   [B/answer]\n", "answer", "Qt's parser", "Qt, read", "Parvel",
              "Parvel beyond");
  for (const AnswerKind& kind : kAnswerKinds) {
    const double parser = heapGrowthPerRound(rounds, [&kind] { QJsonDocument::fromJson(kind.body); });
    const double qt = heapGrowthPerRound(rounds, [&kind] { readAnswerWithQtAlone(kind.body); });
    const double parvel = heapGrowthPerRound(rounds, [&kind, &query] {
      PushQuery::queryPushMessageResult(0, 200, kind.body.constData(), &query);
    });
    std::printf("%-24s %14.1f %14.1f %14.1f %14.1f\n", kind.name, parser, qt, parvel, parvel - qt);
    if (std::isnan(qt) || std::isnan(parvel)) continue;  // the heap cannot be counted here
    verdict.target(formatted("%s: Parvel keeps %.1f B per answer beyond Qt's (at most %.0f)", kind.name,
                             parvel - qt, kToleranceBytes),
                   parvel - qt <= kToleranceBytes);
  }
  return verdict.finish();
}
