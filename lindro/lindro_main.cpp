#include "lindro_main.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "pixel_limit.h"
#include "platform/dynamic_library.h"
#include "quiet_stderr.h"
#include "read_image.h"
#include "scan_image.h"
#include "standard_output.h"
#include "write_result.h"

int lindroMain(int argc, char* argv[]) {
  // Lindro loads no module of its own, but its libraries may load one by name later; no DLL is
  // to come from the folder it is started in or from PATH, where another account may put one.
  platform::limitModuleSearchToDefaultFolders();

  // The libraries print on standard error on their own: the image decoders about damaged files,
  // zbar's decoders their assertion warnings on some images, any of them while the process
  // ends. The caller must never see any of it, so standard error goes to the null device
  // before anything else runs and is never put back (the object is deliberately not
  // destroyed, so that the clean-up of the libraries after main stays quiet too).
  static QuietStandardError* const quiet = new QuietStandardError;
  (void)quiet;
  useBinaryStandardOutput();

  if (argc < 2) {
    writeMissingImagePath(argc);
    return 1;
  }

  SymbolScanner scanner;
  // OpenCV's own log would go to standard error as well; keep it off from the start.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitImagePixels();
  const cv::Mat image = readGreyscale(argv[1]);
  if (image.empty()) {
    writeReadFailure();
    return -1;
  }
  writeScanResult(scanner.scan(image));
  return 0;
}
