// The DOS command line, the clock, process exit, break requests, the
// process's start (standard descriptors, signals), warnings and the event
// trace.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos.h"
#include "platform/host.h"

namespace mirelok {
namespace host {

volatile std::sig_atomic_t BreakRequested = 0;

Host HostInstance;

std::uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

bool StderrDropped = false;

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void Warn(const char* format, ...) {
  if (StderrDropped) return;
  char line[1024] = "mirelok1: ";
  const int prefix = 10;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
  va_end(args);
  if (n < 0) return;
  n = std::min(n + prefix, static_cast<int>(sizeof line) - 2);
  line[n++] = '\n';
  if (!WriteAll(2, line, static_cast<std::size_t>(n))) StderrDropped = true;
}

void Trace(const char* format, ...) {
  Host& h = TheHost();
  if (h.traceFd < 0) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n++] = '\n';
  if (!WriteAll(h.traceFd, line, static_cast<std::size_t>(n))) {
    // A trace that cannot be written (a closed pipe, a full disk, a size
    // limit) is given up; the run goes on.
    const int error = errno;
    close(h.traceFd);
    h.traceFd = -1;
    Warn("cannot write the trace %s (%s); no more of it is written", h.options.tracePath.c_str(),
         std::strerror(error));
  }
}

void FormatPattern(const std::string& pattern, int n, char* out, std::size_t size) {
  std::size_t used = 0;
  auto put = [&](char c) {
    if (used + 1 < size) out[used++] = c;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      char number[16];
      std::snprintf(number, sizeof number, "%d", n);
      for (const char* p = number; *p; ++p) put(*p);
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      put('%');
      ++i;
    } else {
      put(pattern[i]);
    }
  }
  out[used] = '\0';
}

namespace {

// The signals whose default action would end the process mid-operation: each
// is a break request instead. SIGQUIT and the crash signals are left to the
// terminal display, which gives the terminal back and dies of them.
constexpr int BreakSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,  SIGTRAP};

void OnBreak(int) {
  if (BreakRequested && !FileUnsettled) {
    // A second request while the first is not yet acted on: leave at once,
    // unless a block is being written or put back.
    DropNewKeysNow();
    if (TheHost().display != nullptr) TheHost().display->Restore();
    _exit(255);
  }
  BreakRequested = 1;
}

}  // namespace

bool HandleSignal(int signal, const struct sigaction& action) {
  struct sigaction old = {};
  if (sigaction(signal, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
      old.sa_handler == SIG_IGN) {
    return false;
  }
  return sigaction(signal, &action, nullptr) == 0;
}

bool StartProcess() {
  // A closed standard descriptor would be taken by the first file opened,
  // and keys read from it or warnings written into it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null != fd) {
      if (null >= 0) close(null);
      return false;
    }
  }
  // A write past the file-size limit, or into a pipe no one reads, fails
  // with an error (EFBIG, EPIPE) that the file layer and the host outputs
  // handle, instead of ending the process in the middle of a block.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction sa = {};
  sa.sa_handler = OnBreak;
  sigemptyset(&sa.sa_mask);
  for (int signal : BreakSignals) HandleSignal(signal, sa);
  return true;
}

void CheckBreak() {
  if (BreakRequested) EndHost(255);
}

void EndHost(int code) {
  Host& h = TheHost();
  CloseAllFiles();
  Trace("exit %d", code);
  if (h.display != nullptr) h.display->Restore();
  if (h.finalLineHeld) PrintFinalLine();
  if (h.traceFd >= 0) close(h.traceFd);
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace host

int ArgumentCount() {
  return static_cast<int>(host::TheHost().options.dosArguments.size());
}

ShortString ArgumentText(int i) {
  const auto& arguments = host::TheHost().options.dosArguments;
  if (i < 1 || i > static_cast<int>(arguments.size())) return ShortString{};
  return ShortString::From(arguments[static_cast<std::size_t>(i - 1)]);
}

TimeOfDay GetTimeOfDay() {
  host::CheckBreak();
  const host::Options& o = host::TheHost().options;
  if (o.clockGiven) return {o.hour, o.minute, o.second, o.hundredths};
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  return {static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
          static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
          static_cast<std::uint8_t>(ts.tv_nsec / 10'000'000)};
}

void EndProcess(int code) {
  host::EndHost(host::FinalExitCode(code));
}

}  // namespace mirelok
