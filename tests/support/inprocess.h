// Running parts of the program inside the test process on the headless
// display, with the command line and the trace under the test's control.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/headless.h"
#include "driver/state.h"
#include "platform/host.h"
#include "platform/modules.h"

namespace mirelok::testing {

// Starts a run as a new process would: the files the last run left open
// closed (as its end would have), a fresh emulated PC (the adapter, the key
// queue, the clock, the files, the final message and the notices given) by
// one assignment, default host options with `dosArguments` as the DOS command
// line, a new headless display and a fresh run state of the program. The
// trace, a host service, stays as it was set before the call.
inline void StartRun(const std::vector<std::string>& dosArguments = {}) {
  static std::unique_ptr<host::Display> display;
  host::SetModuleFolder(MIRELOK_MODULE_DIR);
  host::CloseAllFiles();
  host::ResetPc();
  host::Host& h = host::TheHost();
  h.options = {};
  h.options.dosArguments = dosArguments;
  display = host::MakeHeadlessDisplay(host::HostSink(), {}, false);
  h.display = display.get();
  ResetState();
}

// Captures the trace lines written while it lives.
class TraceCapture {
 public:
  TraceCapture() : file_(std::tmpfile()) { host::TheHost().traceFd = fileno(file_); }
  ~TraceCapture() {
    host::TheHost().traceFd = -1;
    std::fclose(file_);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::fflush(file_);
    lseek(fileno(file_), 0, SEEK_SET);
    std::string current;
    char c;
    while (read(fileno(file_), &c, 1) == 1) {
      if (c == '\n') {
        lines.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    return lines;
  }

 private:
  std::FILE* file_;
};

}  // namespace mirelok::testing
