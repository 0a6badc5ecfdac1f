// Running the real mirelok1 binary in a temporary folder, and reading what it
// leaves behind: its exit code, its trace and its screenshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirelok::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exitCode = -1;
  std::vector<std::string> trace;  // the lines of --trace
  std::string stdoutText, stderrText;
};

// Runs the binary in `dir` with the given arguments (host options and DOS
// command line) and --display=headless --trace added in front.
RunResult RunMirelok(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const std::string& stdinText = "");

// Runs the binary with exactly these arguments, nothing added.
RunResult RunRaw(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const std::string& stdinText = "");

std::string BinaryPath();

// The exit code of a run that ends with this final message, from the
// program's table ("KEY IN d: NOT FOUND!" for any drive d); -1 for a text
// that is not a final message.
int ExitCodeOfMessage(const std::string& message);

// The final message that a headless run printed on standard error (the last
// line "mirelok1: MESSAGE" with one of the final messages, and after
// "ERROR CRYPTING FILE" how far the crypt got), "" for none.
std::string PrintedFinalMessage(const RunResult& run);

// Names a parameterised test after the `name` of its case, for
// INSTANTIATE_TEST_SUITE_P: readable, and the same in every build.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

// "s<n>.png", the name --screenshot=s%d.png gives the nth key wait's picture.
std::string ScreenshotName(int n);

// In a forked child: replaces it with the binary run with these arguments.
[[noreturn]] void ExecMirelok(const std::vector<std::string>& args);

// The codes of the "key N" lines of a trace file.
std::vector<std::string> TracedKeys(const std::filesystem::path& trace);

// The first words of each trace line, run-length encoded: "mode 13", "dac x3".
std::vector<std::string> Summary(const std::vector<std::string>& trace);

// The final messages drawn: the trace does not show text, so tests read the
// screen; this gives the 768-byte colour table of the given dac line.
std::vector<std::uint8_t> DacOf(const std::string& traceLine);

struct Image {
  int width = 0, height = 0;
  bool indexed = false;
  std::vector<std::uint8_t> pixels;   // indices when indexed, else RGB triples
  std::vector<std::uint8_t> palette;  // RGB triples when indexed
};
Image ReadPng(const std::filesystem::path& path);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace mirelok::testing
