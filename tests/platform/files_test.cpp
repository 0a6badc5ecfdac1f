// The DOS file layer on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "inprocess.h"
#include "platform/dos.h"
#include "run.h"
#include "tools.h"

namespace mirelok {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartRun();
    fs::create_directories(dir.path() / "Sub" / "Deeper");
    fs::create_directories(dir.path() / "floppy");
    WriteFile(dir / "Report.Doc", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    WriteFile(dir.path() / "Sub" / "Deeper" / "file.txt", {42});
    host::Options& o = host::TheHost().options;
    o.mounts = {{'C', dir.path().string()}, {'B', (dir.path() / "floppy").string()}};
    std::string error;
    ASSERT_TRUE(host::InitFiles(o, error)) << error;
    TakeFileStatus();
  }
  void TearDown() override {
    for (FileHandle* h : {&a, &b}) {
      if (h->open) CloseFile(*h);
    }
    TakeFileStatus();
  }
  std::uint16_t Open(FileHandle& h, const char* name) {
    OpenForUpdate(h, ShortString::From(name));
    return TakeFileStatus();
  }
  testing::TempDir dir;
  FileHandle a = {}, b = {};
};

// Two runs in one process: what the first leaves behind (a key typed ahead,
// a file open and locked, the display memory, a notice given) is gone in the
// second, as it is for a new process.
TEST_F(FilesTest, NothingOfOneRunReachesTheNext) {
  const ShortString key = ShortString::From("KEY.DAT");
  host::PushKey({'x', 0});
  SetVideoMode(GraphicsMode);
  FrameBuffer[100] = 9;
  ::testing::internal::CaptureStderr();
  ReportNotice(Notice::KeyOverPassword, key, 0);
  ASSERT_NE(::testing::internal::GetCapturedStderr(), "");
  OpenForUpdate(a, ShortString::From("REPORT.DOC"));
  WriteExact(a, "x", 1);
  ASSERT_EQ(TakeFileStatus(), 0);
  a = {};  // the program's own handle goes with its run state

  SetUp();  // the next run
  // No key typed ahead: the headless display answers the key wait with Enter.
  EXPECT_EQ(GetKeyChar(), 13);
  EXPECT_EQ(std::count(std::begin(FrameBuffer), std::end(FrameBuffer), 0), FrameBytes);
  ::testing::internal::CaptureStderr();
  ReportNotice(Notice::KeyOverPassword, key, 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "") << "the notice is given again";
  // The first run's file is closed and its lock gone: written again.
  OpenForUpdate(b, ShortString::From("REPORT.DOC"));
  WriteExact(b, "y", 1);
  EXPECT_EQ(TakeFileStatus(), 0);
}

// An image mapped to a drive is held open and locked for the whole run; the
// next run in the process starts without it, its lock gone.
TEST_F(FilesTest, AnImageDriveOfOneRunIsClosedForTheNext) {
  if (!testing::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
  const std::string image = (dir.path() / "FLOPPY.IMG").string();
  ASSERT_EQ(testing::Shell("mkfs.fat -C " + testing::Quote(image) + " 1440").status, 0);
  host::Options& o = host::TheHost().options;
  o.mounts.push_back({'D', image});
  std::string error;
  ASSERT_TRUE(host::InitFiles(o, error)) << error;
  CreateEmpty(a, ShortString::From("D:NEW.TXT"));
  WriteExact(a, "x", 1);
  ASSERT_EQ(TakeFileStatus(), 0);
  a = {};

  SetUp();  // the next run, without the image
  const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0) << "the image is still locked";
  close(fd);
}

TEST_F(FilesTest, NamesResolveWithoutRegardToCase) {
  EXPECT_EQ(Open(a, "REPORT.DOC"), 0);
  EXPECT_EQ(Open(a, "c:\\report.doc"), 0);
  EXPECT_EQ(Open(a, "\\SUB\\DEEPER\\FILE.TXT"), 0);
  EXPECT_EQ(Open(a, "SUB\\DEEPER\\..\\DEEPER\\.\\FILE.TXT"), 0);
  EXPECT_EQ(FileLength(a), 1u);
}

TEST_F(FilesTest, FailuresGiveDosStatusCodes) {
  fs::create_directories(dir.path() / "locked");
  WriteFile(dir / "ro.txt", {1});
  fs::permissions(dir / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  // A host path with "/" is no DOS name, even where the host would find the file.
  struct Case {
    const char* name;
    std::uint16_t status;
  } cases[] = {
      {"MISSING.TXT", 2},
      {"NOSUCH\\FILE.TXT", 3},
      {"REPORT.DOC\\X", 3},
      {"SUB", 5},
      {"RO.TXT", 5},
      {"Q:\\FILE", 152},
      {"#:\\MIRELOK.KEY", 152},
      {"..\\OUTSIDE", 3},
      {"", 2},
      {"SUB/DEEPER/FILE.TXT", 2},
      {"../OUTSIDE", 2},
      {"../\\OUTSIDE", 3},
      {"SUB\\..//REPORT.DOC", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(a, c.name), c.status) << c.name;
    EXPECT_FALSE(a.open) << c.name;
  }
  // Creating over a read-only file or a folder is refused too.
  CreateEmpty(a, ShortString::From("RO.TXT"));
  EXPECT_EQ(TakeFileStatus(), 5);
  EXPECT_EQ(ReadFile(dir / "ro.txt").size(), 1u);
  CreateEmpty(a, ShortString::From("SUB"));
  EXPECT_EQ(TakeFileStatus(), 5);
  // Nor can a "/" name create a file beside the drive's folder.
  CreateEmpty(a, ShortString::From("../ESCAPED.KEY"));
  EXPECT_EQ(TakeFileStatus(), 2);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "ESCAPED.KEY"));
}

