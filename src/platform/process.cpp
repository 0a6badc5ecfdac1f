// The DOS command line, the clock, process exit, break requests, the
// process's start (standard descriptors, signals), warnings and the event
// trace.
#include <fcntl.h>
#include <sys/syscall.h>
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
Pc PcInstance;

void ResetPc() {
  static const Pc Fresh{};
  // The images mapped to drives are open (and locked) for the whole run: a
  // fresh PC has none, so the last run's are closed, not forgotten.
  for (const files::ImageDrive& d : PcInstance.files.imageDrives) {
    if (d.mapped) close(d.fd);
  }
  PcInstance = Fresh;
}

namespace {

bool StderrDropped = false;

// Warnings held while the display draws on the terminal of standard error,
// printed once it is given back; what does not fit is left out.
char HeldWarnings[8192];
std::size_t HeldBytes = 0;

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t n, const volatile std::sig_atomic_t* stop) {
  while (n > 0) {
    if (stop != nullptr && *stop) return false;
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
  const Display* display = TheHost().display;
  if (display != nullptr && display->HoldsStandardError()) {
    if (HeldBytes + static_cast<std::size_t>(n) <= sizeof HeldWarnings) {
      std::memcpy(HeldWarnings + HeldBytes, line, static_cast<std::size_t>(n));
      HeldBytes += static_cast<std::size_t>(n);
    }
    return;
  }
  if (!WriteAll(2, line, static_cast<std::size_t>(n))) StderrDropped = true;
}

void PrintHeldWarnings() {
  const std::size_t n = HeldBytes;
  HeldBytes = 0;
  if (n > 0 && !StderrDropped) WriteAll(2, HeldWarnings, n);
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

// The signals of the kernel whose default action does not end the process:
// those it ignores and those that stop it. Every other number from 1 to
// SIGRTMAX ends it, the real-time signals and any the C library has no name
// for included, so the set of break signals is all the rest.
bool EndsProcessByDefault(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
    default:
      return true;
  }
}

// The signals that a fault of the process itself raises: a bad address, an
// illegal instruction, a trap, a refused system call or abort().
bool IsFaultSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
      return true;
    default:
      return false;
  }
}

// kill(), sigqueue() or tgkill() from another process, as opposed to the
// kernel reporting a fault or the process raising it against itself.
bool SentByAnotherProcess(const siginfo_t* info) {
  return info != nullptr &&
         (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) &&
         info->si_pid != getpid();
}

// A crash is not a break: the display is given back, and the process dies of
// the signal's own default action (a core dump), so that the fault shows.
// Nothing else is touched, since the program's state may be what is broken.
[[noreturn]] void DieOf(int signal) {
  if (TheHost().display != nullptr) TheHost().display->Restore();
  PrintHeldWarnings();
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void OnSignal(int signal, siginfo_t* info, void*) {
  if (IsFaultSignal(signal) && !SentByAnotherProcess(info)) DieOf(signal);
  if (BreakRequested && !FileUnsettled) {
    // A second request while the first is not yet acted on: leave at once,
    // unless a block is being written or put back.
    DropNewKeysNow();
    if (TheHost().display != nullptr) TheHost().display->Restore();
    PrintHeldWarnings();
    _exit(255);
  }
  BreakRequested = 1;
}

#if defined(__linux__) && defined(SYS_rt_sigaction)
// The C library keeps the lowest real-time signals (32 and 33 with glibc)
// for its threads and refuses to set an action for them, yet a process that
// never uses them dies of one sent from outside. They are given the action
// already set for `model`, in the kernel's own form (handler, flags, the C
// library's return trampoline, mask), read back and set through the system
// call itself. One the C library has taken, or that was ignored at start,
// is left as it is.
void HandleReservedSignals(int model) {
  constexpr long MaskBytes = (NSIG - 1) / 8;
  alignas(16) unsigned char action[256] = {};
  if (syscall(SYS_rt_sigaction, model, nullptr, action, MaskBytes) != 0) return;
  for (int signal = 32; signal < SIGRTMIN; ++signal) {
    // The default action as exec() leaves it is all zeros, whatever the
    // order of the members; ignored, the handler is 1.
    alignas(16) unsigned char old[256] = {};
    if (syscall(SYS_rt_sigaction, signal, nullptr, old, MaskBytes) != 0) continue;
    if (std::all_of(old, old + sizeof old, [](unsigned char b) { return b == 0; })) {
      syscall(SYS_rt_sigaction, signal, action, nullptr, MaskBytes);
    }
  }
}
#else
void HandleReservedSignals(int) {}
#endif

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
  // Every other signal that would end the process is a break request.
  // System calls it interrupts fail with EINTR rather than restart, so that
  // a key wait notices the request.
  struct sigaction sa = {};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  int model = 0;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal == SIGKILL || signal == SIGPIPE || signal == SIGXFSZ ||
        !EndsProcessByDefault(signal)) {
      continue;
    }
    if (HandleSignal(signal, sa) && model == 0) model = signal;
  }
  if (model != 0) HandleReservedSignals(model);
  return true;
}

void CheckBreak() {
  if (BreakRequested) EndHost(255);
}

void EndHost(int code) {
  Host& h = TheHost();
  if (code == 255) ReportBreak();
  CloseAllFiles();
  Trace("exit %d", code);
  if (h.display != nullptr) h.display->Restore();
  PrintHeldWarnings();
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
