// The host program: reads the host options, sets up the emulated PC and runs
// the program's main routine, which ends the process itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "display/psf_font.h"
#include "display/screenshot.h"
#include "driver/driver.h"
#include "host/backends.h"
#include "host/host_options.h"
#include "platform/host.h"
#include "switches/switches.h"

int main(int argc, char** argv) {
  using namespace mirelok::host;
  if (!StartProcess()) return 2;  // no /dev/null: nothing can be opened safely
  Host& h = TheHost();
  Pc& pc = ThePc();
  std::string error;
  if (const int code = AnswerParse(ParseOptions(argc, argv, h.options, error), error); code >= 0) {
    return code;
  }
  if (!h.options.fontPath.empty()) {
    static TextFont font;
    if (!LoadTextFont(h.options.fontPath, font, error)) {
      std::fprintf(stderr, "mirelok1: --font: %s\n", error.c_str());
      return 2;
    }
    SetTextFont(font);
  }
  if (!h.options.misplacedOption.empty()) {
    std::fprintf(stderr,
                 "mirelok1: '%s' is part of the DOS command line here; host options go before "
                 "the file name\n",
                 h.options.misplacedOption.c_str());
  }
  NoteBannerWord();
  // The program's own switch tests, in its order of precedence: the run
  // types its password at the masked prompt (unless it is turned down).
  pc.report.asksForPassword =
      !mirelok::SwitchPresent("?") && !mirelok::SwitchPresent("CREATEKEY") &&
      !mirelok::SwitchPresent("KEY") && mirelok::SwitchPresent("PASSWORD") &&
      mirelok::SwitchValue("PASSWORD") == "?" && !pc.report.refusesMode;
  if (!InitFiles(h.options, error)) {
    std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
    return 2;
  }
  // Standard error sent into a file of the run (2>>FILE) would write the
  // messages into the data: they go nowhere instead.
  if (struct stat st; fstat(2, &st) == 0 && S_ISREG(st.st_mode) && IsProgramFile(2, st)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 2) < 0) return 2;
    close(null);
  }
  if (!h.options.tracePath.empty()) {
    // Cut to length 0 only once it is known not to be a file of the program.
    // A file made here and refused is taken away again: left behind, an
    // empty file would stand where the run found none (an empty key file
    // crypts nothing and says "DONE!").
    const char* path = h.options.tracePath.c_str();
    bool created = true;
    h.traceFd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (h.traceFd < 0 && errno == EEXIST) {
      created = false;
      // Without waiting: a pipe that nothing reads would hold the run here.
      h.traceFd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (struct stat fifo;
        h.traceFd < 0 && errno == ENXIO && stat(path, &fifo) == 0 && S_ISFIFO(fifo.st_mode)) {
      std::fprintf(stderr, "mirelok1: --trace: %s is a pipe that nothing reads\n", path);
      return 2;
    }
    struct stat st;
    if (h.traceFd < 0 || fstat(h.traceFd, &st) != 0 ||
        fcntl(h.traceFd, F_SETFL, fcntl(h.traceFd, F_GETFL) & ~O_NONBLOCK) != 0) {
      std::fprintf(stderr, "mirelok1: cannot write the trace file %s\n", path);
      return 2;
    }
    // A trace goes to a file, a pipe or a character device (a terminal,
    // /dev/null); never onto a disk's blocks, nor into the kernel's controls.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
      std::fprintf(stderr, "mirelok1: --trace: %s is not a file, a pipe or a terminal\n", path);
      return 2;
    }
    if (S_ISREG(st.st_mode)) {
      const char* refused = IsProgramFile(h.traceFd, st) ? "is a file the program works on"
                            : OnPseudoFileSystem(h.traceFd)
                                ? "is on a pseudo file system (procfs, sysfs, ...)"
                                : nullptr;
      if (refused != nullptr) {
        if (created) unlink(path);
        std::fprintf(stderr, "mirelok1: --trace: %s %s\n", path, refused);
        return 2;
      }
      NoteHostOutput(st);
      if (ftruncate(h.traceFd, 0) != 0) {
        std::fprintf(stderr, "mirelok1: cannot write the trace file %s\n", path);
        return 2;
      }
    }
  }
  std::unique_ptr<Display> display = MakeDisplay(h.options, error);
  if (display == nullptr) {
    std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
    return 2;
  }
  h.display = display.release();
  h.writeScreenshot = WriteScreenshot;
  WarnBannerWord();
  mirelok::MainRoutine();
}
