/*
 * Builds the terminal's answers to "--help" and "--version". The usage text is a fixed part
 * followed by the names from SettingKeys(), wrapped into lines.
 */
#include "app/commandline.h"

#include "base/settingsstore.h"
#include "base/version.h"

std::string UsageText() {
  std::string text =
      "Usage: kestrel [-key=value]... [news-host]\n"
      "A Usenet news reader and mail client.\n"
      "\n"
      "Options:\n"
      "  --help             show this text and exit\n"
      "  --version          show the version and exit\n"
      "  -platform NAME     the window system to use (for example xcb or wayland)\n"
      "  -display DISPLAY   the X display to open\n"
      "\n"
      "Settings: every key of the parameter file NEWS.PRM may be given on the\n"
      "command line as -key=value, or as an environment variable named like the\n"
      "key (except user and maildir, which the environment uses otherwise); the\n"
      "command line comes last and wins. The first argument without a dash is\n"
      "the news host (nntp-host).\n"
      "Keys:\n";
  std::string line = " ";
  for (const std::string& key : SettingKeys()) {
    // A line holds at most 76 characters, counting the space before the key: at 70, a key of 5
    // still fits (76) and one of 6 starts a new line (77).
    if (line.size() + 1 + key.size() > 76) {
      text += line + "\n";
      line = " ";
    }
    line += " " + key;
  }
  // A size of 1 is just the indent, so nothing is added when no key is left over.
  if (line.size() > 1) text += line + "\n";
  return text;
}

std::optional<std::string> CommandLineAnswer(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    if (a == "--help") return UsageText();
    if (a == "--version") return ProgramVersionLine() + "\n";
  }
  return std::nullopt;
}
