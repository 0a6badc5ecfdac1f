// The DOS command line, the clock, process exit, break requests and the
// event trace.
#include <fcntl.h>
#include <unistd.h>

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

Host& TheHost() {
  static Host host;
  return host;
}

std::uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void Trace(const char* format, ...) {
  const int fd = TheHost().traceFd;
  if (fd < 0) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
  line[n++] = '\n';
  for (int done = 0; done < n;) {
    const ssize_t w = write(fd, line + done, static_cast<std::size_t>(n - done));
    if (w <= 0) break;
    done += static_cast<int>(w);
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

void OnBreak(int) {
  if (BreakRequested && !FileUnsettled) {
    // A second request while the first is not yet acted on: leave at once,
    // unless a block is being written or put back.
    if (TheHost().display != nullptr) TheHost().display->Restore();
    _exit(255);
  }
  BreakRequested = 1;
}

}  // namespace

void InstallBreakHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = OnBreak;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
}

void CheckBreak() {
  if (BreakRequested) EndHost(255);
}

void EndHost(int code) {
  Host& h = TheHost();
  CloseAllFiles();
  Trace("exit %d", code);
  if (h.display != nullptr) h.display->Restore();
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
  host::EndHost(code);
}

}  // namespace mirelok
