// One file reached through two mounts: an overlay's merged folder and its
// upper folder, a bindfs or sshfs (FUSE) mount and the folder beneath it, a file
// bind-mounted over a key's name. The file has two device numbers then, and
// is still never crypted with itself, never written by a trace, and a key
// mounted over its name is neither wiped nor created over. An overlay's
// lower folder and the merged folder that shows its files are one file too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "fault_support.h"
#include "run.h"
#include "tools.h"

namespace mirelok::faults {
namespace {

using testing::ReadFile;
using testing::RunMirelok;
using testing::TempDir;
using testing::WriteFile;

// A free TCP port on 127.0.0.1, 0 for none.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  if (s >= 0) close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return ok;
}

// An sshd of the test's own on a free port of 127.0.0.1, with a host key
// and a user key made in `dir`, that lets root in by that key alone.
class Sshd {
 public:
  explicit Sshd(const fs::path& dir) : dir_(dir / "ssh") {
    fs::create_directories(dir_);
    if (!fs::exists("/usr/sbin/sshd") || !testing::HaveTool("ssh-keygen")) {
      why_ = "openssh-server is not installed";
      return;
    }
    const std::string d = testing::Quote(dir_.string());
    if (testing::Shell("ssh-keygen -q -t ed25519 -N '' -f " + d +
                       "/host && ssh-keygen -q -t "
                       "ed25519 -N '' -f " +
                       d + "/user && cp " + d + "/user.pub " + d + "/authorized_keys")
            .status != 0) {
      why_ = "ssh-keygen cannot make the keys";
      return;
    }
    // sshd runs its unprivileged part in this folder, which Debian makes
    // only when the service starts.
    fs::create_directories("/run/sshd");
    port_ = FreePort();
    std::ofstream config(dir_ / "sshd_config");
    config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (dir_ / "host").string()
           << "\nAuthorizedKeysFile " << (dir_ / "authorized_keys").string()
           << "\nPidFile none\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
              "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
              "Subsystem sftp internal-sftp\n";
    config.close();
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open((dir_ / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").c_str(),
            nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0 && !Accepts(port_); ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ <= 0 || !Accepts(port_))
      why_ = "sshd does not start: " + testing::ReadText((dir_ / "sshd.log").string());
  }
  ~Sshd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& why() const { return why_; }
  // Mounts `folder` at `view` by sshfs through this sshd.
  bool Mount(const fs::path& folder, const fs::path& view) {
    if (!why_.empty()) return false;
    if (!testing::HaveTool("sshfs")) {
      why_ = "sshfs is not installed";
      return false;
    }
    const auto r = testing::Shell("sshfs -p " + std::to_string(port_) +
                                  " -o IdentityFile=" + testing::Quote((dir_ / "user").string()) +
                                  " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
                                  "BatchMode=yes root@127.0.0.1:" +
                                  testing::Quote(folder.string()) + " " +
                                  testing::Quote(view.string()) + " 2>&1");
    if (r.status != 0) why_ = "cannot mount sshfs here (no FUSE?): " + r.output;
    return r.status == 0;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

// The folder `real` seen a second time at `view`, through an overlay (real
// its upper folder), bindfs or sshfs; unmounted afterwards.
class SecondView {
 public:
  SecondView(const TempDir& dir, const std::string& kind) : view_(dir / "view") {
    fs::create_directories(dir / "real");
    fs::create_directories(view_);
    if (geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    if (kind == "sshfs") {
      sshd_ = std::make_unique<Sshd>(dir.path());
      mounted_ = sshd_->Mount(dir / "real", view_);
      if (!mounted_) why_ = sshd_->why();
    } else if (kind == "overlay") {
      fs::create_directories(dir / "lower");
      fs::create_directories(dir / "work");
      const std::string options = "lowerdir=" + (dir / "lower").string() +
                                  ",upperdir=" + (dir / "real").string() +
                                  ",workdir=" + (dir / "work").string();
      mounted_ = mount("overlay", view_.c_str(), "overlay", 0, options.c_str()) == 0;
      if (!mounted_) why_ = std::string("cannot mount an overlay here: ") + std::strerror(errno);
    } else {
      if (!testing::HaveTool("bindfs")) {
        why_ = "bindfs is not installed";
        return;
      }
      mounted_ = testing::Shell("bindfs " + testing::Quote((dir / "real").string()) + " " +
                                testing::Quote(view_.string()) + " 2>/dev/null")
                     .status == 0;
      if (!mounted_) why_ = "cannot mount bindfs here (no FUSE?)";
    }
  }
  ~SecondView() {
    if (mounted_) umount2(view_.c_str(), MNT_DETACH);
    sshd_.reset();  // after the mount that uses it
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path view_;
  bool mounted_ = false;
  std::string why_;
  std::unique_ptr<Sshd> sshd_;
};

// A file and a second one of the same size, times and content (a copy such
// as `cp -p` makes) under another name. Their access time is ahead of every
// other time, so that a read leaves it where it is.
void WriteWithTwin(const fs::path& folder, const std::string& name, const std::string& twin,
                   const Bytes& bytes) {
  struct timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1] = times[0];
  times[0].tv_sec += 3600;
  times[1].tv_sec -= 7200;
  for (const std::string& n : {name, twin}) {
    WriteFile(folder / n, bytes);
    utimensat(AT_FDCWD, (folder / n).c_str(), times, 0);
  }
}

// The access and modification times, to the nanosecond.
std::vector<long> Times(const fs::path& p) {
  struct stat st = {};
  stat(p.c_str(), &st);
  return {st.st_atim.tv_sec, st.st_atim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

class TwoMounts : public ::testing::TestWithParam<const char*> {};

// The key crypted with itself through the other mount is refused, either
// way round; a twin of the key, alike in all but being another file, is
// crypted with it (to zeros, as any file crypted with its own copy).
TEST_P(TwoMounts, KeyIsNeverCryptedWithItself) {
  TempDir dir;
  SecondView view(dir, GetParam());
  if (!view.mounted()) GTEST_SKIP() << view.why();
  const Bytes key = RandomBytes(40000, 41);
  WriteWithTwin(dir / "real", "MIRELOK.KEY", "TWIN", key);
  auto run = [&dir](const std::string& data, const std::string& drive) {
    RemoveScreenshots(dir.path());
    const auto r = RunMirelok(dir.path(), {"--exit-codes", "--screenshot=s%d.png", "--mount=B:real",
                                           "--mount=V:view", data, "/KEY:" + drive});
    EXPECT_EQ(r.exitCode, ExitCodeFor(FinalMessage(dir.path()))) << r.stderrText;
    return FinalMessage(dir.path());
  };
  const fs::path real = dir / "real" / "MIRELOK.KEY", twin = dir / "real" / "TWIN";
  const auto times = Times(real);
  EXPECT_EQ(run("V:MIRELOK.KEY", "B"), "FILE IS THE KEY!");
  EXPECT_EQ(run("B:MIRELOK.KEY", "V"), "FILE IS THE KEY!");
  EXPECT_TRUE(ReadFile(real) == key);
  // The time set to tell them apart is put back, and no other is changed.
  EXPECT_EQ(Times(real), times);
  for (const char* drive : {"B", "V"}) {
    WriteWithTwin(dir / "real", "MIRELOK.KEY", "TWIN", key);
    const auto keyTimes = Times(real);
    EXPECT_EQ(run(std::string(drive[0] == 'B' ? "V" : "B") + ":TWIN", drive), "DONE!");
    EXPECT_TRUE(ReadFile(twin) == Bytes(key.size(), 0)) << drive;
    EXPECT_TRUE(ReadFile(real) == key) << drive;
    EXPECT_EQ(Times(real), keyTimes) << drive;
  }
}

// A trace that names the data file through the other mount is refused before
// anything is written (it would cut the file, and then grow it as it crypts);
// a screenshot there is left out.
TEST_P(TwoMounts, HostOutputsNeverWriteTheDataFile) {
  TempDir dir;
  SecondView view(dir, GetParam());
  if (!view.mounted()) GTEST_SKIP() << view.why();
  const Bytes plain = RandomBytes(40000, 42);
  WriteFile(dir / "real" / "F", plain);
  const auto r = testing::RunRaw(
      dir.path(), {"--display=headless", "--trace=view/F", "--mount=B:real", "B:F", "/PASSWORD:X"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.stderrText.find("--trace: view/F is a file the program works on"), std::string::npos)
      << r.stderrText;
  EXPECT_TRUE(ReadFile(dir / "real" / "F") == plain);
  // A screenshot there, taken once the file is crypted, is left out.
  const auto s =
      RunMirelok(dir.path(), {"--screenshot=view/F", "--mount=B:real", "B:F", "/PASSWORD:X"});
  EXPECT_NE(s.stderrText.find("cannot write the screenshot view/F"), std::string::npos)
      << s.stderrText;
  EXPECT_TRUE(ReadFile(dir / "real" / "F") == CryptWithBlock(plain, PasswordKey("X")));
  // Standard error appended to it through the other mount says nothing
  // there; the crypt undoes the one before.
  const auto e = testing::Shell("cd " + testing::Quote(dir.path().string()) + " && " +
                                testing::Quote(testing::BinaryPath()) +
                                " --display=headless --mount=B:real B:F /PASSWORD:X 2>>view/F");
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(ReadFile(dir / "real" / "F") == plain);
}

INSTANTIATE_TEST_SUITE_P(Mounts, TwoMounts, ::testing::Values("overlay", "bindfs", "sshfs"),
                         [](const auto& info) { return std::string(info.param); });

// An overlay's merged folder shows a file of its lower folder as it is
// until it is first written, when it is copied up: crypted there with the
// lower file as its key, or the lower file with it, the file is crypted
// with itself. Nothing is written, and nothing copied up, with or without
// metacopy; written with a password, the copy is crypted and the lower file
// stays as it was.
class LowerFolder : public ::testing::TestWithParam<const char*> {};

TEST_P(LowerFolder, IsTheFileTheMergedFolderShows) {
  TempDir dir;
  for (const char* d : {"lower", "upper", "work", "merged"}) fs::create_directories(dir / d);
  const Bytes key = RandomBytes(40000, 45);
  WriteFile(dir / "lower" / "MIRELOK.KEY", key);
  const fs::path merged = dir / "merged";
  const std::string options = "lowerdir=" + (dir / "lower").string() +
                              ",upperdir=" + (dir / "upper").string() +
                              ",workdir=" + (dir / "work").string() + ",metacopy=" + GetParam();
  if (geteuid() != 0 || mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount an overlay here: "
                 << (geteuid() != 0 ? "mounting needs root" : std::strerror(errno));
  }
  auto run = [&dir](const std::string& in, const std::vector<std::string>& args) {
    RemoveScreenshots(dir.path());
    std::vector<std::string> full = {"--exit-codes", "--screenshot=" + (dir / "s%d.png").string()};
    full.insert(full.end(), args.begin(), args.end());
    const auto r = RunMirelok(dir / in, full);
    EXPECT_EQ(r.exitCode, ExitCodeFor(FinalMessage(dir.path()))) << r.stderrText;
    return FinalMessage(dir.path());
  };
  EXPECT_EQ(run("merged", {"--mount=A:" + (dir / "lower").string(), "MIRELOK.KEY", "/KEY:A"}),
            "FILE IS THE KEY!");
  EXPECT_EQ(run("lower", {"--mount=A:" + merged.string(), "MIRELOK.KEY", "/KEY:A"}),
            "FILE IS THE KEY!");
  EXPECT_TRUE(ReadFile(dir / "lower" / "MIRELOK.KEY") == key);
  EXPECT_TRUE(ReadFile(merged / "MIRELOK.KEY") == key);
  EXPECT_FALSE(fs::exists(dir / "upper" / "MIRELOK.KEY")) << "copied up";
  EXPECT_EQ(run("merged", {"MIRELOK.KEY", "/PASSWORD:X"}), "DONE!");
  EXPECT_TRUE(ReadFile(merged / "MIRELOK.KEY") == CryptWithBlock(key, PasswordKey("X")));
  EXPECT_TRUE(ReadFile(dir / "lower" / "MIRELOK.KEY") == key);
  umount2(merged.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Overlay, LowerFolder, ::testing::Values("off", "on"),
                         [](const auto& info) { return std::string("metacopy_") + info.param; });

// A file bind-mounted over a key's name is another file than the folder's
// own, as a link is: read as a key, never wiped or created over.
TEST(BindMountedKey, NeitherWipedNorCreatedOver) {
  TempDir dir;
  fs::create_directory(dir / "drive");
  const Bytes plain = RandomBytes(40000, 43), victim = RandomBytes(20000, 44);
  WriteFile(dir / "drive" / "F", plain);
  WriteFile(dir / "victim.txt", victim);
  WriteFile(dir / "drive" / "MIRELOK.KEY", {});
  const fs::path key = dir / "drive" / "MIRELOK.KEY";
  if (geteuid() != 0 ||
      mount((dir / "victim.txt").c_str(), key.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here";
  }
  auto run = [&dir](const std::vector<std::string>& args) {
    RemoveScreenshots(dir.path());
    std::vector<std::string> full = {"--screenshot=s%d.png", "--mount=B:drive"};
    full.insert(full.end(), args.begin(), args.end());
    RunMirelok(dir.path(), full);
    return FinalMessage(dir.path());
  };
  EXPECT_EQ(run({"B:F", "/KEY:B", "/WIPEKEY"}), "ERROR WIPING KEY");
  EXPECT_TRUE(ReadFile(dir / "victim.txt") == victim);
  EXPECT_EQ(run({"/CREATEKEY", "/KEY:B"}), "ERROR CREATING KEY");
  EXPECT_TRUE(ReadFile(dir / "victim.txt") == victim);
  // Read through, it is a key: the crypt above used it, and this one undoes it.
  EXPECT_EQ(run({"B:F", "/KEY:B"}), "DONE!");
  EXPECT_TRUE(ReadFile(dir / "drive" / "F") == plain);
  umount2(key.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace mirelok::faults
