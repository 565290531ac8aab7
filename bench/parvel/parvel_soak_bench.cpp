// A long run of the real Parvel: it polls the local push service once a second (every answer
// sets "rate" 1) and forwards to Quillo.exe, while the service rotates through answers with
// messages, empty answers, malformed answers and answers that repeat member names, in phases
// of one kind each (and a mixed one). Samples Parvel's resident memory, open file descriptors
// and CPU time, and reports per phase how its anonymous memory (RssAnon: the heap and the
// threads' stacks, not the library files mapped in, whose pages the kernel may drop or bring
// back at any time) grows with the number of polls (a least-squares line) and what a poll costs
// in CPU time.
//
//   parvel_soak_bench [--minutes N] [--sample-seconds S] [--samples FILE] [--bound KIB] [--quick]
//
// N (default 20, fractions allowed) is the whole run; the first tenth of the polls (at least
// 30) warms up on the full mix and is left out of the figures. FILE receives every sample as
// CSV. Linux only (reads /proc). Everything lives in a private temporary world. --quick: half a
// minute, a few polls in each phase, nothing judged but that Parvel lives, is answered and
// delivers.
//
// Verdict (exit code 1, with a line naming the phase and the figure, on any failure):
// - anonymous memory: each phase after the warm-up grows by at most KIB (default 200) KiB per
//   1,000 polls beyond Qt's share. Every phase is judged: a phase of fewer than kMinJudgedPolls
//   polls fails the run as too short to judge (runs under about 16 minutes). Qt's share is
//   what its JSON classes are known to keep of the phase's answers, measured when the run
//   starts, in this process with the same Qt library: the heap that parsing each answer and
//   writing its message arrays back keeps (qt_json_floor.h; Qt 5.15 never frees the arrays and
//   objects of the earlier of repeated member names; see parvel_answer_leak_bench), averaged
//   over the phase's answers, times kResidentPerKeptByte. It is 0 for phases whose answers
//   repeat no member with an array or object value, and 0 everywhere with a parser that frees
//   what it drops;
// - descriptors do not grow: at the end of every phase after the warm-up (the fewest over its
//   last samples, so that a connection open for a moment does not count) there are no more than
//   after the first poll (the fewest over the rest of the warm-up);
// - Quillo's window got the batches the answers hold.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench_verdict.h"
#include "heap_usage.h"
#include "parvel_run.h"
#include "process_memory.h"
#include "qt_json_floor.h"
#include "test_files.h"

