// The fault sweep: every file operation of a run made to fail in turn, for
// each mode and each kind of failure, until a run goes through untouched.
// Each run must end normally with the final message that belongs to the
// failing operation, and leave nothing lost: the data file plain, wholly
// crypted or crypted up to a block boundary (so that the same key finishes
// or undoes it), a key file wiped only after a finished crypt, and a key
// disk that failed never reported as made.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fault_support.h"
#include "run.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

enum class Mode { Password, CreateKey, KeyFile, KeyFileWipe };
enum class Op { Open, Create, AtEnd, Read, ReadKey, Write, Length, Close };
enum class On { Data, Key };
// Where an operation stands in the run, which decides the final message.
enum class Stage { OpenData, OpenSecond, Loop, Wipe };

struct Step {
  Op op;
  On on;
  Stage stage;
  std::size_t asked = 0, got = 0;  // reads: the bytes asked for and those there are
  std::size_t offset = 0;          // data writes: where the block goes
};

const char* Name(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Create:
      return "create";
    case Op::AtEnd:
      return "at-end";
    case Op::Read:
      return "read";
    case Op::ReadKey:
      return "read-exact";
    case Op::Write:
      return "write";
    case Op::Length:
      return "length";
    case Op::Close:
      return "close";
  }
  return "?";
}

// The file operations a run makes, in order, as the modes are built: two
// handles on the data file, the key file read in step with it and reopened
// when its end was reached at the start of a block.
std::vector<Step> Steps(Mode mode, std::size_t dataBytes, std::size_t keyBytes) {
  std::vector<Step> s;
  if (mode == Mode::CreateKey) {
    s.push_back({Op::Create, On::Key, Stage::OpenData});
    for (int i = 0; i < 64; ++i) s.push_back({Op::Write, On::Key, Stage::Loop});
    s.push_back({Op::Close, On::Key, Stage::Loop});
    return s;
  }
  const bool keyed = mode != Mode::Password;
  s.push_back({Op::Open, On::Data, Stage::OpenData});
  s.push_back({Op::Open, On::Data, Stage::OpenSecond});
  if (keyed) s.push_back({Op::Open, On::Key, Stage::OpenSecond});
  std::size_t q = 0;
  for (std::size_t done = 0; done < dataBytes; done += Block) {
    const std::size_t n = std::min(Block, dataBytes - done);
    s.push_back({Op::AtEnd, On::Data, Stage::Loop});
    s.push_back({Op::Read, On::Data, Stage::Loop, Block, n});
    // A short block must be the last one: the run makes sure it is.
    if (n < Block) s.push_back({Op::AtEnd, On::Data, Stage::Loop});
    if (keyed) {
      s.push_back({Op::AtEnd, On::Key, Stage::Loop});
      if (q >= keyBytes) {
        s.push_back({Op::Open, On::Key, Stage::Loop});
        q = 0;
      }
      s.push_back({Op::ReadKey, On::Key, Stage::Loop, n, std::min(n, keyBytes - q)});
      // A short key read is the key's end only if the key says so.
      if (keyBytes - q < n) s.push_back({Op::AtEnd, On::Key, Stage::Loop});
      q += std::min(n, keyBytes - q);
    }
    s.push_back({Op::Write, On::Data, Stage::Loop, n, n, done});
    s.push_back({Op::Length, On::Data, Stage::Loop});
  }
  s.push_back({Op::AtEnd, On::Data, Stage::Loop});
  s.push_back({Op::Close, On::Data, Stage::Loop});
  s.push_back({Op::Close, On::Data, Stage::Loop});
  if (keyed) s.push_back({Op::Close, On::Key, Stage::Loop});
  if (mode == Mode::KeyFileWipe) {
    s.push_back({Op::Open, On::Key, Stage::Wipe});
    for (int i = 0; i < 64; ++i) s.push_back({Op::Write, On::Key, Stage::Wipe});
    s.push_back({Op::Close, On::Key, Stage::Wipe});
  }
  return s;
}

