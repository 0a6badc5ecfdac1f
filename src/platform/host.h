// The host side of the emulated PC: one instance for the process, set up by
// main() from the host options before the program's main routine runs.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>

#include "platform/display.h"
#include "platform/file_table.h"
#include "platform/options.h"
#include "platform/pc.h"
#include "text/strings.h"

namespace mirelok::host {

// The part of each frame during which the retrace bit is set.
inline constexpr std::uint64_t RetraceNs = FrameNs / 10;

// The VGA adapter: the video mode, the colour table with its write index,
// and the display memory of both modes.
struct Adapter {
  std::uint8_t mode;
  std::uint8_t dac[PaletteBytes];  // 6-bit components
  int dacIndex;                    // component position, 0 to 767
  int dacWritesSinceZero;
  std::uint8_t frame[FrameBytes];  // mode 13h (FrameBuffer)
  std::uint8_t text[TextBytes];    // mode 03h (TextBuffer)
};

// The BIOS type-ahead queue.
struct KeyQueue {
  Key keys[256];
  std::uint8_t head, tail;
  bool pendingScan;
  std::uint8_t scan;
  bool Empty() const { return head == tail; }
};

// The adapter's clock and the pacing of the run. Virtual time moves only
// when the program waits; real time is the monotonic clock.
struct Clock {
  std::uint64_t virtualNow;
  bool lastRetraceValid;
  bool lastRetrace;
  std::uint64_t lastRetraceTime;
  std::uint64_t lastPresent;
  int keyWaits;
  long fileOperations;
  // The file operations up to the last retrace that began, and how far the
  // adapter's clock has run ahead of real time by not waiting.
  long fileOperationsAtRetrace;
  std::uint64_t skippedNs;
};

// What the host makes of the run's command line and tells of its end.
struct Report {
  // The run's final message, once the program has reported it.
  bool finalMessageReported;
  FinalMessage finalMessageId;
  ShortString finalMessage;
  // What the host adds to the final message on standard error (": bytes 0
  // to ... crypted"), "" for nothing.
  char finalDetail[200];
  // The DOS command line asks for the password at the masked prompt.
  bool asksForPassword;
  // The command line leads to the banner although it names a file or holds
  // a word that is no switch, or it asks for a mode and holds a word that is
  // no switch beyond the file name: the argument (from 1) to name, 0 for
  // none. The banner run does nothing its user asked for; the mode run is
  // turned down for it (the banner instead), except with --dos-exit-codes.
  int bannerWord;
  bool refusesMode;
  // The notices given in this run, one bit for each.
  unsigned noticesGiven;
};

// The emulated PC of one run, as one value: the adapter, the keyboard, the
// clock, the files, and what the host reports of the run. All zero is the PC
// as a run starts (a new process has it so), and a run started in the same
// process starts from a fresh one by assignment (ResetPc). Kept apart from
// the host's services (Host), and from the break and unsettled-file flags,
// which signal handlers read.
struct Pc {
  Adapter adapter;
  KeyQueue keyboard;
  Clock clock;
  files::Table files;
  Report report;
};

// The host's services, kept for the whole process: the options, the display,
// the screenshot hook and the trace.
struct Host {
  Options options;
  Display* display = nullptr;
  // The screenshot hook, a service of the host above the platform: writes
  // the current screen as a PNG file, false on failure. The host program
  // installs it; without one (the web page, which shows the canvas itself)
  // each screenshot fails.
  bool (*writeScreenshot)(const char* path) = nullptr;
  int traceFd = -1;
};

// The exit code of a run that ends with `code`: that of its final message
// (0 for "DONE!"), or 0 after every final message with --dos-exit-codes.
int FinalExitCode(int code);

// True while the program waits for the keys of the masked password prompt.
bool AtPasswordPrompt();

// Sets bannerWord (and refusesMode) for a command line that leads to the
// banner and names a file or holds a word that is no switch, or that asks
// for a mode with such a word after the file; WarnBannerWord then says so on
// standard error in one line: the word, and the switches there are.
void NoteBannerWord();
void WarnBannerWord();
// Whether the command line names a mode (/CREATEKEY, /KEY or /PASSWORD),
// which leaves the banner out.
bool ModeSwitchPresent();

// Prints "mirelok1: MESSAGE" and its detail on standard error.
void PrintFinalLine();

// The one instance of each, reached in the adapter's inner loops, so
// inline. No static initializer uses them: they are set up before main() in
// any order. PcInstance is large (the file table holds PATH_MAX buffers) and
// zero, so it takes no room in the program file.
extern Host HostInstance;
inline Host& TheHost() {
  return HostInstance;
}
extern Pc PcInstance;
inline Pc& ThePc() {
  return PcInstance;
}
// Starts a run from a fresh PC: one assignment from a value-initialised one,
// nothing allocated. A new process needs none; a test that runs the program
// again in its own process does.
void ResetPc();

// Queues a key typed on the host.
void PushKey(Key key);

// What the host gives each display: the keyboard and break requests of the
// emulated PC.
DisplaySink& HostSink();
// The adapter's content as the displays show it.
Screen CurrentScreen();

// The built-in code page 437 VGA font (the VgaFont asset).
const TextFont& BuiltInTextFont();
// Makes `font` the font of text mode from now on; it must live for the run.
void SetTextFont(const TextFont& font);
// The font of text mode: the one set with SetTextFont, else the built-in one.
const TextFont& DefaultTextFont();

// Trace lines: one event, words separated by one blank.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes all of data[0, n) to fd, through interruptions; false when the
// descriptor takes no more, or when `stop` (if given) is set before the
// end. Async-signal-safe.
bool WriteAll(int fd, const char* data, std::size_t n,
              const volatile std::sig_atomic_t* stop = nullptr);

// One line "mirelok1: ..." on standard error; given up for the rest of the
// run once standard error takes no more. While the display draws on the
// terminal of standard error, the line is held for PrintHeldWarnings()
// (async-signal-safe), which EndHost calls once the display is given back.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintHeldWarnings();

// A break request from the host (every signal whose default action would end
// the process, except SIGKILL, SIGPIPE and SIGXFSZ, and a fault signal only
// when another process sent it) is kept here and acted on at the next
// operation of the program, as DOS does.
extern volatile std::sig_atomic_t BreakRequested;
// First thing in main(): /dev/null on each closed standard descriptor,
// SIGPIPE and SIGXFSZ ignored, the break handlers installed (a crash gives
// the display back and dies of its signal). False when /dev/null cannot be
// opened.
bool StartProcess();
// Installs `action` for `signal` unless the signal was ignored when the
// program started (nohup, a background job): then it stays ignored.
bool HandleSignal(int signal, const struct sigaction& action);
// Ends the process with exit code 255 if a break was requested.
void CheckBreak();
// Before a break ends the run: when it stopped a crypt, how far the crypt
// got (the file flushed first) and how to mend the file, on standard error.
void ReportBreak();
[[noreturn]] void EndHost(int code);

// PATTERN with each %d replaced by n and %% by %; other text is taken as it is.
void FormatPattern(const std::string& pattern, int n, char* out, std::size_t size);

// Sets up the file layer from the mounts; false with a message on failure.
bool InitFiles(const Options& options, std::string& error);
void CloseAllFiles();
// Async-signal-safe, for a process that ends at once: removes the new key
// files still being written beside old ones, leaving the old keys.
void DropNewKeysNow();

// Set while a file is not consistent: during a write, and from a write that
// the disk took only in part until it is put back. A break waits for it.
extern volatile std::sig_atomic_t FileUnsettled;

// Host outputs (trace, screenshots) never write a file of the program: one it
// has open or has opened in this run, the file named on its command line, or
// a key file on one of its drives, by whatever path (another mount of it
// too). A file a host output writes is noted, and the program cannot open it.
bool IsProgramFile(int fd, const struct stat& st);
// Whether an open file is on one of the kernel's pseudo file systems (procfs,
// sysfs, ...), which no host output writes.
bool OnPseudoFileSystem(int fd);
void NoteHostOutput(const struct stat& st);

}  // namespace mirelok::host