TEST_F(FilesTest, NoHandleLeft) {
  FileHandle handles[20] = {};
  std::uint16_t last = 0;
  int opened = 0;
  for (FileHandle& h : handles) {
    last = Open(h, "REPORT.DOC");
    if (last != 0) break;
    ++opened;
  }
  EXPECT_EQ(last, 4);
  EXPECT_GE(opened, 3);
  for (FileHandle& h : handles) {
    if (h.open) CloseFile(h);
  }
  EXPECT_EQ(TakeFileStatus(), 0);
}

TEST_F(FilesTest, HostOutOfDescriptorsIsNoHandleLeft) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Use up every descriptor the host allows, then open.
    rlimit limit = {16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (dup(0) >= 0) {
    }
    FileHandle h = {};
    OpenForUpdate(h, ShortString::From("REPORT.DOC"));
    _exit(TakeFileStatus() == 4 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FilesTest, TwoHandlesKeepTheirOwnPositions) {
  ASSERT_EQ(Open(a, "REPORT.DOC"), 0);
  ASSERT_EQ(Open(b, "report.doc"), 0);
  std::uint8_t buffer[4];
  EXPECT_EQ(ReadBlock(a, buffer, 4), 4);
  const std::uint8_t patch[] = {0xAA, 0xBB};
  WriteExact(b, patch, 2);
  EXPECT_EQ(ReadBlock(a, buffer, 4), 4);
  EXPECT_EQ(buffer[0], 5);  // the write through b did not move a
  EXPECT_FALSE(AtEndOfFile(a));
  EXPECT_EQ(ReadBlock(a, buffer, 4), 2);  // fewer at the end is no error
  EXPECT_TRUE(AtEndOfFile(a));
  EXPECT_EQ(TakeFileStatus(), 0);
  CloseFile(b);
  EXPECT_EQ(ReadFile(dir / "Report.Doc"),
            (std::vector<std::uint8_t>{0xAA, 0xBB, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Positions past 4 GiB on a sparse file, the handles set where a crypt of
// the whole file would have brought them: the blocks on either side of
// 4 GiB read and write where they lie, the end test sees the 64-bit end,
// and the length is the DOS one, 32 bits wide.
TEST_F(FilesTest, PositionsGoPastFourGiB) {
  constexpr std::uint64_t Four = 1ull << 32, Size = Four + 20000;
  const fs::path big = dir / "BIG";
  {
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(Size)) != 0) {
      close(fd);
      GTEST_SKIP() << "the temporary folder takes no sparse file of more than 4 GiB";
    }
    const std::uint8_t marks[] = {0x11, 0x22, 0x33};
    ASSERT_EQ(pwrite(fd, &marks[0], 1, static_cast<off_t>(Four - 1)), 1);
    ASSERT_EQ(pwrite(fd, &marks[1], 1, static_cast<off_t>(Four)), 1);
    ASSERT_EQ(pwrite(fd, &marks[2], 1, static_cast<off_t>(Size - 1)), 1);
    close(fd);
  }
  // The file to crypt, as the command line names it: read and written on
  // two handles, as the program does.
  host::TheHost().options.dosArguments = {"BIG", "/PASSWORD:X"};
  ASSERT_EQ(Open(a, "BIG"), 0);
  ASSERT_EQ(Open(b, "BIG"), 0);
  EXPECT_EQ(FileLength(a), static_cast<std::uint32_t>(Size));  // 20000: the size modulo 2^32
  static std::uint8_t block[16384];
  a.position = b.position = Four - sizeof block;
  EXPECT_EQ(ReadBlock(a, block, sizeof block), sizeof block);
  EXPECT_EQ(block[sizeof block - 1], 0x11);
  block[sizeof block - 1] = 0xA1;
  WriteExact(b, block, sizeof block);
  EXPECT_EQ(ReadBlock(a, block, sizeof block), sizeof block);
  EXPECT_EQ(block[0], 0x22);
  EXPECT_FALSE(AtEndOfFile(a));
  EXPECT_EQ(ReadBlock(a, block, sizeof block), 20000 - sizeof block);
  EXPECT_EQ(block[20000 - sizeof block - 1], 0x33);
  EXPECT_TRUE(AtEndOfFile(a));
  block[0] = 0xA3;
  WriteExact(b, block, sizeof block);
  EXPECT_EQ(b.position, Four + sizeof block);
  EXPECT_EQ(TakeFileStatus(), 0);
  CloseFile(a);  // as the program closes them: the reading handle first
  CloseFile(b);
  EXPECT_EQ(TakeFileStatus(), 0);
  EXPECT_EQ(fs::file_size(big), Size);
  const int fd = open(big.c_str(), O_RDONLY);
  std::uint8_t got[3] = {};
  EXPECT_EQ(pread(fd, &got[0], 1, static_cast<off_t>(Four - 1)), 1);
  EXPECT_EQ(pread(fd, &got[1], 1, static_cast<off_t>(Four)), 1);
  EXPECT_EQ(pread(fd, &got[2], 1, static_cast<off_t>(Size - 1)), 1);
  close(fd);
  EXPECT_EQ(got[0], 0xA1);
  EXPECT_EQ(got[1], 0xA3);
  EXPECT_EQ(got[2], 0x33);
}

TEST_F(FilesTest, ShortReadsZeroWritesAndClosedHandles) {
  ASSERT_EQ(Open(a, "REPORT.DOC"), 0);
  std::uint8_t buffer[16];
  ReadExact(a, buffer, 16);
  EXPECT_EQ(TakeFileStatus(), StatusShortRead);
  WriteExact(a, buffer, 0);  // a transfer of 0 bytes never truncates
  EXPECT_EQ(TakeFileStatus(), 0);
  EXPECT_EQ(FileLength(a), 10u);
  CloseFile(a);
  EXPECT_EQ(TakeFileStatus(), 0);
  EXPECT_EQ(ReadBlock(a, buffer, 4), 0);
  EXPECT_EQ(TakeFileStatus(), StatusNotOpen);
  WriteExact(a, buffer, 4);
  EXPECT_EQ(TakeFileStatus(), StatusNotOpen);
  EXPECT_FALSE(AtEndOfFile(a));
  EXPECT_EQ(FileLength(a), 0u);
  CloseFile(a);
  EXPECT_EQ(TakeFileStatus(), StatusNotOpen);
}

TEST_F(FilesTest, StatusIsKeptUntilTakenAndReplacedByTheLatestFailure) {
  EXPECT_EQ(Open(a, "REPORT.DOC"), 0);
  OpenForUpdate(b, ShortString::From("MISSING"));
  std::uint8_t buffer[4];
  ReadBlock(a, buffer, 4);  // a success leaves the status alone
  OpenForUpdate(b, ShortString::From("Q:\\X"));
  EXPECT_EQ(TakeFileStatus(), StatusDriveNotReady);
  EXPECT_EQ(TakeFileStatus(), 0);
}

TEST_F(FilesTest, CreateEmptyTruncatesAndMakesAPrivateFile) {
  CreateEmpty(a, ShortString::From("B:\\MIRELOK.KEY"));
  ASSERT_EQ(TakeFileStatus(), 0);
  const std::uint8_t data[3] = {1, 2, 3};
  WriteExact(a, data, 3);
  CloseFile(a);
  EXPECT_EQ(TakeFileStatus(), 0);
  const fs::path key = dir.path() / "floppy" / "MIRELOK.KEY";
  EXPECT_EQ(ReadFile(key).size(), 3u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  CreateEmpty(a, ShortString::From("b:\\mirelok.key"));
  EXPECT_EQ(TakeFileStatus(), 0);
  EXPECT_EQ(FileLength(a), 0u);
}

TEST_F(FilesTest, SameFileSeesThroughNamesAndLinks) {
  fs::create_hard_link(dir / "Report.Doc", dir.path() / "floppy" / "MIRELOK.KEY");
  ASSERT_EQ(Open(a, "REPORT.DOC"), 0);
  ASSERT_EQ(Open(b, "B:\\MIRELOK.KEY"), 0);
  EXPECT_TRUE(SameFile(a, b));
  ASSERT_EQ(Open(b, "SUB\\DEEPER\\FILE.TXT"), 0);
  EXPECT_FALSE(SameFile(a, b));
}

// A name opened again must name the file it named at its first open: a
// file put in its place since (an editor saving by rename) is another file,
// whether the handle is still open, opened anew or opened after a close.
TEST_F(FilesTest, NameOpenedAgainMustFindTheSameFile) {
  ASSERT_EQ(Open(a, "REPORT.DOC"), 0);
  std::uint8_t buffer[4];
  ReadBlock(a, buffer, 4);
  ASSERT_EQ(Open(a, "REPORT.DOC"), 0);  // the same file: back at its start
  EXPECT_EQ(FilePosition(a), 0u);
  ASSERT_EQ(Open(b, "REPORT.DOC"), 0);
  CloseFile(b);
  WriteFile(dir / "NEW", {9, 9});
  fs::rename(dir / "NEW", dir / "Report.Doc");
  EXPECT_EQ(Open(b, "REPORT.DOC"), 2);
  EXPECT_EQ(Open(a, "REPORT.DOC"), 2);
  EXPECT_FALSE(a.open);
  CreateEmpty(a, ShortString::From("REPORT.DOC"));
  EXPECT_EQ(TakeFileStatus(), 0);  // creating makes a new file anyway
  EXPECT_EQ(ReadFile(dir / "Report.Doc").size(), 2u);
}

}  // namespace
}  // namespace mirelok
