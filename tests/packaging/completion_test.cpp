// The bash completion, run by bash against the built program: host options
// and their values as its --help gives them, then the file, then the DOS
// switches in any case, those holding a ? quoted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run.h"
#include "tools.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;

const char* const BashCompletion = "/usr/share/bash-completion/bash_completion";

// What completing the end of `line` offers, the words joined by blanks.
std::string Complete(const fs::path& dir, const std::string& line) {
  const std::string script =
      "source " + Quote(BashCompletion) + " && source " + Quote(MIRELOK_COMPLETION) +
      " && compopt() { :; } && cd " + Quote(dir.string()) +
      " && PATH=" + Quote(fs::path(BinaryPath()).parent_path().string()) + ":$PATH" +
      " && COMP_LINE=" + Quote(line) + " && COMP_POINT=${#COMP_LINE}" +
      " && read -ra COMP_WORDS <<<\"$COMP_LINE\"" +
      " && { [[ $COMP_LINE != *' ' ]] || COMP_WORDS+=(''); }" +
      " && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _mirelok1 mirelok1 || true; }" +
      " && echo \"${COMPREPLY[*]}\"";
  const ShellResult result = Shell("bash -c " + Quote(script) + " 2>&1");
  std::string words = result.output;
  while (!words.empty() && words.back() == '\n') words.pop_back();
  return words;
}

TEST(Completion, OffersOptionsThenTheFileThenSwitches) {
  if (!fs::exists(BashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
  TempDir dir;
  WriteFile(dir / "REPORT.DOC", {'x'});
  fs::create_directory(dir / "keys");
  struct Case {
    const char* line;
    const char* offered;
  };
  const Case cases[] = {
      {"mirelok1 --di", "--display="},
      {"mirelok1 --display=", "--display=auto --display=headless --display=terminal --display=sdl"},
      {"mirelok1 --colors=t", "--colors=truecolor"},
      {"mirelok1 --mount=B:k", "--mount=B:keys/"},
      {"mirelok1 --tu", "--turbo"},
      {"mirelok1 --do", "--dos-exit-codes"},
      {"mirelok1 --turbo RE", "REPORT.DOC"},
      {"mirelok1 -- RE", "REPORT.DOC"},
      {"mirelok1 /c", "/CREATEKEY"},
      {"mirelok1 REPORT.DOC /p", "/PASSWORD: '/PASSWORD:?'"},
      {"mirelok1 REPORT.DOC /KEY:A /w", "/WIPEKEY"},
      {"mirelok1 REPORT.DOC ", "/PASSWORD: '/PASSWORD:?' /CREATEKEY /KEY: /WIPEKEY '/?'"},
      // After the file name a host option is a DOS argument: nothing to offer.
      {"mirelok1 REPORT.DOC --d", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(dir.path(), c.line), c.offered) << c.line;
}

}  // namespace
}  // namespace mirelok::testing
