// Kinds of answer of the push-message service, for what must hold whatever the answer: well
// formed, repeating member names (plain values, arrays, objects), cut short or invalid with
// repeats. Shared by the heap test of the answer handling and its benchmark.
#pragma once

#include <QByteArray>

struct AnswerKind {
  const char* name;
  QByteArray body;
};

inline const AnswerKind kAnswerKinds[] = {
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
