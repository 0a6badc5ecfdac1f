/*
 * Checks how a switch and its value are found among the program's arguments. StartRun sets up the
 * arguments that SwitchPresent and SwitchValue then read, so it has to come before them in every
 * case.
 */
#include "switches/switches.h"

#include <gtest/gtest.h>

#include "inprocess.h"

namespace mirelok {
namespace {

struct Case {
  std::vector<std::string> args;
  const char* name;
  bool present;
  const char* value;
};

TEST(Switches, PresenceAndValue) {
  // A name matches as a prefix at the start of an argument, so /KEYBOARD counts as KEY. For the
  // value, a bare /KEY is passed over for a later /KEY:B, but /KEY: ends the search with an empty
  // value.
  const Case cases[] = {
      {{}, "KEY", false, ""},
      {{"FILE", "/key:b"}, "KEY", true, "b"},
      {{"FILE", "/KEYBOARD"}, "KEY", true, ""},
      {{"FILE", "/KEY", "/KEY:B"}, "KEY", true, "B"},
      {{"FILE", "/KEY:", "/KEY:B"}, "KEY", true, ""},
      {{"FILE", "/KEY:A", "/KEY:B"}, "KEY", true, "A"},
      {{"FILE", "/KEY:B:C"}, "KEY", true, "B:C"},
      {{"FILE/KEY:B"}, "KEY", false, ""},
      {{"/?"}, "?", true, ""},
      {{"/?X"}, "?", true, ""},
      {{"FILE", "/CREATEKEY", "/WIPEKEY"}, "KEY", false, ""},
      {{"FILE", "/password:MiXed/Case"}, "PASSWORD", true, "MiXed/Case"},
      {{"FILE", "/PASSWORD"}, "PASSWORD", true, ""},
      {{"/PASSWORD:first", "x", "/PASSWORD:second"}, "PASSWORD", true, "first"},
      {{"X/PASSWORD:no"}, "PASSWORD", false, ""},
  };
  for (const Case& c : cases) {
    testing::StartRun(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(SwitchPresent(c.name), c.present) << line << "? " << c.name;
    EXPECT_EQ(SwitchValue(c.name).View(), c.value) << line << "? " << c.name;
  }
}

TEST(Switches, ValueKeepsUpTo255Characters) {
  // The prefix /PASSWORD: adds 10 characters, making 260, so the last 5 are lost.
  const std::string longValue(250, 'v');
  testing::StartRun({"F", "/PASSWORD:" + longValue});
  // The argument is cut at 255 characters, so 245 of the value remain.
  EXPECT_EQ(SwitchValue("PASSWORD").len, 245);
}

}  // namespace
}  // namespace mirelok