namespace {

// The default bound on a phase's growth beyond Qt's known share, in KiB per 1,000 polls. What
// the phases without that share grew by in 20-minute runs (bench/README.md): 18 to 141.
constexpr double kDefaultBoundKiB = 200;
// Shorter phases cannot be judged: the heap grows a page at a time, and over fewer polls a few
// pages make a slope far above the bound (up to +400 over 100 polls after warm-up). A run whose
// phases are shorter fails.
constexpr int kMinJudgedPolls = 150;
// On a busy machine polls may come a little slower than one a second (a poll's own time comes
// on top of its period): the phases are planned for this many seconds a poll, so that the last
// one, which runs to the end, still gets its share.
constexpr double kPlannedSecondsPerPoll = 1.05;
// Memory per byte that Qt's JSON classes keep: blocks kept for good among the short-lived
// ones of each poll leave free space beside them that later blocks do not fill, so the heap
// grows by more than the bytes kept. 20-minute runs (bench/README.md): the phase of repeated
// names grew by 653 to 808 KiB per 1,000 polls for 422 kept (1.5 to 1.9 times), against +10
// to +60 with the repeats taken out; the mix by 163 to 256 for 115. The bound's own 200 is
// room on top of this.
constexpr double kResidentPerKeptByte = 2;
// The last samples of a phase whose fewest descriptors count as the phase's end.
constexpr int kEndSamples = 5;

// One answer of the service and the batches it makes Parvel send to Quillo's window.
struct Answer {
  const char* kind;
  int status;
  QByteArray body;
  int batches;
};

const QVector<Answer>& answers() {
  static const QVector<Answer> table = {
      {"messages", 200,
       R"({"code":100,"message":"ok","data":{"rate":1,"systemMess":[{"id":101,"title":"Printer )"
       R"(driver update","content":"A new driver for your label printer is available.","url":)"
       R"("https://example.test/d/101"}],"activityMess":[],"memberMess":[{"id":7,"title":"Your )"
       R"(plan renews soon"},{"id":8,"title":"New templates"}],"dilatationMess":[]}})",
       2},
      {"messages", 200,
       R"({"code":100,"message":"新消息","data":{"rate":1,"systemMess":[{"id":1,"title":"标签打印机"}],)"
       R"("activityMess":[{"id":2,"title":"Sale","until":"2024-12-31"}],"memberMess":[{"id":3}],)"
       R"("dilatationMess":[{"id":4,"tags":["a","b"],"n":{"x":1}}]}})",
       4},
      {"empty", 200, R"({"code":100,"message":"ok","data":{"rate":1}})", 0},
      {"empty", 200,
       R"({"code":100,"message":"no messages","data":{"rate":1,"systemMess":[],"activityMess":[],)"
       R"("memberMess":[],"dilatationMess":[]}})",
       0},
      {"malformed", 200,
       R"({"code":100,"message":"ok","data":{"rate":1,"systemMess":[{"id":1,")", 0},
      {"malformed", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", 0},
      {"malformed", 200, R"({"code":401,"message":"token expired","data":null})", 0},
      {"malformed", 200, R"({"code":100,"message":"ok","data":[{"systemMess":[1]}]})", 0},
      {"malformed", 200, "", 0},
      // Earlier members of one name hold arrays and objects: the ones a parser may drop
      // without freeing.
      {"repeated names", 200,
       R"({"code":100,"message":"ok","data":{"rate":1,"systemMess":[{"id":1,"title":"old"}],)"
       R"("systemMess":[{"id":2,"title":"new"}],"memberMess":[{"id":3,"tags":["a"],)"
       R"("tags":["b","c"]}]}})",
       2},
      {"repeated names", 200,
       R"({"code":100,"message":"ok","data":{"rate":1,"activityMess":[{"id":5}]},"data":{"rate":1,)"
       R"("activityMess":[{"id":6,"title":"first"}],"activityMess":[{"id":6,"title":"last"}]}})",
       1},
      // Only plain values repeat; the last "rate" keeps the one-second period.
      {"repeated names", 200,
       R"({"code":100,"code":100,"message":"a","message":"b","data":{"rate":5,"rate":1}})", 0},
      {"malformed, repeated names", 200,
       R"({"code":100,"message":"ok","data":{"rate":1,"systemMess":[{"id":1}],)"
       R"("systemMess":[{"id":2}]},)"
       R"("memberMess":[{"id":)",
       0},
  };
  return table;
}

struct Phase {
  QString name;
  QVector<int> answers;  // indices into answers()
  int polls = 0;         // the last phase runs to the end
  int firstPoll = 0;     // 1-based number of its first poll
};

QVector<int> answersOfKinds(const QStringList& kinds) {
  QVector<int> indices;
  for (int i = 0; i < answers().size(); ++i)
    if (kinds.isEmpty() || kinds.contains(answers()[i].kind)) indices << i;
  return indices;
}

// The bytes of heap that Qt's JSON classes keep for good per answer `body` on their own
// (qt_json_floor.h), measured in this process (exact, not rounded to pages); 0 where the heap
// cannot be counted.
double qtKeepsOf(const QByteArray& body) {
  const double perAnswer = heapGrowthPerRound(2000, [&body] { readAnswerWithQtAlone(body); }, 50);
  return std::isnan(perAnswer) ? 0.0 : std::max(0.0, perAnswer);
}

// The phases of a run of `expectedPolls` polls; a quick run gets a few polls in each.
QVector<Phase> planPhases(int expectedPolls, bool quick) {
  const int warmUp = std::max(quick ? 4 : 30, expectedPolls / 10);
  const int each = std::max(quick ? 3 : 5, (expectedPolls - warmUp) / 5);
  // Well-formed answers come first and last: the process itself may still settle early on
  // (its transfer thread's heap, TLS state), which the closing phase no longer sees.
  QVector<Phase> phases = {
      {"warm-up", answersOfKinds({}), warmUp},
      {"well-formed", answersOfKinds({"messages", "empty"}), each},
      {"malformed", answersOfKinds({"malformed"}), each},
      {"repeated names", answersOfKinds({"repeated names"}), each},
      {"mixed", answersOfKinds({}), each},
      {"well-formed again", answersOfKinds({"messages", "empty"}), 0},
  };
  int first = 1;
  for (Phase& phase : phases) {
    phase.firstPoll = first;
    first += phase.polls;
  }
  return phases;
}

