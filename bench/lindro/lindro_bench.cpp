// Measures Lindro per image beside zbar's own scanner (zbarimg -Senable) and beside the floor
// program, which loads the same libraries and does nothing. Reports the median wall time and the
// median peak resident memory (from wait4) of each, over the committed fixtures and over larger
// images generated into a temporary folder (the largest about 8000 x 8000 pixels by default).
//
//   lindro_bench [--runs N] [--big-runs N] [--big-size PIXELS] [--keep] [--quick]
//
// For the large images it also times the two steps of Lindro's work, reading the image (Lindro's
// own readGreyscale) and scanning it (Lindro's own SymbolScanner), inside this process, to show
// where the time beyond start-up goes. This process reads every image through Lindro's reader,
// never through cv::imread directly, so that what Lindro refuses unread (a file with the DICOM
// signature, an image over its pixel limit) is refused here too: the decoders behind cv::imread
// may end the whole process on such a file, and with standard error muted nothing would say why.
//
// Fails (exit 1) when a Lindro run ends otherwise than Lindro's reader predicts (0 for an image it
// reads, -1 for one it refuses; never a signal), when the floor program fails, or when Lindro
// finds another number of symbols in a generated image than the scan in this process (or none).
// In a full run, also when Lindro misses its targets: the median of its time over the fixtures
// within 5 % of the floor's, and on the generated images of 4000 x 4000 pixels and more its
// peak memory within the floor's plus kExtraBytesPerPixel per pixel. --quick: one run of each,
// on the fixtures and one generated image of 1000 x 1000, targets not judged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "bench_verdict.h"
#include "pixel_limit.h"
#include "quiet_stderr.h"
#include "read_image.h"
#include "scan_image.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lindro's peak memory beyond the floor's, per pixel of a large image: the image itself, read
// as one byte per pixel, and the binarised copy of it, one byte per pixel again, that zbar's QR
// reader makes while it scans, with room for the decoder's rows and zbar's smaller tables.
// Measured on Debian 12: 2.34 on 4000 x 4000 pixels, 2.09 on 8000 x 8000 (bench/README.md).
constexpr double kExtraBytesPerPixel = 2.5;
// Lindro's time over the fixtures, as a share of the floor's (the median of the fixtures' ratios):
// on images this small, what Lindro does beyond loading its libraries is a few milliseconds.
constexpr double kFixtureTimeRatio = 1.05;
// The generated images from which the memory target is judged: below that, the libraries'
// own buffers outweigh the image.
constexpr int kMemoryJudgedFromSize = 4000;
// Lindro's exit code for an image it cannot read (-1, as the exit status gives it).
constexpr int kUnreadableExit = 255;

struct Sample {
  double ms = 0;
  long maxRssKb = 0;
  int status = 0;  // the exit code, or minus the signal that ended the program
};

struct Program {
  const char* label;
  std::vector<std::string> argv;  // the image path is appended
};

// Runs the program once and returns its wall time and peak memory. Its standard output goes to
// `output` when given, else it is thrown away like its standard error.
Sample runOnce(const std::vector<std::string>& argv, const char* output = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Sample sample;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    const int out = output ? open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600) : null;
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  struct rusage usage {};
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  sample.maxRssKb = usage.ru_maxrss;
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return sample;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Measurement {
  double ms = 0;
  long maxRssKb = 0;
  std::vector<int> statuses;  // of every run, in turn
};

// Runs every program `runs` times on the image, taking turns so that drifting machine load falls
// on all of them alike, and gives each one's medians.
std::vector<Measurement> measure(const std::vector<Program>& programs, const std::string& image, int runs) {
  std::vector<std::vector<double>> times(programs.size());
  std::vector<std::vector<long>> rss(programs.size());
  std::vector<Measurement> result(programs.size());
  for (int r = 0; r < runs; ++r) {
    for (size_t p = 0; p < programs.size(); ++p) {
      std::vector<std::string> argv = programs[p].argv;
      argv.push_back(image);
      const Sample s = runOnce(argv);
      times[p].push_back(s.ms);
      rss[p].push_back(s.maxRssKb);
      result[p].statuses.push_back(s.status);
    }
  }
  for (size_t p = 0; p < programs.size(); ++p) {
    result[p].ms = median(times[p]);
    result[p].maxRssKb = median(rss[p]);
  }
  return result;
}

