// Other programs and other names at work on the same files: a file replaced
// while the password prompt waits, two runs at once and files held by
// another program, key files behind links, names that were cut or that
// differ only in case, and host outputs that name the program's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

// A run waiting at its password prompt, with keys written to it later.
class PromptRun {
 public:
  PromptRun(const TempDir& dir, const std::string& file, const std::string& shots) : dir_(dir) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      testing::ExecMirelok(
          {"--display=headless", "--screenshot=" + shots + "%d.png", file, "/PASSWORD:?"});
    }
    close(fds[0]);
    keys_ = fds[1];
    // The first key wait is the prompt: its screenshot shows that the file
    // has been opened and the run waits.
    const fs::path first = dir.path() / (shots + "1.png");
    for (int i = 0; i < 1000 && !fs::exists(first); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waiting_ = fs::exists(first);
  }
  ~PromptRun() {
    if (keys_ >= 0) Finish("");
  }
  bool waiting() const { return waiting_; }
  // Types the keys and an end of input, and returns the exit code.
  int Finish(const std::string& keys) {
    if (!keys.empty() && write(keys_, keys.data(), keys.size()) < 0) return -1;
    close(keys_);
    keys_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int keys_ = -1;
  bool waiting_ = false;
};

// An editor that saves by renaming the old file and writing a new one, while
// the prompt waits: the new file is not the one the run opened, and the run
// writes neither.
TEST(Replaced, WhileThePromptWaitsNothingIsWritten) {
  TempDir dir;
  const Bytes old = RandomBytes(40000, 1), fresh = RandomBytes(50000, 2);
  WriteFile(dir / "F", old);
  PromptRun run(dir, "F", "s");
  ASSERT_TRUE(run.waiting());
  fs::rename(dir / "F", dir / "F.BAK");
  WriteFile(dir / "F", fresh);
  EXPECT_EQ(run.Finish("secret\n"), 4);
  EXPECT_EQ(FinalMessage(dir.path()), "FILE NOT FOUND!");
  EXPECT_TRUE(ReadFile(dir / "F") == fresh);
  EXPECT_TRUE(ReadFile(dir / "F.BAK") == old);
  // Replaced again, and the keys run out before Enter: a break, nothing
  // written to either file.
  PromptRun again(dir, "F", "t");
  ASSERT_TRUE(again.waiting());
  fs::rename(dir / "F", dir / "F.OLD");
  WriteFile(dir / "F", old);
  EXPECT_EQ(again.Finish("secr"), 255);
  EXPECT_TRUE(ReadFile(dir / "F") == old);
  EXPECT_TRUE(ReadFile(dir / "F.OLD") == fresh);
}

// Two runs on one file: the second finds it held and writes nothing; the
// first then crypts it whole.
TEST(Sharing, SecondRunOnAFileInUseWritesNothing) {
  TempDir dir;
  const Bytes plain = RandomBytes(40000, 3), key = RandomBytes(20000, 4);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  PromptRun first(dir, "F", "p");
  ASSERT_TRUE(first.waiting());
  EXPECT_EQ(RunFor(dir, {"F", "/PASSWORD:X"}), "FILE NOT FOUND!");
  EXPECT_EQ(RunFor(dir, {"F", "/KEY:A", "/WIPEKEY"}), "FILE NOT FOUND!");
  EXPECT_TRUE(ReadFile(dir / "F") == plain);
  EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key);
  EXPECT_EQ(first.Finish("x\n"), 0);
  EXPECT_TRUE(ReadFile(dir / "F") == CryptWithBlock(plain, PasswordKey("X")));
}

// Another program holding a lock on the data or the key file, as another
// run does: a key being read may be shared, anything written may not.
struct Held {
  const char* name;
  const char* file;  // the file held
  short lock;        // F_RDLCK or F_WRLCK
  std::vector<std::string> args;
  const char* message;
  bool dataCrypted;
};

class HeldByAnother : public ::testing::TestWithParam<Held> {};