QByteArray scriptOf(const QVector<Phase>& phases) {
  QJsonArray list;
  for (const Phase& phase : phases) {
    QJsonArray entries;
    for (int index : phase.answers)
      entries.append(QJsonObject{{"status", answers()[index].status},
                                 {"body", QString::fromUtf8(answers()[index].body)}});
    QJsonObject object{{"name", phase.name}, {"answers", entries}};
    if (phase.polls > 0) object.insert("polls", phase.polls);
    list.append(object);
  }
  return QJsonDocument(QJsonObject{{"phases", list}}).toJson(QJsonDocument::Compact);
}

struct Sample {
  double seconds = 0;
  int polls = 0;  // requests the service had answered (or was answering)
  long rssKiB = -1;
  long anonKiB = -1;  // anonymous resident memory: the heap, without mapped files
  int fds = -1;
  double cpuSeconds = -1;
};

int countLines(const QString& path) { return int(testfiles::readFile(path).count('\n')); }

Sample takeSample(qint64 pid, double seconds, const QString& requestsFile) {
  Sample result;
  result.seconds = seconds;
  result.polls = countLines(requestsFile);
  result.rssKiB = procStatusKiB(pid, "VmRSS");
  result.anonKiB = procStatusKiB(pid, "RssAnon");
  result.fds = openHandleCount(pid);
  result.cpuSeconds = procCpuSeconds(pid);
  return result;
}

