#include "run.h"

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "driver/final_messages.h"

namespace mirelok::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelok-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and folders made by tests must not stop the clean-up.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string BinaryPath() {
  return MIRELOK_BINARY;
}

int ExitCodeOfMessage(const std::string& message) {
  for (const FinalMessageRow& row : FinalMessages) {
    if (row.text.empty() || message.size() != row.text.size()) continue;
    // Any drive character where the text has its "d".
    std::string text(row.text);
    if (row.driveAt >= 0) text[static_cast<std::size_t>(row.driveAt)] = message[row.driveAt];
    if (message == text) return row.exitCode;
  }
  return -1;
}

std::string PrintedFinalMessage(const RunResult& run) {
  std::string found;
  std::istringstream lines(run.stderrText);
  for (std::string line; std::getline(lines, line);) {
    // A crypt that failed says after its message how far it got.
    if (line.starts_with("mirelok1: ERROR CRYPTING FILE: ")) line.resize(29);
    if (line.starts_with("mirelok1: ") && ExitCodeOfMessage(line.substr(10)) >= 0) {
      found = line.substr(10);
    }
  }
  return found;
}

std::string ScreenshotName(int n) {
  // Appended piece by piece: GCC 12 reports a false -Wrestrict for
  // "literal" + std::string at -O2 and above.
  std::string name = "s";
  name += std::to_string(n);
  name += ".png";
  return name;
}

void ExecMirelok(const std::vector<std::string>& args) {
  const std::string binary = BinaryPath();
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

std::vector<std::string> TracedKeys(const std::filesystem::path& trace) {
  std::vector<std::string> keys;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("key ")) keys.push_back(line.substr(4));
  }
  return keys;
}

RunResult RunRaw(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const std::string& stdinText) {
  const std::filesystem::path outPath = dir / ".stdout", errPath = dir / ".stderr",
                              inPath = dir / ".stdin";
  {
    std::ofstream in(inPath, std::ios::binary);
    in << stdinText;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecMirelok(args);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream out(outPath), err(errPath);
  std::stringstream o, e;
  o << out.rdbuf();
  e << err.rdbuf();
  result.stdoutText = o.str();
  result.stderrText = e.str();
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  std::filesystem::remove(inPath);
  return result;
}

RunResult RunMirelok(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const std::string& stdinText) {
  const std::filesystem::path tracePath = dir / ".trace";
  std::vector<std::string> full = {"--display=headless", "--trace=" + tracePath.string()};
  full.insert(full.end(), args.begin(), args.end());
  RunResult result = RunRaw(dir, full, stdinText);
  std::ifstream trace(tracePath);
  for (std::string line; std::getline(trace, line);) result.trace.push_back(line);
  std::filesystem::remove(tracePath);
  return result;
}

std::vector<std::string> Summary(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  std::string last;
  int count = 0;
  auto flush = [&] {
    if (count == 1) out.push_back(last);
    if (count > 1) out.push_back(last + " x" + std::to_string(count));
  };
  for (const std::string& line : trace) {
    // Events with a short argument keep it; the colour table is left out.
    std::string key = line.rfind("dac ", 0) == 0 ? "dac" : line;
    if (key == last) {
      ++count;
    } else {
      flush();
      last = key;
      count = 1;
    }
  }
  flush();
  return out;
}

std::vector<std::uint8_t> DacOf(const std::string& traceLine) {
  std::vector<std::uint8_t> dac;
  for (std::size_t i = 4; i + 1 < traceLine.size(); i += 2) {
    dac.push_back(static_cast<std::uint8_t>(std::stoi(traceLine.substr(i, 2), nullptr, 16)));
  }
  return dac;
}

Image ReadPng(const std::filesystem::path& path) {
  Image image;
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  FILE* f = file.get();
  if (f == nullptr) return image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Image{};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  if (image.indexed) {
    png_colorp colours;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    for (int i = 0; i < count; ++i) {
      image.palette.insert(image.palette.end(),
                           {colours[i].red, colours[i].green, colours[i].blue});
    }
  }
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  image.pixels.resize(rowBytes * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) png_read_row(png, &image.pixels[y * rowBytes], nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mirelok::testing
