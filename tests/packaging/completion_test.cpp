// The bash completion as a user meets it: the build installed into a
// temporary prefix, an interactive bash with bash-completion in a tmux pane
// that loads the installed completions by itself, a line typed, Tab pressed
// and the line read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "tools.h"

namespace mirelok::testing {
namespace {

namespace fs = std::filesystem;

const char* const BashCompletion = "/usr/share/bash-completion/bash_completion";

// An interactive bash in `work`, with the programs of `prefix` first in PATH
// and their completions found by bash-completion's loader. Ctrl+X Ctrl+L
// appends the line being edited to a file and empties it.
class Bash {
 public:
  // `settings`: more lines for the shell's start-up file.
  Bash(const fs::path& home, const fs::path& prefix, const fs::path& work,
       const std::string& settings = "")
      : home_(home) {
    static std::atomic<int> counter{0};
    socket_ = "mirelok-bash-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string rc = "source " + Quote(BashCompletion) + "\nHISTFILE=/dev/null\nPS1='$ '\n" +
                           "PATH=" + Quote((prefix / "bin").string()) + ":$PATH\n" +
                           "bind 'set bell-style none'\n" +
                           "bind -x '\"\\C-x\\C-l\": printf \"%s\\n\" " + "\"$READLINE_LINE\" >>" +
                           Quote((home / "lines").string()) + "; READLINE_LINE='\n" + "cd " +
                           Quote(work.string()) + "\n" + settings + "\n";
    WriteFile(home / "rc", std::vector<std::uint8_t>(rc.begin(), rc.end()));
    Tmux("new-session -d -x 160 -y 50 -s t " +
         Quote("env HOME=" + Quote(home.string()) +
               " BASH_COMPLETION_USER_DIR=" + Quote((prefix / "share/bash-completion").string()) +
               " bash --rcfile " + Quote((home / "rc").string()) + " -i"));
  }
  ~Bash() { Tmux("kill-server"); }

  // The line after typing `line` and pressing Tab `tabs` times.
  std::string Complete(const std::string& line, int tabs = 1) {
    Tmux("send-keys -t t -l " + Quote(line));
    for (int i = 0; i < tabs; ++i) Tmux("send-keys -t t Tab");
    Tmux("send-keys -t t C-x C-l");
    ++asked_;
    std::vector<std::string> lines;
    WaitUntil(
        [&] {
          lines = Lines();
          return static_cast<int>(lines.size()) >= asked_;
        },
        10);
    return static_cast<int>(lines.size()) >= asked_ ? lines[asked_ - 1] : "(no line read back)";
  }
  std::string Screen() const { return Tmux("capture-pane -p -t t"); }
  // The pane shows `text` (within a few seconds: tmux draws what it is sent).
  bool Shows(const std::string& text) const {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, 5);
  }

 private:
  std::string Tmux(const std::string& arguments) const {
    return Shell("env -u TMUX tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null")
        .output;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    if (!fs::exists(home_ / "lines")) return lines;
    const std::string text = ReadText((home_ / "lines").string());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  fs::path home_;
  std::string socket_;
  int asked_ = 0;
};

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(BashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    if (!HaveTool("tmux")) GTEST_SKIP() << "tmux is not installed";
    const ShellResult install =
        InstallBuild(MIRELOK_CMAKE, MIRELOK_BUILD_DIR, (dir_ / "prefix").string());
    ASSERT_EQ(install.status, 0) << install.output;
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "work/keys");
    fs::create_directories(dir_ / "work/key disk");
    WriteFile(dir_ / "work/REPORT.DOC", {'x'});
    WriteFile(dir_ / "work/my letter.txt", {'x'});
    WriteFile(dir_ / "work/a=b.txt", {'x'});
    WriteFile(dir_ / "work/x:y.txt", {'x'});
    WriteFile(dir_ / "work/keys/LEDGER.DB", {'x'});
    WriteFile(dir_ / "work/floppy.img", {'x'});
    bash_ = std::make_unique<Bash>(dir_ / "home", dir_ / "prefix", dir_ / "work");
  }

  struct Case {
    const char* typed;
    const char* line;  // after one Tab
  };
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(bash_->Complete(c.typed), c.line) << c.typed;
  }

  TempDir dir_;
  std::unique_ptr<Bash> bash_;
};

// Words holding = and : are completed in place; a ? is offered escaped, so
// that the shell does not take it for a pattern.
TEST_F(Completion, CompletesOptionsTheFileAndSwitchesInPlace) {
  Expect({
      {"mirelok1 --di", "mirelok1 --display="},
      {"mirelok1 --display=t", "mirelok1 --display=terminal "},
      {"mirelok1 --colors=t", "mirelok1 --colors=truecolor "},
      {"mirelok1 --tu", "mirelok1 --turbo "},
      {"mirelok1 --do", "mirelok1 --dos-exit-codes "},
      {"mirelok1 --mount=b", "mirelok1 --mount=B:"},
      {"mirelok1 --mount=A:k", "mirelok1 --mount=A:key"},
      {"mirelok1 --mount=A:keys", "mirelok1 --mount=A:keys/"},
      {"mirelok1 --mount=A:key\\ ", "mirelok1 --mount=A:key\\ disk/"},
      {"mirelok1 --mount=A:fl", "mirelok1 --mount=A:floppy.img "},
      {"mirelok1 --trace=REP", "mirelok1 --trace=REPORT.DOC "},
      {"mirelok1 --turbo RE", "mirelok1 --turbo REPORT.DOC "},
      {"mirelok1 -- RE", "mirelok1 -- REPORT.DOC "},
      {"mirelok1 /c", "mirelok1 /CREATEKEY "},
      {"mirelok1 F /p", "mirelok1 F /PASSWORD:"},
      {"mirelok1 F /PASSWORD:?", "mirelok1 F /PASSWORD:\\? "},
      {"mirelok1 F /password:?", "mirelok1 F /password:\\? "},
      {"mirelok1 F /?", "mirelok1 F /\\? "},
      {"mirelok1 F /k", "mirelok1 F /KEY:"},
      {"mirelok1 F /KEY:", "mirelok1 F /KEY:A "},
      {"mirelok1 F /KEY:A /w", "mirelok1 F /KEY:A /WIPEKEY "},
      // After the file name a host option is a DOS argument: nothing to offer.
      {"mirelok1 REPORT.DOC --d", "mirelok1 REPORT.DOC --d"},
  });
}