// The final message a failure at this step must give, of whatever kind: a
// disk full or a short transfer on a read (a read that brings less than the
// file holds) is a failing read like any other, and a file that vanished
// from its folder is no longer there to be crypted, to crypt with or to wipe.
std::string Expected(Mode mode, const Step& step, const std::string& kind) {
  // Half of what was asked is all that was there: nothing was missed.
  if (kind == "short" && step.asked > 0 && step.got <= step.asked / 2) return "DONE!";
  if (mode == Mode::CreateKey) {
    return "ERROR CREATING KEY";
  }
  switch (step.stage) {
    case Stage::OpenData:
      return "FILE NOT FOUND!";
    case Stage::OpenSecond:
      return mode == Mode::Password ? "FILE NOT FOUND!" : "KEY IN A: NOT FOUND!";
    case Stage::Loop:
      break;
    case Stage::Wipe:
      return "ERROR WIPING KEY";
  }
  return "ERROR CRYPTING FILE";
}

struct Case {
  Mode mode;
  const char* kind;
  std::size_t keyBytes;  // key-file modes: the length of the key file
};

std::string Describe(const Case& c) {
  const char* modes[] = {"password", "create-key", "key-file", "key-file-wipe"};
  return std::string(modes[static_cast<int>(c.mode)]) + " " + c.kind +
         (c.keyBytes ? " key " + std::to_string(c.keyBytes) : "");
}

constexpr std::size_t DataBytes = 3 * Block + 1000;

// What every run of a case starts from, and what a whole crypt makes of it.
struct Inputs {
  Bytes plain, key, crypted, keyDisk;
};