TEST_P(HeldByAnother, FollowsTheMessagesOfAFileInUse) {
  const Held& c = GetParam();
  TempDir dir;
  const Bytes plain = RandomBytes(40000, 5), key = RandomBytes(20000, 6);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "MIRELOK.KEY", key);
  const int fd = open((dir / c.file).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = c.lock;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(RunFor(dir, c.args), c.message);
  close(fd);
  EXPECT_TRUE(ReadFile(dir / "F") == (c.dataCrypted ? CryptWithKeyFile(plain, key) : plain));
  EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == key);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, HeldByAnother,
    ::testing::Values(
        Held{"DataReadPassword", "F", F_RDLCK, {"F", "/PASSWORD:X"}, "FILE NOT FOUND!", false},
        Held{"DataReadKey", "F", F_RDLCK, {"F", "/KEY:A"}, "FILE NOT FOUND!", false},
        Held{"KeyWritten", "MIRELOK.KEY", F_WRLCK, {"F", "/KEY:A"}, "KEY IN A: NOT FOUND!", false},
        Held{"KeyWrittenCreate",
             "MIRELOK.KEY",
             F_WRLCK,
             {"/CREATEKEY"},
             "ERROR CREATING KEY",
             false},
        Held{"KeyReadCreate", "MIRELOK.KEY", F_RDLCK, {"/CREATEKEY"}, "ERROR CREATING KEY", false},
        Held{"KeyReadShared", "MIRELOK.KEY", F_RDLCK, {"F", "/KEY:A"}, "DONE!", true},
        Held{"KeyReadWipe",
             "MIRELOK.KEY",
             F_RDLCK,
             {"F", "/KEY:A", "/WIPEKEY"},
             "ERROR WIPING KEY",
             true}),
    [](const auto& info) { return std::string(info.param.name); });

// A key file that is a symbolic link (in any case of its name) or has other
// names is never written: not created over, not wiped. Read through a link,
// it still serves as a key.
struct Linked {
  const char* name;
  const char* entry;  // the name in the drive's folder
  bool hard;
  std::vector<std::string> args;
  const char* message;
};

class LinkedKey : public ::testing::TestWithParam<Linked> {};

TEST_P(LinkedKey, NothingWrittenThroughIt) {
  const Linked& c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "drive");
  fs::create_directory(dir / "elsewhere");
  const Bytes plain = RandomBytes(40000, 7), target = RandomBytes(20000, 8);
  WriteFile(dir / "drive" / "F", plain);
  WriteFile(dir / "elsewhere" / "precious", target);
  if (c.hard) {
    fs::create_hard_link(dir / "elsewhere" / "precious", dir / "drive" / c.entry);
  } else {
    fs::create_symlink(dir / "elsewhere" / "precious", dir / "drive" / c.entry);
  }
  std::vector<std::string> args = {"--mount=B:drive"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(RunFor(dir, args), c.message);
  EXPECT_TRUE(ReadFile(dir / "elsewhere" / "precious") == target);
  EXPECT_EQ(fs::is_symlink(dir / "drive" / c.entry), !c.hard);
  const bool read = c.args[0] == "B:F";
  EXPECT_TRUE(ReadFile(dir / "drive" / "F") == (read ? CryptWithKeyFile(plain, target) : plain));
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedKey,
    ::testing::Values(
        Linked{
            "SymlinkCreate", "MIRELOK.KEY", false, {"/CREATEKEY", "/KEY:B"}, "ERROR CREATING KEY"},
        Linked{"LowerCaseSymlinkCreate",
               "mirelok.key",
               false,
               {"/CREATEKEY", "/KEY:B"},
               "ERROR CREATING KEY"},
        Linked{
            "HardLinkCreate", "MIRELOK.KEY", true, {"/CREATEKEY", "/KEY:B"}, "ERROR CREATING KEY"},
        Linked{
            "SymlinkWipe", "MIRELOK.KEY", false, {"B:F", "/KEY:B", "/WIPEKEY"}, "ERROR WIPING KEY"},
        Linked{
            "HardLinkWipe", "Mirelok.Key", true, {"B:F", "/KEY:B", "/WIPEKEY"}, "ERROR WIPING KEY"},
        Linked{"SymlinkRead", "MIRELOK.KEY", false, {"B:F", "/KEY:B"}, "DONE!"}),
    [](const auto& info) { return std::string(info.param.name); });

