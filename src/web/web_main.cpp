// The host program of the browser build. The page gives it the host options
// and the DOS command line as arguments, with the files on a virtual drive;
// the rest is the program as on Linux.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "host/host_options.h"
#include "platform/host.h"
#include "web/web_display.h"

int main(int argc, char** argv) {
  using namespace mirelok::host;
  Host& h = TheHost();
  std::string error;
  if (const int code = AnswerParse(ParseOptions(argc, argv, h.options, error), error); code >= 0) {
    return code;
  }
  if (!InitFiles(h.options, error)) {
    std::fprintf(stderr, "mirelok1: %s\n", error.c_str());
    return 2;
  }
  h.display = MakeWebDisplay().release();
  for (const Key& key : h.options.keys) PushKey(key);
  mirelok::MainRoutine();
}