// One run with the failure at `n`, judged. Returns false when the failure
// never fired (the run had fewer operations).
bool RunOne(const Case& c, const Inputs& in, long n, const std::vector<Step>& steps,
            std::ostringstream& log) {
  TempDir dir;
  const Bytes& plain = in.plain;
  const Bytes& key = in.key;
  const bool keyed = c.mode == Mode::KeyFile || c.mode == Mode::KeyFileWipe;
  WriteFile(dir / "F", plain);
  if (keyed) WriteFile(dir / "MIRELOK.KEY", key);
  std::vector<std::string> args = {"--screenshot=s%d.png",
                                   "--fail=" + std::to_string(n) + ":" + c.kind};
  switch (c.mode) {
    case Mode::Password:
      args.insert(args.end(), {"F", "/PASSWORD:X"});
      break;
    case Mode::CreateKey:
      args.insert(args.end(), {"--clock=01:02:03.04", "/CREATEKEY"});
      break;
    case Mode::KeyFile:
      args.insert(args.end(), {"F", "/KEY:A"});
      break;
    case Mode::KeyFileWipe:
      args.insert(args.end(), {"F", "/KEY:A", "/WIPEKEY"});
      break;
  }
  const auto r = RunMirelok(dir.path(), args);
  if (!Fired(r.trace, n)) {
    // The run that nothing touched must be a success, and the model of the
    // run's operations must have counted them right.
    EXPECT_EQ(static_cast<std::size_t>(n), steps.size() + 1) << Describe(c);
    EXPECT_EQ(FinalMessage(dir.path()), "DONE!") << Describe(c);
    return false;
  }
  const std::string where = Describe(c) + " at " + std::to_string(n);
  const std::string message = FinalMessage(dir.path());
  // A failure is never reported as a success, on the screen or to a script.
  EXPECT_EQ(r.exitCode, ExitCodeFor(message)) << where << ": " << message;
  EXPECT_TRUE(!r.trace.empty() && r.trace.back() == "exit " + std::to_string(r.exitCode)) << where;
  if (static_cast<std::size_t>(n) > steps.size()) {
    ADD_FAILURE() << where << ": more operations than the model counts";
    return true;
  }
  const Step& step = steps[static_cast<std::size_t>(n - 1)];
  const std::string expected = Expected(c.mode, step, c.kind);
  const bool vanished =
      std::string(c.kind) == "gone" && step.op != Op::Open && step.op != Op::Create;
  log << where << " " << Name(step.op) << (step.on == On::Key ? " key" : " data") << ": "
      << message;

  if (c.mode == Mode::CreateKey) {
    // A key disk that failed is reported as failed, and what it wrote is
    // the start of the key, as far as the disk took it.
    EXPECT_EQ(message, expected) << where << " " << Name(step.op);
    const fs::path keyPath = dir / "MIRELOK.KEY";
    if (fs::exists(keyPath)) {
      const Bytes written = ReadFile(keyPath);
      const Bytes& full = in.keyDisk;
      EXPECT_LE(written.size(), full.size()) << where;
      EXPECT_TRUE(std::equal(written.begin(), written.end(), full.begin())) << where;
      log << ", key " << written.size();
    } else {
      log << ", no key";
      EXPECT_TRUE(step.op == Op::Create || vanished) << where << ": the key file is missing";
    }
    log << "\n";
    return true;
  }

  const Bytes& crypted = in.crypted;
  if (!fs::exists(dir / "F")) {
    // The data file itself was taken away; what matters is that the run
    // does not claim to have crypted it.
    log << ", data gone\n";
    EXPECT_TRUE(vanished && step.on == On::Data) << where << ": the data file is missing";
    EXPECT_NE(message, "DONE!") << where << ": the data file vanished";
    return true;
  }
  const Bytes after = ReadFile(dir / "F");
  const std::string judged = Judge(plain, crypted, after);
  log << ", data " << judged;
  EXPECT_EQ(judged.rfind("torn", 0), std::string::npos) << where << " " << Name(step.op);
  if (judged != "crypted" || step.stage != Stage::Loop) {
    EXPECT_NE(message, "DONE!") << where << " " << Name(step.op) << ": data " << judged;
  }
  if (step.stage != Stage::Loop && step.stage != Stage::Wipe) {
    EXPECT_EQ(judged, "plain") << where << ": written before the crypt began";
  }

  // The key file: never wiped unless the data was wholly crypted; and the
  // same key, run once more, finishes what is left as a whole crypt would.
  if (keyed) {
    const fs::path keyPath = dir / "MIRELOK.KEY";
    if (fs::exists(keyPath)) {
      const Bytes keyAfter = ReadFile(keyPath);
      const bool wiped = keyAfter != key;
      log << (wiped ? ", key touched" : ", key kept");
      if (wiped) {
        EXPECT_EQ(judged, "crypted") << where << ": key wiped over an unfinished crypt";
        EXPECT_TRUE(message == "DONE!" || message == "ERROR WIPING KEY")
            << where << ": " << message;
      }
      if (message == "DONE!" && c.mode == Mode::KeyFileWipe) {
        EXPECT_GE(keyAfter.size(), KeyFileBytes) << where;
        EXPECT_TRUE(std::all_of(keyAfter.begin(), keyAfter.begin() + KeyFileBytes,
                                [](std::uint8_t b) { return b == 0; }))
            << where << ": DONE! over a key that is not wiped";
      }
    } else {
      log << ", key gone";
      EXPECT_TRUE(vanished && step.on == On::Key) << where << ": the key file is missing";
    }
  }
  if (message == "DONE!") {
    EXPECT_EQ(judged, "crypted") << where;
  }
  // A crypt that failed says on standard error how far it got, truly, and
  // to the byte where nothing is left unknown.
  const StopReport report = ParseStopReport(r.stderrText);
  if (message == "ERROR CRYPTING FILE") {
    EXPECT_EQ(CheckStopReport(report, plain, crypted, after), "") << where << ": " << r.stderrText;
    if (report.found && report.unknownTo == report.crypted) {
      EXPECT_EQ(report.crypted, CryptedBytes(judged, after.size()))
          << where << ": " << r.stderrText;
    }
  } else {
    EXPECT_FALSE(report.found) << where << ": " << r.stderrText;
  }
  if (message != expected) {
    ADD_FAILURE() << where << " " << Name(step.op) << (step.on == On::Key ? " key" : " data")
                  << ": the final message is \"" << message << "\", not \"" << expected << "\"";
  }
  if (judged.rfind("torn", 0) != 0) {
    if (keyed) WriteFile(dir / "MIRELOK.KEY", key);
    RemoveScreenshots(dir.path());
    const auto again =
        RunMirelok(dir.path(), {"--screenshot=s%d.png", "F", keyed ? "/KEY:A" : "/PASSWORD:x"});
    EXPECT_EQ(FinalMessage(dir.path()), "DONE!") << where << ", run again";
    const Bytes model =
        keyed ? CryptWithKeyFile(after, key) : CryptWithBlock(after, PasswordKey("X"));
    EXPECT_TRUE(ReadFile(dir / "F") == model) << where << ": a second run does not finish it";
  }
  log << "\n";
  return true;
}

class Sweep : public ::testing::TestWithParam<Case> {};