// Quoted and escaped words are completed where readline puts its part of
// them; the file offered is one mirelok1 can open: a name in the current
// folder with no blank, not a folder, or D:NAME on a drive mounted earlier.
TEST_F(Completion, CompletesQuotedWordsAndOnlyFilesTheProgramCanOpen) {
  Expect({
      {"mirelok1 'a=", "mirelok1 'a=b.txt' "},
      {"mirelok1 \"x:", "mirelok1 \"x:y.txt\" "},
      {"mirelok1-recover --restore='a=", "mirelok1-recover --restore='a=b.txt' "},
      {"mirelok1-recover --restore=a\\=", "mirelok1-recover --restore=a\\=b.txt "},
      {"mirelok1 /\\", "mirelok1 /\\? "},
      {"mirelok1 my", "mirelok1 my"},
      {"mirelok1 ke", "mirelok1 ke"},
      {"mirelok1 --mount=D:keys D:", "mirelok1 --mount=D:keys D:LEDGER.DB "},
      {"mirelok1 --mount d:keys d:L", "mirelok1 --mount d:keys d:LEDGER.DB "},
      {"mirelok1 E:", "mirelok1 E:"},
      // A host option's value as the next word.
      {"mirelok1 --display h", "mirelok1 --display headless "},
      {"mirelok1 --mount D:keys --tu", "mirelok1 --mount D:keys --turbo "},
      {"mirelok1-recover --restore RE", "mirelok1-recover --restore REPORT.DOC "},
  });
}

// Where there is a choice, the line stays and a second Tab lists it.
TEST_F(Completion, ListsTheChoicesOnASecondTab) {
  EXPECT_EQ(bash_->Complete("mirelok1 --display=", 2), "mirelok1 --display=");
  EXPECT_TRUE(bash_->Shows("auto      headless  sdl       terminal")) << bash_->Screen();
  EXPECT_EQ(bash_->Complete("mirelok1 F /KEY:A /", 2), "mirelok1 F /KEY:A /");
  EXPECT_TRUE(bash_->Shows("/PASSWORD:\\?")) << bash_->Screen();
  // The drives mounted are offered for the key.
  EXPECT_EQ(bash_->Complete("mirelok1 --mount=b:keys F /key:", 2),
            "mirelok1 --mount=b:keys F /key:");
  EXPECT_TRUE(bash_->Shows("\nA  B\n")) << bash_->Screen();
}

// A user who took : out of the characters that break words (as the
// bash-completion FAQ suggests) gets the same lines.
TEST_F(Completion, FollowsTheWordBreaksTheUserSet) {
  bash_ = std::make_unique<Bash>(dir_ / "home", dir_ / "prefix", dir_ / "work",
                                 "COMP_WORDBREAKS=${COMP_WORDBREAKS//:}");
  Expect({
      {"mirelok1 --display=t", "mirelok1 --display=terminal "},
      {"mirelok1 --mount=b", "mirelok1 --mount=B:"},
      {"mirelok1 --mount=A:keys", "mirelok1 --mount=A:keys/"},
      {"mirelok1 --mount=A:fl", "mirelok1 --mount=A:floppy.img"},
      {"mirelok1 F /KEY:", "mirelok1 F /KEY:A "},
      {"mirelok1 F /PASSWORD:?", "mirelok1 F /PASSWORD:\\? "},
      {"mirelok1 'a=", "mirelok1 'a=b.txt' "},
      {"mirelok1 --mount=D:keys D:", "mirelok1 --mount=D:keys D:LEDGER.DB "},
  });
}

TEST_F(Completion, CompletesTheRecoveryTool) {
  Expect({
      {"mirelok1-recover --mo", "mirelok1-recover --mode="},
      {"mirelok1-recover --mode=k", "mirelok1-recover --mode=keydisk "},
      {"mirelok1-recover --restore=REP", "mirelok1-recover --restore=REPORT.DOC "},
      {"mirelok1-recover --sa", "mirelok1-recover --same-key "},
      {"mirelok1-recover --undecided=c", "mirelok1-recover --undecided=crypted "},
      {"mirelok1-recover --json RE", "mirelok1-recover --json REPORT.DOC "},
      {"mirelok1-recover -- --", "mirelok1-recover -- --"},
  });
}

}  // namespace
}  // namespace mirelok::testing
