// The host program of the browser build. The page gives it the host options
// and the DOS command line as arguments, with the files on a virtual drive;
// the rest is the program as on Linux.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "host/host_options.h"
#include "platform/host.h"
#include "web/web_display.h"

// The end of a run: the page is told the exit code, and the program sleeps
// for good; the page drops the instance. An exit through the C library
// would unwind through the page's event loop as an uncaught error.
EM_ASYNC_JS(void, WebEnd, (int code), {
  Module.mirelokEnd(code);
  await new Promise(function(){});
});

// Every end of the process, a break's included, comes through _exit (the
// build links it here in place of the C library's).
extern "C" [[noreturn]] void __wrap__exit(int code) {
  WebEnd(code);
  std::abort();  // never reached: WebEnd does not return
}

int main(int argc, char** argv) {
  using namespace mirelok::host;
  Host& h = TheHost();
  std::string error;
  if (const int code = AnswerParse(ParseOptions(argc, argv, h.options, error), error); code >= 0) {
    std::fflush(nullptr);
    __wrap__exit(code);
  }
  if (!InitFiles(h.options, error)) {
    std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
    std::fflush(nullptr);
    __wrap__exit(2);
  }
  h.display = MakeWebDisplay(HostSink()).release();
  for (const Key& key : h.options.keys) PushKey(key);
  mirelok::MainRoutine();
}