TEST_P(Sweep, EveryOperationFailsInTurn) {
  const Case c = GetParam();
  const auto steps = Steps(c.mode, DataBytes, c.keyBytes);
  Inputs in;
  in.plain = RandomBytes(DataBytes, 7);
  in.key = RandomBytes(c.keyBytes, 11);
  if (c.mode == Mode::CreateKey) in.keyDisk = KeyBlocks(ClockSeed(1, 2, 3, 4), 64);
  in.crypted = c.mode == Mode::Password ? CryptWithBlock(in.plain, PasswordKey("X"))
                                        : CryptWithKeyFile(in.plain, in.key);
  std::ostringstream log;
  long n = 1;
  while (RunOne(c, in, n, steps, log) && n < 400) ++n;
  EXPECT_LT(n, 400) << "the sweep did not end";
  if (HasFailure()) std::cout << log.str();
}

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const char* kind : {"io", "full", "short", "gone"}) {
    out.push_back({Mode::Password, kind, 0});
    out.push_back({Mode::CreateKey, kind, 0});
    out.push_back({Mode::KeyFile, kind, 20000});
    out.push_back({Mode::KeyFileWipe, kind, 20000});
    out.push_back({Mode::KeyFile, kind, KeyFileBytes});
  }
  return out;
}

// A disk that takes only part of a block (a full disk under a sparse file,
// say) must not leave that block half crypted: the countdown then tells the
// user exactly which blocks are crypted, and the same key finishes the job.
TEST(ShortWrite, LeavesNoTornBlock) {
  TempDir dir;
  const Bytes plain = RandomBytes(DataBytes, 7);
  WriteFile(dir / "F", plain);
  // Operation 9 is the write of the second block: the two opens, then
  // at-end, read, write and length of the first block, at-end and read.
  const auto r =
      RunMirelok(dir.path(), {"--screenshot=s%d.png", "--fail=9:short", "F", "/PASSWORD:X"});
  ASSERT_TRUE(Fired(r.trace, 9));
  EXPECT_EQ(FinalMessage(dir.path()), "ERROR CRYPTING FILE");
  EXPECT_EQ(Judge(plain, CryptWithBlock(plain, PasswordKey("X")), ReadFile(dir / "F")), "blocks 1");
}

// A key cut by a program that ignores its lock, while the run reads it in
// step with the data: the run must not go on with key bytes that are no
// longer in the key file, whether it asked the key's size just before the
// read or not.
TEST(CutKey, StopsTheCryptAtABlockBoundary) {
  const Bytes plain = RandomBytes(DataBytes, 7);
  const Bytes key = RandomBytes(KeyFileBytes, 11);
  const auto steps = Steps(Mode::KeyFile, DataBytes, KeyFileBytes);
  // The key is read for the second block: that read, and the key's end
  // test just before it.
  std::vector<long> ops;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].on == On::Key && (steps[i].op == Op::ReadKey || steps[i].op == Op::AtEnd)) {
      ops.push_back(static_cast<long>(i + 1));
    }
  }
  ASSERT_GE(ops.size(), 4u);
  // The key is cut where the second block's key begins.
  const Bytes cutKey(key.begin(), key.begin() + Block);
  const struct {
    long op;
    const char* message;
    Bytes data;
  } cases[] = {
      // Cut before the read: the read comes short of the size the key had,
      // and the crypt stops after the first block.
      {ops[3], "ERROR CRYPTING FILE",
       [&] {
         Bytes d = CryptWithKeyFile(plain, key);
         std::copy(plain.begin() + Block, plain.end(), d.begin() + Block);
         return d;
       }()},
      // Cut before the end test: the key has ended there, and the run goes
      // on with the key that is left, which restores what it crypted.
      {ops[2], "DONE!", CryptWithKeyFile(plain, cutKey)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "F", plain);
    WriteFile(dir / "MIRELOK.KEY", key);
    const auto r = RunMirelok(
        dir.path(),
        {"--screenshot=s%d.png", "--fail=" + std::to_string(c.op) + ":cut", "F", "/KEY:A"});
    ASSERT_TRUE(Fired(r.trace, c.op)) << c.op;
    EXPECT_EQ(FinalMessage(dir.path()), c.message) << c.op;
    EXPECT_TRUE(ReadFile(dir / "F") == c.data) << c.op;
    EXPECT_TRUE(ReadFile(dir / "MIRELOK.KEY") == cutKey) << c.op;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Sweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = Describe(info.param);
                           std::replace_if(
                               name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace mirelok::faults
