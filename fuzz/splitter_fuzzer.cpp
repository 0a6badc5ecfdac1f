// The DOS command line from any host arguments (the input's lines): the
// splitter alone, the conversion to code page 437, then the whole host
// option parser that ends in them.
#include "fuzz_support.h"
#include "host/host_options.h"
#include "platform/code_page.h"

using namespace mirelok;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = fuzz::Lines(fuzz::AsText(data, size));

  // Each DOS argument is one run of bytes above 32 in the joined line, cut
  // at 255, in order, and no run is lost.
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  const std::vector<std::string> split = host::SplitDosCommandLine(arguments);
  std::size_t next = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    if (static_cast<unsigned char>(line[at]) <= 32) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && static_cast<unsigned char>(line[end]) > 32) ++end;
    fuzz::Check(next < split.size(), "a run of the line is missing", line);
    const std::string& piece = split[next++];
    fuzz::Check(!piece.empty() && piece.size() <= 255, "an argument of bad length", piece);
    fuzz::Check(std::string_view(line).substr(at, end - at).starts_with(piece) &&
                    (piece.size() == end - at || piece.size() == 255),
                "an argument that is not its run", piece);
    at = end;
  }
  fuzz::Check(next == split.size(), "more arguments than runs", line);

  // Host text to code page 437 never grows, ASCII stays as it is, and a code
  // page 437 text goes to the host's form and back unchanged.
  for (const std::string& a : arguments) {
    const std::string dos = host::HostToDos(a);
    fuzz::Check(dos.size() <= a.size(), "a conversion that grew", a);
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
      if (static_cast<unsigned char>(a[i]) < 0x80) {
        j = dos.find(a[i], j);
        fuzz::Check(j != std::string::npos, "an ASCII byte lost or moved", a);
        ++j;
      }
    }
    if (dos.find('\0') != std::string::npos) continue;  // no name holds one
    std::string back(3 * dos.size() + 1, '\0');
    fuzz::Check(host::DosToHost(dos, back.data(), back.size()), "no room for the host form", dos);
    fuzz::Check(host::HostToDos(back.c_str()) == dos, "a name that does not come back", dos);
  }

  // The host options in front of the same line.
  std::vector<const char*> argv{"mirelok1"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  host::Options options;
  std::string error;
  const host::ParseResult result =
      host::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
  fuzz::Check((result == host::ParseResult::Error) == !error.empty(),
              "an error without a message, or a message without an error", error);
  for (const std::string& a : options.dosArguments) {
    fuzz::Check(!a.empty() && a.size() <= 255, "a DOS argument of bad length", a);
  }
  return 0;
}