fs::path OnlyEntryBesides(const fs::path& folder, const std::string& name) {
  fs::path other;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename() != name) other = e.path();
  }
  return other;
}

// A new key over an old one is written beside it and renamed over it: a
// creation that fails part-way leaves the old key whole and no other file.
TEST(NewKey, FailedCreationKeepsTheOldKey) {
  TempDir dir;
  fs::create_directory(dir / "drive");
  const Bytes old = RandomBytes(KeyFileBytes, 9);
  WriteFile(dir / "drive" / "MIRELOK.KEY", old);
  // Operation 1 creates the key, 2 to 65 write its blocks, 66 closes it.
  for (const char* fault : {"--fail=20:io", "--fail=40:short", "--fail=66:io", "--fail=30:break"}) {
    int code = 0;
    const std::string message =
        RunFor(dir, {fault, "--mount=B:drive", "/CREATEKEY", "/KEY:B"}, &code);
    if (std::string(fault).ends_with("break")) {
      EXPECT_EQ(code, 255);
    } else {
      EXPECT_EQ(message, "ERROR CREATING KEY") << fault;
    }
    EXPECT_TRUE(ReadFile(dir / "drive" / "MIRELOK.KEY") == old) << fault;
    EXPECT_EQ(OnlyEntryBesides(dir / "drive", "MIRELOK.KEY"), fs::path()) << fault;
  }
  EXPECT_EQ(RunFor(dir, {"--mount=B:drive", "--clock=01:02:03.04", "/CREATEKEY", "/KEY:B"}),
            "DONE!");
  EXPECT_TRUE(ReadFile(dir / "drive" / "MIRELOK.KEY") == KeyBlocks(ClockSeed(1, 2, 3, 4), 64));
  EXPECT_EQ(fs::status(dir / "drive" / "MIRELOK.KEY").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(OnlyEntryBesides(dir / "drive", "MIRELOK.KEY"), fs::path());
}

// A name longer than 255 characters, or holding a blank, is cut, and the cut
// name may be another file: it is never opened.
TEST(Names, CutNameOpensNothing) {
  TempDir dir;
  const std::string name = std::string(245, 'R') + "EPORT.DOC";  // 254 characters
  ASSERT_EQ(name.size(), 254u);
  const Bytes plain = RandomBytes(20000, 10);
  WriteFile(dir / (name + "."), plain);  // 255: what the cut leaves of the next one
  EXPECT_EQ(RunFor(dir, {name + ".BAK", "/PASSWORD:X"}), "FILE NOT FOUND!");
  EXPECT_TRUE(ReadFile(dir / (name + ".")) == plain);
  // A name of 255 characters is not cut, and opens.
  EXPECT_EQ(RunFor(dir, {name + ".", "/PASSWORD:X"}), "DONE!");
  // A name with a blank is cut at the blank, and "MY" is another file (the
  // rest, no switch, turns the run down); one argument holding a name and
  // its switch is the DOS command line.
  const Bytes my = RandomBytes(20000, 13);
  WriteFile(dir / "MY", my);
  WriteFile(dir / "MY FILE.TXT", plain);
  EXPECT_EQ(RunFor(dir, {"MY FILE.TXT", "/PASSWORD:X"}), BannerStatus);
  EXPECT_EQ(RunFor(dir, {"MY\tFILE.TXT", "/PASSWORD:X"}), BannerStatus);
  EXPECT_TRUE(ReadFile(dir / "MY") == my);
  EXPECT_EQ(RunFor(dir, {"MY /PASSWORD:X"}), "DONE!");
  EXPECT_TRUE(ReadFile(dir / "MY") == CryptWithBlock(my, PasswordKey("X")));
}

// Names that differ only in case: the exact one wins; of several others,
// none is taken.
TEST(Names, AmbiguousCaseOpensNothingAndTheExactNameWins) {
  TempDir dir;
  const char* names[] = {"report.doc", "REPORT.DOC", "Report.Doc"};
  std::vector<Bytes> plain;
  for (int i = 0; i < 3; ++i) {
    plain.push_back(RandomBytes(20000, 20 + i));
    WriteFile(dir / names[i], plain.back());
  }
  EXPECT_EQ(RunFor(dir, {"rEPORT.dOC", "/PASSWORD:X"}), "FILE NOT FOUND!");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(dir / names[i]) == plain[i]) << names[i];
  EXPECT_EQ(RunFor(dir, {"REPORT.DOC", "/PASSWORD:X"}), "DONE!");
  EXPECT_TRUE(ReadFile(dir / "REPORT.DOC") == CryptWithBlock(plain[1], PasswordKey("X")));
  EXPECT_TRUE(ReadFile(dir / "report.doc") == plain[0]);
  EXPECT_TRUE(ReadFile(dir / "Report.Doc") == plain[2]);

  // Two keys and neither named exactly: no key is read, none created.
  WriteFile(dir / "mirelok.key", RandomBytes(20000, 30));
  WriteFile(dir / "Mirelok.Key", RandomBytes(20000, 31));
  EXPECT_EQ(RunFor(dir, {"report.doc", "/KEY:A"}), "KEY IN A: NOT FOUND!");
  EXPECT_EQ(RunFor(dir, {"/CREATEKEY"}), "ERROR CREATING KEY");
  EXPECT_FALSE(fs::exists(dir / "MIRELOK.KEY"));
  EXPECT_TRUE(ReadFile(dir / "report.doc") == plain[0]);
}

