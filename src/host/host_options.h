// The host options that come before the DOS command line, and the --keys
// notation for typed keys. They fill in the options of the emulated PC.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/options.h"

namespace mirelok::host {

enum class ParseResult { Run, Help, Version, Error };

// Parses argv[1..]; on Error, `error` holds one line for standard error.
ParseResult ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// Prints what a parse that does not run asks for (the usage, the version or
// the error on standard error) and returns the process's exit code; -1 for
// a run.
int AnswerParse(ParseResult result, const std::string& error);

// Parses the --keys notation; false with `error` set when it is malformed.
bool ParseKeys(std::string_view text, std::vector<Key>& keys, std::string& error);

// Splits the DOS command line the way DOS does: the host arguments joined by
// blanks, cut at every byte up to 32, each argument at most 255 characters.
// `cut`, when given, tells for each argument whether it was cut.
std::vector<std::string> SplitDosCommandLine(const std::vector<std::string>& arguments,
                                             std::vector<bool>* cut = nullptr);

// What --help prints.
std::string UsageText();

}  // namespace mirelok::host
