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

namespace mirelok::testing {

// Sets the DOS command line and a fresh run state on the headless display:
// the whole host afresh (the adapter, the key queue, the retrace clock, the
// final message and the notices given), as a new process has it, but for a
// trace captured from before the call.
inline void StartRun(const std::vector<std::string>& dosArguments = {}) {
  static std::unique_ptr<host::Display> display =
      host::MakeHeadlessDisplay(host::HostSink(), {}, false);
  host::Host& h = host::TheHost();
  const int traceFd = h.traceFd;
  h = host::Host{};
  h.traceFd = traceFd;
  h.display = display.get();
  h.options.dosArguments = dosArguments;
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