// A trace or screenshot that names a file of the program never writes it:
// a trace is refused before the run, a screenshot is left out.
TEST(HostOutputs, NeverWriteTheProgramsFiles) {
  TempDir dir;
  fs::create_directory(dir / "floppy");
  const Bytes plain = RandomBytes(40000, 11), key = RandomBytes(20000, 12);
  WriteFile(dir / "F", plain);
  WriteFile(dir / "floppy" / "MIRELOK.KEY", key);
  fs::create_hard_link(dir / "F", dir / "OUT");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--trace=F", "F", "/PASSWORD:X"},
        {"--trace=OUT", "f", "/PASSWORD:X"},
        {"--trace=floppy/MIRELOK.KEY", "--mount=B:floppy", "F", "/KEY:B"}}) {
    const auto r = testing::RunRaw(dir.path(), args);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_NE(r.stderrText.find("--trace"), std::string::npos);
    EXPECT_TRUE(ReadFile(dir / "F") == plain) << args[0];
    EXPECT_TRUE(ReadFile(dir / "floppy" / "MIRELOK.KEY") == key) << args[0];
  }
  // A trace refused leaves no file behind where the run found none: an empty
  // key file made so would crypt nothing and say "DONE!".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--trace=NEW", "NEW", "/PASSWORD:X"},
        {"--trace=floppy/MIRELOK.KEY", "--mount=B:floppy", "/CREATEKEY", "/KEY:B"},
        {"--trace=MIRELOK.KEY", "F", "/KEY:A"}}) {
    const fs::path made = dir / args[0].substr(8);
    fs::remove(made);
    EXPECT_EQ(testing::RunRaw(dir.path(), args).exitCode, 2) << args[0];
    EXPECT_FALSE(fs::exists(made)) << args[0];
  }
  WriteFile(dir / "floppy" / "MIRELOK.KEY", key);
  // A screenshot over the data file, written at every key wait, is left out.
  const auto r = RunMirelok(dir.path(), {"--screenshot=F", "F", "/PASSWORD:X"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(ReadFile(dir / "F") == CryptWithBlock(plain, PasswordKey("X")));
  EXPECT_NE(r.stderrText.find("cannot write the screenshot F"), std::string::npos);
  // And over the key file that a run makes.
  const auto k = RunMirelok(dir.path(), {"--screenshot=floppy/MIRELOK.KEY", "--mount=B:floppy",
                                         "--clock=00:00:00.00", "/CREATEKEY", "/KEY:B"});
  EXPECT_EQ(k.exitCode, 0);
  EXPECT_TRUE(ReadFile(dir / "floppy" / "MIRELOK.KEY") == KeyBlocks(0, 64));
}

}  // namespace
}  // namespace mirelok::faults
