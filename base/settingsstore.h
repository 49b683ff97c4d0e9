// The settings store: reads the parameter file "NEWS.PRM", the environment
// and the command line into the records of base/settings.h, and writes the
// parameter file back, keeping the lines it does not know.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

// The sources of options: the program's arguments (without the program
// name) and its environment strings ("NAME=value"), in their order. Set by
// LoadSettings; LookupOption reads them.
struct OptionSourcesRecord {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};
extern OptionSourcesRecord OptionSources;

// The process's own environment block as a list of "NAME=value" strings.
std::vector<std::string> ProcessEnvironment();

// The environment as the program's settings source: USER and MAILDIR are
// left out. This platform sets them for other purposes (every login sets
// USER; MAILDIR names the user's Maildir), and taking them would override
// the "user" setting and put the program's files into that Maildir.
// "-user=" and "-maildir=" still work.
std::vector<std::string> SettingsEnvironment(std::vector<std::string> environment);

struct SettingLine {
  std::string key;
  std::string value;
};

// The two line forms: "key = value" (key without blanks, lower-cased), or
// a first word kept as written and the rest of the line. Leading blanks of
// the value are removed, and one pair of enclosing double quotes.
SettingLine SplitSettingLine(std::string_view line);

// Splits the line and, when its key is known, stores the value. Returns the key.
std::string ApplySettingLine(std::string_view line);

// True when `key` is one of the keys the store knows.
bool IsSettingKey(std::string_view key);
// The most bytes the value of `key` holds (0 for a key without a text value
// or an unknown one), and the text the value lives in (null when it is not
// kept as a text). The one table of keys and limits, for every reader and
// for the dialogs.
std::size_t SettingLimit(std::string_view key);
std::string* SettingText(std::string_view key);
// The byte a flag or mode setting ("pop-readonly", "nntp-tls", ...) lives
// in; null for a key of another kind or an unknown one.
std::uint8_t* SettingFlag(std::string_view key);
// Every key the store knows, in the store's order.
std::vector<std::string> SettingKeys();

// Applies every line of the file in order; with `recordKeys` each line's key
// also goes into SharedKeys. False when the file cannot be opened or read.
bool ReadSettingsFile(const std::string& path, bool recordKeys);

// A "-name" or "-name=value" argument, else a non-empty environment
// variable of that name (letter case ignored).
bool LookupOption(std::string_view name, std::string& value);
bool LookupOption(std::string_view name);

// The whole start-up load, in its fixed order (network-login detection,
// "maildir", the parameter file, the environment, the command line, the
// shared file in network-login mode).
void LoadSettings(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment);

// The default mail directory when no network login is found:
// $XDG_DATA_HOME/kestrel/, else $HOME/.local/share/kestrel/ (from `environment`).
std::string DefaultMailDir(const std::vector<std::string>& environment);

// A dotted IPv4 address read as the parameter file reads one: a text not
// beginning with a digit gives 0.0.0.0; up to four numbers, each taken mod 256.
IPv4 ParseDottedAddress(std::string_view text);

// The value text the parameter file gets for a known key (passwords
// scrambled and quoted).
std::string SettingValueText(std::string_view key);

// True when a write leaves the key out (SharedKeys / SaveKeyFilter rule).
bool KeyLeftOut(std::string_view key);

// Replaces the first line with `key` (or appends one) by the written form:
// the key padded to 20 columns, "= ", the value. Does nothing for a key left out.
void PutSettingLine(std::vector<std::string>& lines, std::string_view key, std::string_view value);

// The keys written to the parameter file, in their order.
const std::vector<std::string>& WrittenSettingKeys();
// Keys written after those only when set or already in the file.
const std::vector<std::string>& OptionalSettingKeys();

// Rewrites the parameter file with the current values through a ".$$$"
// temporary; the old file stays untouched when anything fails.
bool WriteSettingsFile(const std::string& path);

// The save at exit and by "Sa&ve settings": group file, "news-active",
// window placement, then the parameter file; a failure shows
// "Unable to save setup". Returns whether the file was written.
bool SaveSetup();

// The password obfuscation of the parameter file: same length, printable
// characters 32 to 127.
std::string ScrambleText(std::string_view text);
std::string UnscrambleText(std::string_view text);
