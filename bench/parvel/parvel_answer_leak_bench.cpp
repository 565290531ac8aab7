// Heap left allocated by parsing push answers, per answer and kind of answer: Qt's
// QJsonDocument::fromJson on its own beside Parvel's whole answer handling
// (PushQuery::queryPushMessageResult). A quick check, in seconds, of what the soak benchmark
// shows over minutes: which answers leak inside Qt's parser, and that Parvel's handling of
// them does not.
//
//   parvel_answer_leak_bench [rounds per kind, default 20000]
//
// Counts the bytes malloc has handed out and not had back (glibc's mallinfo2), so the
// figures are exact, not rounded to pages.
#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

#include "parvel_test_kit.h"
#include "push_query.h"

namespace {

struct Kind {
  const char* name;
  QByteArray body;
};

const Kind kKinds[] = {
    {"well-formed",
     R"({"code":100,"message":"ok","data":{"rate":1,"systemMess":[{"id":1,"title":"Hi"}],)"
     R"("memberMess":[{"id":2},{"id":3,"n":[1,2]}]}})"},
    {"repeated plain values",
     R"({"code":100,"code":100,"message":"a","message":"b","data":{"rate":5,"rate":1}})"},
    {"repeated arrays",
     R"({"code":100,"message":"ok","data":{"rate":1,"systemMess":[{"id":1,"title":"old"}],)"
     R"("systemMess":[{"id":2,"title":"new"}]}})"},
    {"repeated objects",
     R"({"code":100,"message":"ok","data":{"rate":1,"activityMess":[{"id":5}]},"data":{"rate":1,)"
     R"("activityMess":[{"id":6}]}})"},
    {"cut short, repeats",
     R"({"code":100,"data":{"systemMess":[{"id":1}],"systemMess":[{"id":2}]},"memberMess":[)"},
    {"invalid, with repeats",
     R"({"code":100,"data":{"systemMess":[{"id":1}],"systemMess":[{"id":2}]},"memberMess":[tru],)"
     R"("memberMess":[1]})"},
    {"invalid repeat",
     R"({"code":100,"data":{"systemMess":[{"id":tru}],"systemMess":[{"id":2}]}})"},
};

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

template <typename Parse>
double leakedPerAnswer(int rounds, Parse parse) {
  for (int i = 0; i < 100; ++i) parse();  // caches, the log file's first open
  const size_t before = heapInUse();
  for (int i = 0; i < rounds; ++i) parse();
  return (double(heapInUse()) - double(before)) / rounds;
}

}  // namespace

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
  for (const Kind& kind : kKinds) {
    const double qt = leakedPerAnswer(rounds, [&kind] { QJsonDocument::fromJson(kind.body); });
    const double parvel = leakedPerAnswer(rounds, [&kind, &query] {
      PushQuery::queryPushMessageResult(0, 200, kind.body.constData(), &query);
    });
    std::printf("%-24s %22.1f %22.1f\n", kind.name, qt, parvel);
  }
  return 0;
}