// Nearest-neighbour enlargement by a whole factor, pasted into `canvas` at (x, y).
void pasteScaled(const cv::Mat& code, int factor, cv::Mat& canvas, int x, int y) {
  for (int row = 0; row < code.rows * factor && y + row < canvas.rows; ++row) {
    const uchar* source = code.ptr<uchar>(row / factor);
    uchar* target = canvas.ptr<uchar>(y + row);
    for (int col = 0; col < code.cols * factor && x + col < canvas.cols; ++col) {
      target[x + col] = source[col / factor];
    }
  }
}

// A white square of `size` pixels with a QR code and a Code 128 symbol on it, both enlarged to
// suit the size, and a faint pattern in the background so that the file is not trivial to decode.
std::string makeImage(const std::string& folder, int size, const cv::Mat& qr, const cv::Mat& linear) {
  cv::Mat canvas(size, size, CV_8UC1);
  for (int row = 0; row < size; ++row) {
    uchar* line = canvas.ptr<uchar>(row);
    for (int col = 0; col < size; ++col) line[col] = static_cast<uchar>(235 + ((row * 7 + col * 13) % 21));
  }
  pasteScaled(qr, std::max(1, size / 250), canvas, size / 20, size / 20);
  pasteScaled(linear, std::max(1, size / 1000), canvas, size / 20, size * 6 / 10);
  const std::string path = folder + "/generated-" + std::to_string(size) + ".png";
  if (!cv::imwrite(path, canvas)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
  return path;
}

// Times Lindro's two steps in this process: reading the image and scanning it.
void timeLibraryCalls(const std::string& path, double* readMs, double* scanMs, int* symbols) {
  const Clock::time_point start = Clock::now();
  cv::Mat image = readGreyscale(path.c_str());
  const Clock::time_point read = Clock::now();
  *readMs = std::chrono::duration<double, std::milli>(read - start).count();
  *scanMs = 0;
  *symbols = 0;
  if (image.empty()) return;
  SymbolScanner scanner;
  const Clock::time_point scanStart = Clock::now();
  *symbols = static_cast<int>(scanner.scan(image).size());
  const Clock::time_point scanned = Clock::now();
  *scanMs = std::chrono::duration<double, std::milli>(scanned - scanStart).count();
}

// How many symbols a program reported: Lindro writes one "name" key per symbol, zbarimg -q one
// line per symbol.
int countSymbols(const std::vector<std::string>& argv, const std::string& image, const std::string& scratch,
                 bool lindroFormat, int* status = nullptr) {
  std::vector<std::string> args = argv;
  args.push_back(image);
  const Sample sample = runOnce(args, scratch.c_str());
  if (status) *status = sample.status;
  FILE* file = std::fopen(scratch.c_str(), "rb");
  if (!file) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  unlink(scratch.c_str());
  const std::string marker = lindroFormat ? "\"name\":" : "\n";
  int count = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

std::vector<std::string> fixtureFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(LINDRO_FIXTURES_DIR);
  if (!dir) return files;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "make-fixtures.sh") continue;
    files.push_back(std::string(LINDRO_FIXTURES_DIR) + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Records as broken every run of `program` on `image` that did not end with `expected`.
void expectStatus(Verdict& verdict, const char* program, const std::string& image, const Measurement& m,
                  int expected) {
  for (int status : m.statuses) {
    if (status == expected) continue;
    verdict.broken(formatted("%s on %s ended with %s %d, expected exit code %d", program, baseName(image).c_str(),
                             status < 0 ? "signal" : "exit code", status < 0 ? -status : status,
                             expected));
    return;
  }
}

void printHeader() {
  std::printf("%-22s %9s | %9s %9s %9s | %6s %6s | %9s %9s %9s | %7s\n", "image", "pixels", "Lindro ms",
              "floor ms", "zbarimg", "L/flr", "L/zbi", "Lindro KB", "floor KB", "zbarimg", "extra/px");
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // show each row as soon as it is measured
  int runs = 7;
  int bigRuns = 3;
  int bigSize = 8000;
  bool keep = false;
  const bool quick = hasQuickFlag(argc, argv);
  if (quick) runs = bigRuns = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--big-runs" && i + 1 < argc) {
      bigRuns = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--big-size" && i + 1 < argc) {
      bigSize = std::max(1000, std::atoi(argv[++i]));
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg != "--quick") {
      std::fprintf(stderr, "usage: %s [--runs N] [--big-runs N] [--big-size PIXELS] [--keep] [--quick]\n",
                   argv[0]);
      return 2;
    }
  }
  Verdict verdict(quick);

  const std::vector<Program> programs = {
      {"Lindro", {LINDRO_PROGRAM}},
      {"floor", {LINDRO_FLOOR_PROGRAM}},
      {"zbarimg", {"zbarimg", "--nodbus", "-q", "-Senable"}},
  };

  std::string tmpRoot = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string folderTemplate = tmpRoot + "/lindro-bench-XXXXXX";
  if (!mkdtemp(folderTemplate.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string folder = folderTemplate;

  // The generated images are made before Lindro's pixel limit holds in this process, so that a
  // --big-size over it still makes an image, which Lindro then refuses.
  const cv::Mat qr = readGreyscale(LINDRO_FIXTURES_DIR "/qrcode.png");
  const cv::Mat linear = readGreyscale(LINDRO_FIXTURES_DIR "/code128.png");
  if (qr.empty() || linear.empty()) {
    std::fprintf(stderr, "fixtures qrcode.png and code128.png are needed\n");
    return 2;
  }
  std::vector<int> sizes = {1000};
  if (!quick) {
    sizes.push_back(2000);
    sizes.push_back(4000);
    if (bigSize > 4000) sizes.push_back(bigSize);
  }
  std::vector<std::string> generated;
  for (int size : sizes) generated.push_back(makeImage(folder, size, qr, linear));

  // From here on this process reads as Lindro does, its pixel limit and its silence included.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitImagePixels();

  // The first image read of a process sets up OpenCV's codec registry (on Debian that includes
  // registering every GDAL driver), whatever the file; Lindro pays this once per run.
  double firstReadMs = 0;
  {
    QuietStandardError quiet;
    const Clock::time_point start = Clock::now();
    const cv::Mat none = readGreyscale((folder + "/no-such-image.png").c_str());
    firstReadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  // Start-up alone: Lindro without an argument stops before reading anything.
  {
    std::vector<double> lindroMs, floorMs;
    std::vector<long> lindroKb, floorKb;
    for (int r = 0; r < 3 * runs; ++r) {
      const Sample l = runOnce({LINDRO_PROGRAM});
      const Sample f = runOnce({LINDRO_FLOOR_PROGRAM});
      if (l.status != 1) verdict.broken(formatted("Lindro without an argument ended with %d, not 1", l.status));
      if (f.status != 0) verdict.broken(formatted("the floor program ended with %d", f.status));
      lindroMs.push_back(l.ms);
      floorMs.push_back(f.ms);
      lindroKb.push_back(l.maxRssKb);
      floorKb.push_back(f.maxRssKb);
    }
    std::printf("start-up only (Lindro without argument, %d runs): Lindro %.1f ms %ld KB, floor %.1f ms %ld KB,"
                " ratio %.3f\n",
                3 * runs, median(lindroMs), median(lindroKb), median(floorMs), median(floorKb),
                median(lindroMs) / median(floorMs));
    std::printf("first image read in a process (codec registry set-up, timed in this process): %.1f ms\n\n",
                firstReadMs);
  }

  std::printf("Medians of %d runs per fixture, %d per generated image. extra/px = (Lindro KB - floor KB)"
              " x 1024 / pixels; pixels 0: Lindro refuses the file.\n\n",
              runs, bigRuns);
  printHeader();

  std::vector<double> floorRatios;
  std::vector<double> zbarimgRatios;
  for (const std::string& path : fixtureFiles()) {
    double pixels = 0;  // 0 for the files that Lindro does not read
    {
      QuietStandardError quiet;
      pixels = static_cast<double>(readGreyscale(path.c_str()).total());
    }
    const std::vector<Measurement> m = measure(programs, path, runs);
    expectStatus(verdict, "Lindro", path, m[0], pixels > 0 ? 0 : kUnreadableExit);
    expectStatus(verdict, "the floor program", path, m[1], 0);
    floorRatios.push_back(m[0].ms / m[1].ms);
    zbarimgRatios.push_back(m[0].ms / m[2].ms);
    std::printf("%-22s %9.0f | %9.1f %9.1f %9.1f | %6.3f %6.3f | %9ld %9ld %9ld | %7s\n", baseName(path).c_str(),
                pixels, m[0].ms, m[1].ms, m[2].ms, m[0].ms / m[1].ms, m[0].ms / m[2].ms, m[0].maxRssKb,
                m[1].maxRssKb, m[2].maxRssKb,
                pixels > 0 ? std::to_string((m[0].maxRssKb - m[1].maxRssKb) * 1024.0 / pixels).substr(0, 7).c_str()
                           : "-");
  }
  if (floorRatios.empty()) {
    verdict.broken("no fixture found in " LINDRO_FIXTURES_DIR);
  } else {
    std::printf("\nfixtures: Lindro/floor time median %.3f, worst %.3f; Lindro/zbarimg time median %.3f\n\n",
                median(floorRatios), *std::max_element(floorRatios.begin(), floorRatios.end()),
                median(zbarimgRatios));
    verdict.target(formatted("Lindro's time over the fixtures, median of Lindro/floor %.3f (at most %.2f)",
                             median(floorRatios), kFixtureTimeRatio),
                   median(floorRatios) <= kFixtureTimeRatio);
  }

  printHeader();
  std::vector<double> readMs(sizes.size()), scanMs(sizes.size());
  std::vector<int> found(sizes.size()), lindroFound(sizes.size()), zbarimgFound(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const double pixels = static_cast<double>(sizes[i]) * sizes[i];
    const bool readable = pixels <= static_cast<double>(kMaxImagePixels);
    const std::vector<Measurement> m = measure(programs, generated[i], bigRuns);
    expectStatus(verdict, "Lindro", generated[i], m[0], readable ? 0 : kUnreadableExit);
    expectStatus(verdict, "the floor program", generated[i], m[1], 0);
    timeLibraryCalls(generated[i], &readMs[i], &scanMs[i], &found[i]);
    int status = 0;
    lindroFound[i] = countSymbols(programs[0].argv, generated[i], folder + "/output", true, &status);
    zbarimgFound[i] = countSymbols(programs[2].argv, generated[i], folder + "/output", false);
    const double extraPerPixel = (m[0].maxRssKb - m[1].maxRssKb) * 1024.0 / pixels;
    std::printf("%-22s %9.0f | %9.1f %9.1f %9.1f | %6.3f %6.3f | %9ld %9ld %9ld | %7.3f\n",
                baseName(generated[i]).c_str(), pixels, m[0].ms, m[1].ms, m[2].ms, m[0].ms / m[1].ms,
                m[0].ms / m[2].ms, m[0].maxRssKb, m[1].maxRssKb, m[2].maxRssKb, extraPerPixel);
    if (readable && (found[i] == 0 || lindroFound[i] != found[i]))
      verdict.broken(formatted("%s: Lindro found %d symbols, the scan in this process %d (exit code %d)",
                               baseName(generated[i]).c_str(), lindroFound[i], found[i], status));
    if (readable && sizes[i] >= kMemoryJudgedFromSize)
      verdict.target(formatted("%s: Lindro's peak memory beyond the floor's %.3f bytes per pixel (at most %.1f)",
                               baseName(generated[i]).c_str(), extraPerPixel, kExtraBytesPerPixel),
                     extraPerPixel <= kExtraBytesPerPixel);
  }
  std::printf("\nLindro's work beyond start-up, timed in this process (same library calls):\n");
  std::printf("%-22s %10s %10s %8s | %14s %15s\n", "image", "read ms", "scan ms", "symbols", "Lindro symbols",
              "zbarimg symbols");
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::printf("%-22s %10.1f %10.1f %8d | %14d %15d\n", baseName(generated[i]).c_str(), readMs[i], scanMs[i],
                found[i], lindroFound[i], zbarimgFound[i]);
  }

  if (keep) {
    std::printf("\ngenerated images kept in %s\n", folder.c_str());
  } else {
    for (const std::string& path : generated) unlink(path.c_str());
    rmdir(folder.c_str());
  }
  std::printf("\n");
  return verdict.finish();
}
