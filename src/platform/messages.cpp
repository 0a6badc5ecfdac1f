// The run's final message at the edge of the emulated PC. The program draws
// it on the screen and reports it; the display may print it, and the process
// ends with the message's own exit code instead of the 0 that every message
// gives on DOS (which --dos-exit-codes keeps).
//
// The notices of runs that do less than their user may think are printed on
// standard error, one line each, in every display.
#include <cctype>

#include "platform/code_page.h"
#include "platform/dos.h"
#include "platform/file_layer.h"
#include "platform/host.h"
#include "switches/switches.h"

namespace mirelok {
namespace {

// How the command line came to give the empty password: the first argument
// that begins with /PASSWORD: holds nothing after it, or no argument has the
// colon and one is /PASSWORD followed by something else (/PASSWORD=secret),
// which the program takes for /PASSWORD alone. Written out, that argument
// would show the password, so only a separator is named.
void WarnEmptyPassword() {
  int other = 0;
  for (int i = 1; i <= ArgumentCount(); ++i) {
    if (ArgumentGivesValue(i, "PASSWORD")) {
      other = 0;
      break;
    }
    if (other == 0 && ArgumentIsSwitch(i, "PASSWORD") && ArgumentText(i).len > 9) other = i;
  }
  constexpr const char* Consequence =
      "the file is crypted with the empty password, which anyone can undo";
  if (other == 0) {
    host::Warn("/PASSWORD gives no password: %s", Consequence);
    return;
  }
  // "=" in /PASSWORD=..., nothing where the next character may belong to
  // the password itself (/PASSWORDsecret).
  const char after = ArgumentText(other).ch[9];
  const char separator[2] = {std::ispunct(static_cast<unsigned char>(after)) != 0 ? after : '\0',
                             '\0'};
  host::Warn(
      "/PASSWORD%s... is read as /PASSWORD with no password (it is written "
      "/PASSWORD:text): %s",
      separator, Consequence);
}

}  // namespace

void ReportFinalMessage(FinalMessage message, const ShortString& text) {
  host::Host& h = host::TheHost();
  host::Pc& pc = host::ThePc();
  pc.report.finalMessageId = message;
  pc.report.finalMessage = text;
  pc.report.finalMessageReported = true;
  // Held by the terminal display until it gives the terminal back.
  const bool every = h.display != nullptr && h.display->PrintsEveryFinalMessage();
  if (every || pc.report.finalDetail[0] != '\0') host::PrintFinalLine();
  if (h.display != nullptr) h.display->ShowFinalMessage(message, text.ch, text.len);
  // The key's open is the last one before its message.
  if (message == FinalMessage::KeyNotFound && files::ReadOnlyReason != nullptr) {
    const char drive = text.ch[RowOf(message).driveAt];
    host::Warn(
        "the key file %s is there but read-only (%s): the program opens its key for reading "
        "and writing, as on DOS, so that /WIPEKEY can overwrite it; make it writable, or copy "
        "it to a writable folder and name that with --mount=%c:FOLDER",
        files::ReadOnlyPath, files::ReadOnlyReason, drive >= 'A' && drive <= 'Z' ? drive : 'D');
  }
}

void ReportNotice(Notice notice, const ShortString& name, std::uint32_t number) {
  host::Pc& pc = host::ThePc();
  const unsigned bit = 1u << static_cast<unsigned>(notice);
  if ((pc.report.noticesGiven & bit) != 0) return;
  pc.report.noticesGiven |= bit;
  char hostName[3 * 255 + 1];
  if (!host::DosToHost(name.View(), hostName, sizeof hostName)) hostName[0] = '\0';
  switch (notice) {
    case Notice::ShortKeyFile:
      if (number == 0) {
        host::Warn("the key file %s is empty: nothing is crypted, the file is left as it was",
                   hostName);
      } else {
        host::Warn(
            "the key file %s holds only %u bytes, less than a block: only the first %u "
            "bytes of each block of 16384 are crypted, the rest is left as it was (plain "
            "text stays readable)",
            hostName, static_cast<unsigned>(number), static_cast<unsigned>(number));
      }
      break;
    case Notice::EmptyPassword:
      WarnEmptyPassword();
      break;
    case Notice::KeyOverPassword:
      host::Warn(
          "both /KEY and /PASSWORD are given: the file is crypted with the key file %s, "
          "not with the password",
          hostName);
      break;
  }
}

bool CommandLineRefused() {
  return host::ThePc().report.refusesMode;
}

namespace host {

int FinalExitCode(int code) {
  const Host& h = TheHost();
  const Pc& pc = ThePc();
  if (code != 0 || h.options.dosExitCodes) return code;
  if (pc.report.finalMessageReported) return RowOf(pc.report.finalMessageId).exitCode;
  return pc.report.bannerWord != 0 ? RowOf(FinalMessage::BannerForUnknownWords).exitCode : code;
}

namespace {

// The first argument is a file name: no switch, and no Unix option (-h).
bool FileNameFirst() {
  const ShortString first = ArgumentText(1);
  return first.len > 0 && first.ch[0] != '/' && first.ch[0] != '-';
}

// Every switch the program asks for, matched as the program matches it (by
// its start: /KEYBOARD is /KEY).
bool KnownSwitch(int i) {
  static constexpr std::string_view Switches[] = {"?", "CREATEKEY", "KEY", "WIPEKEY", "PASSWORD"};
  for (std::string_view name : Switches) {
    if (ArgumentIsSwitch(i, name)) return true;
  }
  return false;
}

// A mode's command line: the first word that is no switch the program knows
// after the file name, 0 for none. Key-file and password mode take the
// first argument for the file; one that holds a '/' ends them with NO FILE
// SPECIFIED! before any file is opened, and says why, so the words after it
// are left to that. Key-disk creation names no file: a word first that is
// written as a switch must be one.
int UnknownWordOfAMode() {
  const bool createsKey = SwitchPresent("CREATEKEY");
  const ShortString first = ArgumentText(1);
  if (!createsKey && first.View().find('/') != std::string_view::npos) return 0;
  for (int i = 1; i <= ArgumentCount(); ++i) {
    if (i == 1 && !(createsKey && first.ch[0] == '/')) continue;
    if (!KnownSwitch(i)) return i;
  }
  return 0;
}

}  // namespace

bool ModeSwitchPresent() {
  return SwitchPresent("CREATEKEY") || SwitchPresent("KEY") || SwitchPresent("PASSWORD");
}

void NoteBannerWord() {
  Host& h = TheHost();
  Pc& pc = ThePc();
  pc.report.bannerWord = 0;
  pc.report.refusesMode = false;
  // The help screen does nothing with the file, whatever else is given.
  if (SwitchPresent("?")) return;
  // The program's dispatch: a mode switch leaves the banner out. A word in
  // a mode's command line that is no switch (/WIPEKY, an extra file name)
  // would be ignored, and the run would say DONE! for less than its user
  // asked: it shows the banner instead, unless DOS's exit codes are kept.
  if (ModeSwitchPresent()) {
    pc.report.bannerWord = UnknownWordOfAMode();
    pc.report.refusesMode = pc.report.bannerWord != 0 && !h.options.dosExitCodes;
    return;
  }
  // The first word that is neither a switch nor the file name in first
  // place (a word written as a Unix option, -h, is no file name), else the
  // file name. Nothing but /WIPEKEY, which needs /KEY, names no file.
  for (int i = 1; i <= ArgumentCount() && pc.report.bannerWord == 0; ++i) {
    if (!(i == 1 && FileNameFirst()) && !ArgumentIsSwitch(i, "WIPEKEY")) pc.report.bannerWord = i;
  }
  if (pc.report.bannerWord == 0 && FileNameFirst()) pc.report.bannerWord = 1;
}

void WarnBannerWord() {
  const Pc& pc = ThePc();
  const int word = pc.report.bannerWord;
  if (word == 0) return;
  constexpr const char* Switches =
      "so only the banner was shown and nothing was done; the switches are /PASSWORD:text, "
      "/PASSWORD:?, /KEY:d, /WIPEKEY, /CREATEKEY and /? (see mirelok1 --help)";
  const bool mode = ModeSwitchPresent();
  const char* consequence = !mode || pc.report.refusesMode
                                ? Switches
                                : "so it is ignored, as on DOS with --dos-exit-codes";
  // A password written with a blank in it is cut there by the command line:
  // the word after a password may be the rest of it, never shown.
  const ShortString before = ArgumentText(word - 1);
  const std::string_view password = before.len > 10 ? before.View().substr(10) : "";
  if (mode && ArgumentGivesValue(word - 1, "PASSWORD") && password != "?" && !password.empty()) {
    Warn(
        "the word after /PASSWORD:... is no switch (not named: it may be the rest of a password "
        "that the command line cut at a blank; type such a password at /PASSWORD:?), %s",
        consequence);
    return;
  }
  // NAME:VALUE is named without its value, which may be a password
  // (/PASWORD:secret); a drive (A:FILE) is part of a name.
  ShortString shown = ArgumentText(word);
  const std::size_t colon = shown.View().find(':');
  if (colon != std::string_view::npos && colon != 1 && colon + 1 < shown.len) {
    shown.len = static_cast<std::uint8_t>(colon + 1);
    for (char c : std::string_view("...")) AppendChar(shown, c);
  }
  char name[3 * 255 + 1];
  if (!DosToHost(shown.View(), name, sizeof name)) name[0] = '\0';
  if (!mode && word == 1 && FileNameFirst()) {
    Warn("no switch says what to do with '%s', %s", name, consequence);
  } else {
    Warn("'%s' is no switch, %s", name, consequence);
  }
}

bool AtPasswordPrompt() {
  const Pc& pc = ThePc();
  return pc.report.asksForPassword && !pc.report.finalMessageReported;
}

}  // namespace host
}  // namespace mirelok