// Least-squares slope of y over x; 0 with fewer than two distinct x.
double slope(const QVector<double>& x, const QVector<double>& y) {
  const int n = x.size();
  if (n < 2) return 0;
  double mx = 0, my = 0;
  for (int i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0;
  for (int i = 0; i < n; ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  return sxx > 0 ? sxy / sxx : 0;
}

struct Figures {
  int samples = 0;
  int polls = 0;
  long anonFirst = 0, anonLast = 0;
  double anonBytesPerPoll = 0;  // from the fitted line; what the verdict judges
  double rssBytesPerPoll = 0;
  // The line through the later half alone: memory that goes on growing, as a leak does, rather
  // than the allocator settling after a change of answers.
  double laterAnonBytesPerPoll = 0;
  double cpuMsPerPoll = 0;
};

// Samples taken while the service was in polls (from, to]: the first poll of the stretch is
// already answered in every one of them.
Figures figuresOf(const QVector<Sample>& samples, int from, int to) {
  Figures figures;
  QVector<double> polls, rss, anon;
  const Sample* first = nullptr;
  const Sample* last = nullptr;
  for (const Sample& sample : samples) {
    if (sample.polls <= from || (to > 0 && sample.polls > to)) continue;
    if (!first) first = &sample;
    last = &sample;
    polls << sample.polls;
    rss << sample.rssKiB * 1024.0;
    anon << sample.anonKiB * 1024.0;
  }
  figures.samples = polls.size();
  if (!first) return figures;
  figures.polls = last->polls - first->polls;
  figures.anonFirst = first->anonKiB;
  figures.anonLast = last->anonKiB;
  figures.rssBytesPerPoll = slope(polls, rss);
  figures.anonBytesPerPoll = slope(polls, anon);
  const double middle = (first->polls + last->polls) / 2.0;
  QVector<double> laterPolls, laterAnon;
  for (int i = 0; i < polls.size(); ++i) {
    if (polls[i] < middle) continue;
    laterPolls << polls[i];
    laterAnon << anon[i];
  }
  figures.laterAnonBytesPerPoll = slope(laterPolls, laterAnon);
  if (figures.polls > 0)
    figures.cpuMsPerPoll = 1000.0 * (last->cpuSeconds - first->cpuSeconds) / figures.polls;
  return figures;
}

bool enoughSamples(const Figures& figures) { return figures.samples >= 2 && figures.polls > 0; }

// Growth in KiB per 1,000 polls from bytes per poll.
double kibPerThousand(double bytesPerPoll) { return bytesPerPoll * 1000.0 / 1024.0; }

// One line of the table; `verdict` is appended (the phase's bound and what came of it).
void printFigures(const char* what, const Figures& figures, const QString& verdict = {}) {
  if (!enoughSamples(figures)) {
    std::printf("%-17s too few samples\n", what);
    return;
  }
  std::printf("%-17s %6d %8ld %8ld %+12.1f %+9.1f %+12.1f %+12.1f %10.2f  %s\n", what,
              figures.polls, figures.anonFirst, figures.anonLast,
              kibPerThousand(figures.anonBytesPerPoll), figures.anonBytesPerPoll,
              kibPerThousand(figures.rssBytesPerPoll), figures.laterAnonBytesPerPoll,
              figures.cpuMsPerPoll, qPrintable(verdict));
}

void usage() {
  std::fprintf(stderr,
               "usage: parvel_soak_bench [--minutes N] [--sample-seconds S] [--samples FILE] "
               "[--bound KIB] [--quick]\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  double minutes = 20;
  double sampleSeconds = 2;
  QString samplesFile;
  double boundKiB = kDefaultBoundKiB;
  const QStringList arguments = app.arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    bool ok = i + 1 < arguments.size();
    if (arguments[i] == "--minutes" && ok) {
      minutes = arguments[++i].toDouble(&ok);
      ok = ok && minutes >= 1;
    } else if (arguments[i] == "--sample-seconds" && ok) {
      sampleSeconds = arguments[++i].toDouble(&ok);
      ok = ok && sampleSeconds >= 0.5;
    } else if (arguments[i] == "--samples" && ok) {
      samplesFile = arguments[++i];
    } else if (arguments[i] == "--bound" && ok) {
      boundKiB = arguments[++i].toDouble(&ok);
      ok = ok && boundKiB >= 0;
    } else if (arguments[i] == "--quick") {
      ok = true;
    } else {
      ok = false;
    }
    if (!ok) {
      usage();
      return 2;
    }
  }

  Verdict verdict(hasQuickFlag(argc, argv));
  if (verdict.quick()) {
    minutes = 0.5;
    sampleSeconds = 0.5;
  }
  // The first poll comes 10 s after start, then one a second.
  const int runMs = int(minutes * 60000);
  const int expectedPolls = std::max(1, int((runMs / 1000 - 10) / kPlannedSecondsPerPoll));
  const QVector<Phase> phases = planPhases(expectedPolls, verdict.quick());

  // Qt's known share of each phase's growth: what its JSON classes keep of each answer,
  // averaged over the phase's answers (the service gives them in turn), in bytes per poll.
  // Measured before anything else runs in this process.
  QVector<double> qtKeeps;
  for (const Answer& answer : answers()) qtKeeps << qtKeepsOf(answer.body);
  QVector<double> qtShare;
  for (const Phase& phase : phases) {
    double sum = 0;
    for (int index : phase.answers) sum += qtKeeps[index];
    qtShare << (phase.answers.isEmpty() ? 0.0 : sum / phase.answers.size());
  }

  ParvelRun run;
  LocalService::Options options;
  options.script = scriptOf(phases);
  if (!run.prepare(options, "Quillo Soak") || !run.startParvel()) return 1;
  const QString requestsFile = run.service().stateDir() + "/requests.jsonl";
  QProcess& parvel = run.parvel();
  const qint64 pid = parvel.processId();

  std::printf("Parvel soak: %.1f min, a poll a second (about %d polls), phases:", minutes,
              expectedPolls);
  for (const Phase& phase : phases)
    std::printf(" %s from poll %d%s", qPrintable(phase.name), phase.firstPoll,
                &phase == &phases.last() ? "\n" : ";");
  std::printf("Qt's JSON classes keep per answer [B], in the order of the table of answers:");
  for (double keeps : qtKeeps) std::printf(" %.0f", keeps);
  std::printf("\nbound on each phase's growth of anonymous memory: %.0f KiB per 1,000 polls "
              "beyond Qt's share (%.0f times what they keep of the phase's answers), for "
              "every phase after warm-up, each of which needs %d polls or more to be judged\n",
              boundKiB, kResidentPerKeptByte, kMinJudgedPolls);
  if (!verdict.quick() && phases[1].polls < kMinJudgedPolls)
    std::printf("this run is too short to judge its phases and will fail: run 16 minutes or more\n");
  std::printf("%7s %6s %-17s %9s %9s %4s %8s\n", "t [s]", "polls", "phase", "RSS [KiB]",
              "anon", "fds", "CPU [s]");
  auto phaseAt = [&phases](int polls) {
    const Phase* current = &phases.first();
    for (const Phase& phase : phases)
      if (polls >= phase.firstPoll) current = &phase;
    return current->name;
  };

  QVector<Sample> samples;
  QElapsedTimer clock;
  clock.start();
  int printed = -1;
  for (qint64 next = 0; next <= runMs; next += qint64(sampleSeconds * 1000)) {
    while (clock.elapsed() < next) {
      QCoreApplication::processEvents();
      QThread::msleep(20);
    }
    if (parvel.state() == QProcess::NotRunning) {
      verdict.broken(formatted("Parvel ended after %.0f s (exit code %d)", clock.elapsed() / 1000.0,
                               parvel.exitCode()));
      return verdict.finish();
    }
    samples << takeSample(pid, clock.elapsed() / 1000.0, requestsFile);
    const Sample& sample = samples.last();
    // Print about every 30 s; the CSV gets them all.
    if (int(sample.seconds / 30) != printed) {
      printed = int(sample.seconds / 30);
      std::printf("%7.0f %6d %-17s %9ld %9ld %4d %8.2f\n", sample.seconds, sample.polls,
                  qPrintable(phaseAt(sample.polls)), sample.rssKiB, sample.anonKiB, sample.fds,
                  sample.cpuSeconds);
      std::fflush(stdout);
    }
  }
  const double elapsed = clock.elapsed() / 1000.0;

  // Parvel polls on for up to 3 s after Quillo has gone; those answers' batches have nowhere to go.
  const int requestsBeforeStop = countLines(requestsFile);
  run.stopQuillo(verdict);

  if (!samplesFile.isEmpty()) {
    QFile csv(samplesFile);
    if (csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      csv.write("seconds,polls,phase,rss_kib,anon_kib,fds,cpu_seconds\n");
      for (const Sample& sample : samples)
        csv.write(QString("%1,%2,%3,%4,%5,%6,%7\n")
                      .arg(sample.seconds, 0, 'f', 1)
                      .arg(sample.polls)
                      .arg(phaseAt(sample.polls))
                      .arg(sample.rssKiB)
                      .arg(sample.anonKiB)
                      .arg(sample.fds)
                      .arg(sample.cpuSeconds, 0, 'f', 2)
                      .toUtf8());
    }
  }

  // What Quillo's window should have got: the batches of every answer that went out before it
  // was stopped (the service records a request before it answers, so the last of them may still
  // have been on its way), and at most those of the answers after that as well.
  const QList<QJsonObject> requests = run.service().requests();
  int expectedBatches = 0;
  int batchesAfterStop = 0;
  for (int i = 0; i < requests.size(); ++i) {
    const QString name = requests[i].value("phase").toString();
    for (const Phase& phase : phases) {
      if (phase.name != name) continue;
      const int answer = phase.answers.value(requests[i].value("answer").toInt());
      (i < requestsBeforeStop ? expectedBatches : batchesAfterStop) += answers()[answer].batches;
    }
  }
  const int delivered = run.quilloRecordCount();
  qint64 logBytes = 0;
  for (const QFileInfo& file : QDir(run.appDir()).entryInfoList({"ctdebug.log*"}, QDir::Files))
    logBytes += file.size();

  const int polls = requests.size();
  // Parvel is up (its modules loaded, the first poll not yet sent) a few seconds after start.
  const Sample* settled = &samples.first();
  const Sample* firstAnswered = nullptr;
  for (const Sample& sample : samples) {
    if (sample.seconds < 5 || sample.polls > 0) continue;
    settled = &sample;
    break;
  }
  for (const Sample& sample : samples)
    if (sample.polls >= 2 && !firstAnswered) firstAnswered = &sample;
  int fdMax = 0;
  for (const Sample& sample : samples) fdMax = std::max(fdMax, sample.fds);

  std::printf("\n%d polls in %.0f s (one every %.3f s after the first), %d of %d batches "
              "delivered (and %d of answers after Quillo was stopped), debug log %.1f KiB\n",
              polls, elapsed, polls > 1 ? (elapsed - 10) / (polls - 1) : 0.0, delivered,
              expectedBatches, batchesAfterStop, logBytes / 1024.0);
  std::printf("file descriptors: %d at start (before the first poll), %d after the first poll, "
              "%d at the end, at most %d\n",
              settled->fds, firstAnswered ? firstAnswered->fds : -1, samples.last().fds,
              fdMax);
  const Phase& warmUp = phases.first();
  const Figures afterWarmUp = figuresOf(samples, warmUp.firstPoll + warmUp.polls - 1, 0);
  std::printf("anonymous memory after warm-up (poll %d): %ld KiB; at the end: %ld KiB\n\n",
              warmUp.firstPoll + warmUp.polls - 1, afterWarmUp.anonFirst, afterWarmUp.anonLast);
  std::printf("%-17s %6s %8s %8s %12s %9s %12s %12s %10s  %s\n", "stretch", "polls",
              "anon from", "to", "KiB/1000 p.", "B/poll", "RSS KiB/1000", "later B/poll",
              "CPU ms/p.", "bound [KiB/1000 p.]: ours + Qt's share");
  // Descriptors after the first poll: the fewest over the rest of the warm-up.
  int fdsAfterFirst = -1;
  for (const Sample& sample : samples)
    if (sample.polls >= 2 && sample.polls < warmUp.firstPoll + warmUp.polls && sample.fds >= 0)
      fdsAfterFirst = fdsAfterFirst < 0 ? sample.fds : std::min(fdsAfterFirst, sample.fds);
  QStringList fdsAtEnds;
  for (int i = 1; i < phases.size(); ++i) {
    const Phase& phase = phases[i];
    const int last = i + 1 < phases.size() ? phase.firstPoll + phase.polls - 1 : 0;
    const Figures figures = figuresOf(samples, phase.firstPoll, last);
    const double growth = kibPerThousand(figures.anonBytesPerPoll);
    const double share = kResidentPerKeptByte * kibPerThousand(qtShare[i]);
    const double bound = boundKiB + share;
    QString note = QString("%1 + %2 = %3").arg(boundKiB, 0, 'f', 0).arg(share, 0, 'f', 1)
                       .arg(bound, 0, 'f', 1);
    if (!enoughSamples(figures) || figures.polls < kMinJudgedPolls) {
      note += ", too few polls to judge";
      if (!verdict.quick())
        verdict.broken(formatted("phase \"%s\": %d polls, too few to judge (%d needed: run longer)",
                                 qPrintable(phase.name), figures.polls, kMinJudgedPolls));
    } else {
      verdict.target(formatted("phase \"%s\": anonymous memory grew by %.1f KiB per 1,000 polls "
                               "(at most %.0f + Qt's share %.1f = %.1f)",
                               qPrintable(phase.name), growth, boundKiB, share, bound),
                     growth <= bound);
    }
    printFigures(qPrintable(phase.name), figures, note);

    // Descriptors at the phase's end: the fewest over its last samples.
    QVector<int> counts;
    for (const Sample& sample : samples)
      if (sample.polls > phase.firstPoll && (last == 0 || sample.polls <= last) && sample.fds >= 0)
        counts << sample.fds;
    counts = counts.mid(std::max(0, int(counts.size()) - kEndSamples));
    if (counts.isEmpty() || fdsAfterFirst < 0) {
      // A quick run's phases last seconds: on a busy machine one may pass between two samples.
      if (!verdict.quick())
        verdict.broken(formatted("phase \"%s\": descriptors could not be counted", qPrintable(phase.name)));
      continue;
    }
    const int atEnd = *std::min_element(counts.begin(), counts.end());
    fdsAtEnds << QString("%1 %2").arg(phase.name).arg(atEnd);
    verdict.target(formatted("phase \"%s\": %d descriptors open at its end (at most %d, as after the "
                             "first poll)",
                             qPrintable(phase.name), atEnd, fdsAfterFirst),
                   atEnd <= fdsAfterFirst);
  }
  printFigures("all after warm-up", afterWarmUp);
  std::printf("(growth: the slope of a least-squares line through the samples against the poll "
              "count; each phase leaves out the samples before its first answer; \"later\": the "
              "line through its later half alone)\n");
  std::printf("descriptors after the first poll: %d; at the end of each phase: %s\n",
              fdsAfterFirst, qPrintable(fdsAtEnds.join(", ")));

  // At most one answer (4 batches) on its way when Quillo was stopped.
  if (delivered + 4 < expectedBatches || delivered > expectedBatches + batchesAfterStop)
    verdict.broken(formatted("%d of %d batches delivered", delivered, expectedBatches));
  if (polls == 0) verdict.broken("Parvel never polled");
  return verdict.finish();
}
