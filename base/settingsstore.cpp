/*
 * Turns lines of key and value into the global settings records, and those records back into
 * parameter-file lines. One table gives each key its kind, length limit and target; ApplyValue
 * stores a value by its kind and SettingValueText is its counterpart for writing. LoadSettings
 * applies the sources one after another, so a later source overwrites an earlier one, and it fixes
 * the paths that SaveSetup uses afterwards. Saving edits the lines already in the file instead of
 * building a new one, so lines with unknown keys stay. SharedKeys and SaveKeyFilter decide which
 * keys a save may touch.
 */
#include "base/settingsstore.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/netlogin.h"
#include "base/prompts.h"
#include "base/safefile.h"
#include "base/secretstore.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "base/version.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

// The arguments and environment as LoadSettings received them, kept so that LookupOption can
// search them; until then it finds nothing that was not put here directly.
OptionSourcesRecord OptionSources;

namespace {

// How a value is parsed, stored and written. A new kind needs a case in both ApplyValue and
// SettingValueText.
enum class Kind {
  Protect, Text, User, Fullname, MailDirKey, NoBatch, Options, TitleFormat, Timeout, ViewerFont,
  ViewerColour, WinPosn, Password, Flag8, Debug, DbFile, IpTime, IpDns, Domain, CacheLimit
};
// Paths (kPath) keep their inner blanks: on this platform a directory such
// as "My Documents" is common. Only blanks around them are dropped.
enum Norm { kNone = 0, kNoBlanks = 1, kLower = 2, kPath = 4 };

// The limit stays 0 for the kinds that store no text, which never look at it. Kinds with a target
// of their own, such as Domain or WinPosn, leave both pointers null.
struct KeyInfo {
  const char* key;
  Kind kind;
  std::size_t limit;
  int norm;
  // Also set for User, Fullname and DbFile; the cases for these kinds dereference it without a
  // test, so a table row must not leave it null.
  std::string* text;      // Kind::Text, Password
  std::uint8_t* flag;     // Kind::Flag8
};

// Built on the first call and not changed afterwards, so pointers to its entries, which FindKey
// hands out, stay valid. The targets point into the global Settings object itself, so storing
// through them takes effect at once.
const std::vector<KeyInfo>& Keys() {
  static const std::vector<KeyInfo> keys = {
      {"protect", Kind::Protect, 0, kNone, nullptr, nullptr},
      {"nntp-host", Kind::Text, 79, kNoBlanks | kLower, &Settings.nntpHost, nullptr},
      {"smtp-host", Kind::Text, 79, kNoBlanks | kLower, &Settings.smtpHost, nullptr},
      {"site", Kind::Text, 80, kNone, &Settings.site, nullptr},
      {"organization", Kind::Text, 80, kNone, &Settings.organization, nullptr},
      {"user", Kind::User, 80, kNoBlanks, &Settings.user, nullptr},
      {"fullname", Kind::Fullname, 80, kNone, &Settings.fullname, nullptr},
      {"signame", Kind::Text, kShortMax, kPath, &Settings.signame, nullptr},
      {"maildir", Kind::MailDirKey, kShortMax, kPath, nullptr, nullptr},
      {"nobatch", Kind::NoBatch, 0, kNone, nullptr, nullptr},
      {"options", Kind::Options, 0, kNone, nullptr, nullptr},
      {"title-format", Kind::TitleFormat, 0, kNone, nullptr, nullptr},
      {"timeout", Kind::Timeout, 0, kNone, nullptr, nullptr},
      {"viewer-font", Kind::ViewerFont, kShortMax, kNone, nullptr, nullptr},
      {"viewer-colour", Kind::ViewerColour, 0, kNone, nullptr, nullptr},
      {"win-posn", Kind::WinPosn, 0, kNone, nullptr, nullptr},
      {"pop-host", Kind::Text, 79, kNone, &Settings.popHost, nullptr},
      {"pop-username", Kind::Text, 80, kNone, &Settings.popUsername, nullptr},
      {"pop-password", Kind::Password, 80, kNone, &Settings.popPassword, nullptr},
      {"pop-readonly", Kind::Flag8, 0, kNone, nullptr, &Settings.popReadonly},
      {"fetch-start", Kind::Flag8, 0, kNone, nullptr, &Settings.fetchStart},
      {"nntp-username", Kind::Text, 80, kNone, &Settings.nntpUsername, nullptr},
      {"nntp-password", Kind::Password, 80, kNone, &Settings.nntpPassword, nullptr},
      {"extract-dir", Kind::Text, 255, kNone, &Settings.extractDir, nullptr},
      {"insert-path", Kind::Text, 255, kNone, &Settings.insertPath, nullptr},
      {"attach-path", Kind::Text, 255, kNone, &Settings.attachPath, nullptr},
      {"save-filename", Kind::Text, 255, kNone, &Settings.saveFilename, nullptr},
      {"save-path", Kind::Text, 255, kNone, &Settings.savePath, nullptr},
      {"time-zone", Kind::Text, 80, kNone, &Settings.timeZone, nullptr},
      {"last-forward", Kind::Text, 255, kNone, &Settings.lastForward, nullptr},
      {"news-active", Kind::Flag8, 0, kNone, nullptr, &Settings.newsActive},
      {"news-start", Kind::Flag8, 0, kNone, nullptr, &Settings.newsStart},
      // Set by hand in the parameter file, the environment or the command
      // line; never written back.
      {"mime-attach", Kind::Flag8, 0, kNone, nullptr, &Settings.mimeAttach},
      // Drafts and the timed new-mail check.
      {"drafts", Kind::Flag8, 0, kNone, nullptr, &Settings.drafts},
      {"check-mail", Kind::Flag8, 0, kNone, nullptr, &Settings.checkMail},
      {"debug", Kind::Debug, 0, kNone, nullptr, nullptr},
      // Trace file names keep their letter case: this file system tells them apart.
      {"dbfile", Kind::DbFile, 255, kPath, &Settings.dbfile, nullptr},
      {"time-host", Kind::IpTime, 0, kNone, nullptr, nullptr},
      {"domain", Kind::Domain, 255, kNone, nullptr, nullptr},
      {"dns-host", Kind::IpDns, 0, kNone, nullptr, nullptr},
      {"nntp-tls", Kind::Flag8, 0, kNone, nullptr, &Settings.nntpTls},
      {"pop-tls", Kind::Flag8, 0, kNone, nullptr, &Settings.popTls},
      {"smtp-tls", Kind::Flag8, 0, kNone, nullptr, &Settings.smtpTls},
      {"smtp-username", Kind::Text, 80, kNone, &Settings.smtpUsername, nullptr},
      {"smtp-password", Kind::Password, 80, kNone, &Settings.smtpPassword, nullptr},
      {"tls-fingerprints", Kind::Text, 255, kNone, &Settings.tlsFingerprints, nullptr},
      {"keyring", Kind::Flag8, 0, kNone, nullptr, &Settings.keyring},
      {"plain-login-hosts", Kind::Text, 255, kLower, &Settings.plainLoginHosts, nullptr},
      {"pop-once", Kind::Flag8, 0, kNone, nullptr, &Settings.popOnce},
      {"cache-limit", Kind::CacheLimit, 0, kNone, nullptr, nullptr},
      {"address-book", Kind::Flag8, 0, kNone, nullptr, &Settings.addressBook},
      {"spell", Kind::Text, 80, kNone, &Settings.spell, nullptr},
      // Single-key reading (View menu).
      {"single-key", Kind::Flag8, 0, kNone, nullptr, &Settings.singleKey},
  };
  return keys;
}

// Returns null for an unknown key. The match is exact and the table is in lower case, so a caller
// with text from outside has to lower it first, as SplitSettingLine does with a key before "=".
const KeyInfo* FindKey(std::string_view key) {
  // Looked up for every line read and every value written or shown.
  static const std::unordered_map<std::string_view, const KeyInfo*> index = [] {
    std::unordered_map<std::string_view, const KeyInfo*> made;
    for (const KeyInfo& k : Keys()) made.emplace(k.key, &k);  // the first of a key counts
    return made;
  }();
  auto found = index.find(key);
  return found == index.end() ? nullptr : found->second;
}

// The cut comes last, so the limit counts only characters that are kept: a host of 85 characters
// of which 10 are blanks shrinks to 75 and passes a limit of 79 whole.
std::string Normalise(std::string_view value, int norm, std::size_t limit) {
  std::string v(value);
  if (norm & kNoBlanks) v = RemoveBlanks(v);
  if (norm & kPath) v = TrimBlanks(v);
  if (norm & kLower) v = ToLowerAscii(v);
  CutInPlace(v, limit);
  return v;
}

// Text that ParseWholeNumber refuses counts as 0; it does not leave the earlier setting in place.
long long WholeNumber(std::string_view value) {
  long long v = 0;
  return ParseWholeNumber(value, v) ? v : 0;
}

IPv4 ParseAddress(std::string_view value) {
  IPv4 a{};
  if (value.empty() || !IsDigit(value[0])) return a;
  std::size_t i = 0;
  for (int b = 0; b < 4; ++b) {
    unsigned v = 0;
    while (i < value.size() && IsDigit(value[i])) {
      // The mask keeps a long run of digits from overflowing; it does not alter the low eight
      // bits, which are all that is used below.
      v = (v * 10 + unsigned(value[i] - '0')) & 0xFFFFFFu;
      ++i;
    }
    a[b] = static_cast<std::uint8_t>(v & 0xFF);
    if (b < 3 && i < value.size() && value[i] == '.')
      ++i;
    else
      break;
  }
  return a;
}

// Directories are joined to file names by plain appending, so each must end in a slash. An empty
// name becomes "/".
std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Stores one value and overwrites what an earlier source gave; the precedence of the sources rests
// on the order of these calls alone. Protect, NoBatch and Debug ignore the value: the key being
// there is enough, so "debug=0" turns debugging on as well.
void ApplyValue(const KeyInfo& k, std::string_view value) {
  switch (k.kind) {
    case Kind::Protect:
      Settings.protect = true;
      ProtectMode = true;
      break;
    case Kind::Text:
    case Kind::DbFile:
      *k.text = Normalise(value, k.norm, k.limit);
      // Giving a trace file turns debugging on without a separate "debug" line.
      if (k.kind == Kind::DbFile) Settings.debug = true;
      break;
    // The star is compared before blanks are removed, so "* " is not the login name but ends up as
    // a literal "*". LoginName is copied at this moment, so it has to be filled before the line is
    // applied.
    case Kind::User:
      *k.text = value == "*" ? Cut(LoginName, k.limit) : Normalise(value, k.norm, k.limit);
      break;
    case Kind::Fullname:
      *k.text = value == "*" ? Cut(LoginFullName, k.limit) : Cut(value, k.limit);
      break;
    case Kind::MailDirKey:
      MailDir = WithSlash(Normalise(value, k.norm, k.limit));
      break;
    case Kind::NoBatch:
      Settings.batching = false;
      break;
    // The number is kept whole and its two view bits are copied to the live switches: 5 turns on
    // both full headers (1) and word wrap (4). SettingValueText folds the switches back in when
    // saving.
    case Kind::Options:
      Settings.options = static_cast<std::uint16_t>(WholeNumber(value));
      ViewOptions.fullHeaders = (Settings.options & 1) != 0;
      ViewOptions.wordWrap = (Settings.options & 4) != 0;
      break;
    case Kind::TitleFormat:
      Settings.titleFormat = static_cast<std::int16_t>(WholeNumber(value));
      break;
    case Kind::Timeout:
      Settings.timeout = static_cast<std::uint16_t>(WholeNumber(value));
      break;
    case Kind::CacheLimit:
      // Clamped before the cast, so that a negative number becomes 0 and not a huge unsigned one;
      // the top is 1048576.
      Settings.cacheLimitMb = static_cast<std::uint32_t>(std::clamp<long long>(WholeNumber(value), 0, 1 << 20));
      break;
    case Kind::ViewerFont:
      // The text is kept besides being handed to the hook, because SettingValueText falls back on
      // it when no viewerFontText hook is installed.
      Settings.viewerFont = Cut(value, k.limit);
      if (SettingsHooks.setViewerFont) SettingsHooks.setViewerFont(Settings.viewerFont);
      break;
    case Kind::ViewerColour:
      Settings.viewerColour = static_cast<std::int32_t>(WholeNumber(value));
      break;
    // Ten numbers separated by blanks, taken one after another from what is left of the value. The
    // order of the fields is the file format and must match the list in SettingValueText. The
    // length field is not part of it.
    case Kind::WinPosn: {
      WindowPlacement.given = true;
      std::string_view rest = value;
      std::int16_t* fields[] = {&WindowPlacement.flags, &WindowPlacement.showCmd,
                                &WindowPlacement.minX,  &WindowPlacement.minY,
                                &WindowPlacement.maxX,  &WindowPlacement.maxY,
                                &WindowPlacement.left,  &WindowPlacement.top,
                                &WindowPlacement.right, &WindowPlacement.bottom};
      for (std::int16_t* f : fields) *f = static_cast<std::int16_t>(TakeLenientNumber(rest));
      break;
    }
    case Kind::Password:
      *k.text = Cut(UnscrambleText(value), k.limit);
      break;
    // Only the low eight bits are stored, so 256 reads as 0.
    case Kind::Flag8: {
      std::string_view rest = value;
      *k.flag = static_cast<std::uint8_t>(TakeLenientNumber(rest) & 0xFF);
      break;
    }
    case Kind::Debug:
      Settings.debug = true;
      break;
    // The slot the settings record calls 1 is index 0 here.
    case Kind::IpTime:
      NetworkConfig.timeServers[0] = ParseAddress(value);
      break;
    case Kind::IpDns:
      NetworkConfig.nameServers[0] = ParseAddress(value);
      break;
    case Kind::Domain:
      NetworkConfig.domain = Cut(value, k.limit);
      break;
  }
}

// Matches the name with its letter case, unlike LookupOption, and takes the first entry. A
// variable that is missing and one that is empty both give an empty string.
std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    std::size_t eq = e.find('=');
    if (eq != std::string::npos && std::string_view(e).substr(0, eq) == name)
      return e.substr(eq + 1);
  }
  return {};
}

// Creates each missing level from the top down: for "/a/b/" it tries "/a/" and then "/a/b/". A
// level that exists already is no failure. The last check is still needed, since EEXIST also comes
// back when something other than a directory has the name.
bool MakeDirectories(const std::string& dir) {
  if (DirectoryExists(dir)) return true;
  std::string partial;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    partial += dir[i];
    if ((dir[i] == '/' || i + 1 == dir.size()) && partial != "/") {
      // Mode 0700 gives new directories to their owner alone.
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return DirectoryExists(dir);
}

// One fixed generator for the password obfuscation: a 32-bit xorshift
// restarted from the same seed at every call. Files depend on it: never change it.
class ScrambleSequence {
 public:
  // Returns a shift from 0 to 95, one for each of the 96 characters from 32 to 127. The state has
  // to stay a 32-bit unsigned type, since the left shifts rely on the upper bits falling off.
  unsigned Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % 96u;
  }

 private:
  // Must not be zero: a xorshift that starts at zero stays at zero, and every shift would be 0.
  std::uint32_t state_ = 0x2545F491u;
};

// A text value that reading would change (leading blanks are dropped, one
// pair of enclosing quotes is removed) is written inside double quotes.
std::string ReadableBack(const std::string& value) {
  bool leadingBlank = !value.empty() && IsBlank(value.front());
  // A lone quote has length 1 and SplitSettingLine strips quotes only from two characters up, so
  // it needs no wrapping. A value that is itself in quotes gets a second pair, and reading takes
  // off just the outer one.
  bool enclosed = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return leadingBlank || enclosed ? "\"" + value + "\"" : value;
}

// A parameter file made read-only is not replaced behind the user's back
// (the rename would succeed in a writable directory).
bool MayReplace(const std::string& path) {
  struct stat st;
  // No file there yet means there is nothing to protect, so writing may go on.
  if (::stat(path.c_str(), &st) != 0) return true;
  // The mode bits are tested apart from access(), which grants root write access even to a file
  // without any write bit.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

IPv4 ParseDottedAddress(std::string_view text) { return ParseAddress(text); }

// Copies the strings, so later changes to the process environment do not show in the result.
std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Setting keys are matched in lower case, so the common shell variables USER and MAILDIR would
// otherwise be taken for the "user" and "maildir" settings. Only these upper-case spellings are
// dropped; "user=" in lower case still counts.
std::vector<std::string> SettingsEnvironment(std::vector<std::string> environment) {
  std::vector<std::string> env;
  for (std::string& e : environment)
    if (e.rfind("USER=", 0) != 0 && e.rfind("MAILDIR=", 0) != 0) env.push_back(std::move(e));
  return env;
}

bool IsSettingKey(std::string_view key) { return FindKey(key) != nullptr; }

// 0 means either an unknown key or one whose value is not cut to a length.
std::size_t SettingLimit(std::string_view key) {
  const KeyInfo* k = FindKey(key);
  return k ? k->limit : 0;
}

// Null for an unknown key and for one whose kind has no text target. Writing through the pointer
// changes Settings directly, without the trimming and cutting that ApplyValue does; SettingLimit
// gives the length to keep to.
std::string* SettingText(std::string_view key) {
  const KeyInfo* k = FindKey(key);
  return k ? k->text : nullptr;
}

// Null unless the key is of kind Flag8.
std::uint8_t* SettingFlag(std::string_view key) {
  const KeyInfo* k = FindKey(key);
  return k ? k->flag : nullptr;
}

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const KeyInfo& k : Keys()) keys.emplace_back(k.key);
  return keys;
}

// Accepts "key = value" and "key value". The first "=" decides, even one inside the value, and all
// blanks before it are removed: Pop-Host  = "mail" gives the key pop-host and the value mail.
// Blanks after the value are kept, so a closing quote followed by a blank is not seen as enclosing
// and both quotes stay.
SettingLine SplitSettingLine(std::string_view line) {
  SettingLine out;
  std::string_view value;
  std::size_t eq = line.find('=');
  if (eq != std::string_view::npos) {
    out.key = ToLowerAscii(RemoveBlanks(line.substr(0, eq)));
    value = line.substr(eq + 1);
  } else {
    value = line;
    // TakeWord also moves value past the word, so what is left is the value.
    out.key = std::string(TakeWord(value));
  }
  value = TrimLeadingBlanks(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  out.value = std::string(value);
  return out;
}

// A line whose key is not in the table changes nothing, which is why the whole environment can be
// passed through here. The key is returned even then, so ReadSettingsFile records unknown keys
// too.
std::string ApplySettingLine(std::string_view line) {
  SettingLine s = SplitSettingLine(line.substr(0, std::min(line.size(), kShortMax)));
  if (const KeyInfo* k = FindKey(s.key)) ApplyValue(*k, s.value);
  // An explicit 0 looks the same as the default in Settings.keyring; this mark tells them apart
  // when the file is written.
  if (s.key == "keyring") Settings.keyringGiven = true;
  return s.key;
}

// Returns false if the file cannot be opened or reading breaks off; lines read before the break
// have taken effect already. With recordKeys set, the keys go to SharedKeys and KeyLeftOut then
// keeps them out of the user's own file.
bool ReadSettingsFile(const std::string& path, bool recordKeys) {
  TextReader reader;
  if (!reader.Open(path)) return false;
  std::string line;
  while (reader.ReadLine(line, kShortMax)) {
    std::string key = ApplySettingLine(line);
    if (recordKeys) SharedKeys.insert(key);
  }
  return !reader.Failed();
}

// Searches the arguments first, then the environment, ignoring letter case, and stops at the first
// match. An argument without "=" is found with an empty value, so "-protect" works as a switch,
// while a variable set to nothing counts as not found. When the result is false, value is left as
// it was.
bool LookupOption(std::string_view name, std::string& value) {
  std::string wanted = ToLowerAscii(name);
  for (const std::string& arg : OptionSources.arguments) {
    if (arg.empty() || arg[0] != '-') continue;
    std::string_view a = std::string_view(arg).substr(1);
    std::size_t eq = a.find('=');
    std::string_view optName = eq == std::string_view::npos ? a : a.substr(0, eq);
    if (ToLowerAscii(optName) == wanted) {
      value = eq == std::string_view::npos ? std::string() : std::string(a.substr(eq + 1));
      return true;
    }
  }
  for (const std::string& e : OptionSources.environment) {
    std::size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    if (ToLowerAscii(std::string_view(e).substr(0, eq)) != wanted) continue;
    if (eq + 1 >= e.size()) return false;
    value = e.substr(eq + 1);
    return true;
  }
  return false;
}

bool LookupOption(std::string_view name) {
  std::string ignored;
  return LookupOption(name, ignored);
}

// Only works out the name; creating the directory is up to LoadSettings. XDG_DATA_HOME counts only
// as an absolute path. Otherwise HOME is used, then the home directory of the user database, then
// "/". With HOME=/home/u the result is "/home/u/.local/share/kestrel/".
std::string DefaultMailDir(const std::vector<std::string>& environment) {
  std::string data = EnvValue(environment, "XDG_DATA_HOME");
  if (!data.empty() && data[0] == '/') return WithSlash(data) + "kestrel/";
  std::string home = EnvValue(environment, "HOME");
  if (home.empty()) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/";
  }
  return WithSlash(home) + ".local/share/kestrel/";
}

// Runs after every other source, so a password the store returns replaces one from the file or the
// command line. A failed read leaves the value that was there.
static void LoadSecrets() {
  SecretStore* store = CurrentSecretStore();
  if (!Settings.keyring || !store) return;
  for (const std::string& key : SecretSettingKeys()) {
    std::string value;
    // Relies on each key from SecretSettingKeys being in the table with a text target.
    if (store->Read(key, value)) *FindKey(key)->text = Cut(value, FindKey(key)->limit);
  }
}

// Precedence from low to high: the user's parameter file, the environment, the arguments, then the
// shared file of a network login, and for passwords the keyring. MailDir is used as the default
// directory unless the "maildir" option is given.
void LoadSettings(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
  OptionSources.arguments = arguments;
  OptionSources.environment = environment;
  SharedKeys.clear();
  SaveKeyFilter.clear();
  // Looked up ahead of the other options, so ProtectMode is set before the login is detected and
  // before any file is read.
  if (LookupOption("protect")) {
    ProtectMode = true;
    Settings.protect = true;
  }
  DetectNetworkLogin();
  std::string dirOption;
  // The parameter file lies in this directory, so the option has to be known before the arguments
  // are applied in their turn further down.
  if (LookupOption("maildir", dirOption)) {
    MailDir = WithSlash(Cut(TrimBlanks(dirOption), kShortMax));
  } else {
    // The default directory (or the per-user one of a login) is ours to create.
    MakeDirectories(MailDir);
  }
  ParameterFilePath = MailDir + "NEWS.PRM";
  // The group file is read from the mail directory, or else from the program directory as a
  // starting copy, but it is written to the mail directory in either case.
  if (FileExists(MailDir + "NEWS.INI"))
    GroupFileReadPath = MailDir + "NEWS.INI";
  else if (FileExists(ProgramDir + "NEWS.INI"))
    GroupFileReadPath = ProgramDir + "NEWS.INI";
  else
    GroupFileReadPath.clear();
  GroupFileWritePath = MailDir + "NEWS.INI";
  if (FileExists(ParameterFilePath)) ReadSettingsFile(ParameterFilePath, false);
  for (const std::string& e : environment) ApplySettingLine(e);
  bool hostTaken = false;
  for (const std::string& arg : arguments) {
    if (!arg.empty() && arg[0] == '-') {
      ApplySettingLine(std::string_view(arg).substr(1));
    } else if (!hostTaken) {
      // The first argument without a dash, an empty one included, is the news host; further ones
      // are ignored. Arguments apply from left to right, so it also replaces an "-nntp-host=" that
      // came before it.
      Settings.nntpHost = Cut(arg, 79);
      hostTaken = true;
    }
  }
  // Read last, so the shared values win over everything the user gave; their keys are recorded so
  // that a save does not copy them.
  if (NetWareLogin) {
    std::string shared = ProgramDir + "NEWS.PRM";
    if (FileExists(shared)) ReadSettingsFile(shared, true);
    if (Settings.user.empty()) Settings.user = Cut(LoginName, 80);
  }
  // A "maildir" line in any source may have changed MailDir since the path was first set, and
  // SaveSetup writes to this one.
  ParameterFilePath = MailDir + "NEWS.PRM";
  LoadSecrets();
  VersionText = ProgramVersionLine();
}

// Gives the text that ApplyValue would read back to the same setting. Unknown keys and the keys
// that are mere switches give an empty string.
std::string SettingValueText(std::string_view key) {
  const KeyInfo* k = FindKey(key);
  if (!k) return {};
  switch (k->kind) {
    case Kind::User:
      // A literal "*" (read from "* ") is written so that it is not taken
      // for the login name at the next start.
      if (*k->text == "*") return "* ";
      return ReadableBack(*k->text);
    case Kind::Text:
    case Kind::Fullname:
    case Kind::DbFile:
      return ReadableBack(*k->text);
    case Kind::Password:
      // Quoted in every case, since scrambled text may begin with a blank or be enclosed in quotes
      // by chance, and reading would strip those. An empty password gives a bare pair of quotes,
      // which WriteSettingsFile treats as unset.
      return "\"" + ScrambleText(*k->text) + "\"";
    case Kind::Flag8:
      // Written as a signed number: 255 comes out as -1, and the mask in ApplyValue turns -1 into
      // 255 again.
      return DecimalText(static_cast<std::int8_t>(*k->flag));
    case Kind::Options: {
      // Clears bits 0 and 2 and sets them afresh from the live switches; the other bits pass
      // through. A stored 13 with both switches off is written as 8.
      unsigned v = Settings.options & ~5u;
      if (ViewOptions.fullHeaders) v |= 1;
      if (ViewOptions.wordWrap) v |= 4;
      return DecimalText(v & 0xFFFF);
    }
    case Kind::TitleFormat:
      return DecimalText(Settings.titleFormat);
    case Kind::Timeout:
      return DecimalText(Settings.timeout);
    case Kind::CacheLimit:
      return DecimalText(static_cast<long long>(Settings.cacheLimitMb));
    case Kind::ViewerColour:
      return DecimalText(Settings.viewerColour);
    case Kind::ViewerFont:
      return SettingsHooks.viewerFontText ? SettingsHooks.viewerFontText() : Settings.viewerFont;
    case Kind::WinPosn: {
      const WindowPlacementRecord& w = WindowPlacement;
      std::string s;
      // Must list the fields in the order in which ApplyValue reads them.
      for (int v : {w.flags, w.showCmd, w.minX, w.minY, w.maxX, w.maxY, w.left, w.top, w.right,
                    w.bottom}) {
        if (!s.empty()) s += ' ';
        s += DecimalText(v);
      }
      return s;
    }
    case Kind::IpTime:
      return DottedText(NetworkConfig.timeServers[0]);
    case Kind::IpDns:
      return DottedText(NetworkConfig.nameServers[0]);
    case Kind::Domain:
      return ReadableBack(NetworkConfig.domain);
    case Kind::Protect:
    case Kind::MailDirKey:
    case Kind::NoBatch:
    case Kind::Debug:
      return {};
  }
  return {};
}

// Works in two ways. While SaveKeyFilter is filled, only the keys in it are saved and SharedKeys
// is not consulted; when it is empty, everything is saved except keys that came from the shared
// file.
bool KeyLeftOut(std::string_view key) {
  std::string k(key);
  if (SaveKeyFilter.empty()) return SharedKeys.count(k) != 0;
  return SaveKeyFilter.count(k) == 0;
}

namespace {

// The line written for a key: the key padded to 20 columns, "= ", the value.
std::string SettingLineText(std::string_view key, std::string_view value) {
  std::string line(key);
  // A longer key is not cut, it just pushes the "=" further right. The padding does no harm, as
  // reading removes blanks from the key.
  if (line.size() < 20) line.append(20 - line.size(), ' ');
  line += "= ";
  // One value, one line: a line feed would start a line of its own (a lone
  // CR does not end a line when the file is read, so it may stay).
  line += value.substr(0, std::min(value.size(), value.find('\n')));
  return line;
}

// The lines of a parameter file with each line's key split once, so that
// putting every key does not split every line again for each key.
class KeyedLines {
 public:
  explicit KeyedLines(std::vector<std::string>& lines) : lines_(lines) {
    for (std::size_t i = 0; i < lines_.size(); ++i) first_.emplace(SplitSettingLine(lines_[i]).key, i);
  }
  bool Has(const std::string& key) const { return first_.count(key) != 0; }
  // As PutSettingLine: the first line of the key is replaced, or one added.
  void Put(const std::string& key, std::string_view value) {
    if (KeyLeftOut(key)) return;
    // One lookup serves both cases: for a new key the index stored is the one the line appended
    // next will get.
    auto [at, added] = first_.emplace(key, lines_.size());
    if (added)
      lines_.push_back(SettingLineText(key, value));
    else
      lines_[at->second] = SettingLineText(key, value);
  }

 private:
  // Owned by the caller. The map holds indexes into it, so while this object is in use no line may
  // be removed or inserted elsewhere.
  std::vector<std::string>& lines_;
  std::unordered_map<std::string, std::size_t> first_;  // key -> its first line
};

}  // namespace

// For putting a single key: it splits the lines again on every call. The key must be in lower
// case, as it is compared with what SplitSettingLine returns.
void PutSettingLine(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
  if (KeyLeftOut(key)) return;
  for (std::string& l : lines) {
    if (SplitSettingLine(l).key == key) {
      l = SettingLineText(key, value);
      return;
    }
  }
  lines.push_back(SettingLineText(key, value));
}

// The order is that of lines added to a new file; lines already there keep their place. Keys in
// neither this list nor OptionalSettingKeys, such as "timeout" or "dbfile", are not written, but a
// line for them in the file stays.
const std::vector<std::string>& WrittenSettingKeys() {
  static const std::vector<std::string> keys = {
      "user",          "site",          "fullname",      "nntp-host",    "smtp-host",
      "time-host",     "dns-host",      "domain",        "organization", "signame",
      "options",       "title-format",  "viewer-font",   "viewer-colour", "win-posn",
      "pop-host",      "pop-username",  "pop-password",  "pop-readonly", "fetch-start",
      "nntp-username", "nntp-password", "extract-dir",   "insert-path",  "attach-path",
      "save-filename", "save-path",     "time-zone",     "last-forward", "news-active",
      "news-start"};
  return keys;
}

const std::vector<std::string>& OptionalSettingKeys() {
  static const std::vector<std::string> keys = {"nntp-tls",      "pop-tls",       "smtp-tls",
                                                "smtp-username", "smtp-password", "tls-fingerprints",
                                                "keyring",       "plain-login-hosts", "pop-once",
                                                "cache-limit",
                                                "address-book", "spell",
                                                // single-key reading
                                                "single-key"};
  return keys;
}

bool WriteSettingsFile(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadAllLines(path, lines, kShortMax)) {
    // A file that is there but cannot be read would lose its unknown lines.
    if (::access(path.c_str(), F_OK) == 0) return false;
    lines.clear();
  } else if (!MayReplace(path)) {
    return false;
  }
  // With "keyring" 1 the passwords go to the secret service and their lines
  // leave the file; one the service does not take stays in the file.
  std::set<std::string> inKeyring;
  SecretStore* store = CurrentSecretStore();
  if (Settings.keyring && store) {
    bool failed = false;
    for (const std::string& key : SecretSettingKeys()) {
      // A key that the file may not receive is not sent to the secret service either.
      if (KeyLeftOut(key)) continue;
      if (store->Write(key, *FindKey(key)->text)) {
        inKeyring.insert(key);
      } else {
        failed = true;
      }
    }
    // Has to come before KeyedLines is built, because removing lines shifts the indexes it keeps.
    std::erase_if(lines, [&](const std::string& l) { return inKeyring.count(SplitSettingLine(l).key) != 0; });
    if (failed) Notice("Kestrel", "Unable to save the passwords in the keyring; they are kept in NEWS.PRM.", Icon::Exclamation);
  }
  KeyedLines keyed(lines);
  for (const std::string& key : WrittenSettingKeys()) {
    if (inKeyring.count(key)) continue;
    // A placement never read nor taken from the window is not worth keeping:
    // it would open the next run with an empty window.
    if (key == "win-posn" && !WindowPlacement.given) continue;
    std::string value = SettingValueText(key);
    if (key == "viewer-font" && value.empty()) continue;  // no font known yet
    keyed.Put(key, value);
  }
  // The keys of secure connections and mail submission: a file of a user
  // who never set them stays as it was.
  for (const std::string& key : OptionalSettingKeys()) {
    if (inKeyring.count(key)) continue;
    std::string value = SettingValueText(key);
    // A "keyring" the user chose is kept, 0 too: it is not offered again.
    bool chosen = key == "keyring" && Settings.keyringGiven;
    // The three ways an unset value looks: empty text, a number 0 and an empty quoted password.
    bool unset = value.empty() || value == "0" || value == "\"\"";
    // The default here is not 0, so 0 is a real choice (no cache) and has to be written; unset
    // means equal to a fresh record. The same goes for "spell", where an empty text switches
    // checking off.
    if (key == "cache-limit") unset = Settings.cacheLimitMb == SettingsRecord{}.cacheLimitMb;
    if (key == "spell") unset = Settings.spell == SettingsRecord{}.spell;
    // A key that has a line is updated even when unset, or switching it off would not reach the
    // file.
    if (!keyed.Has(key) && !chosen && unset) continue;
    keyed.Put(key, value);
  }
  // A file that holds a password (scrambled only) is the owner's alone,
  // whatever mode it had.
  bool secret = false;
  // Checks the finished lines and not the settings, so a password line kept from the earlier file
  // counts too. An empty pair of quotes splits to an empty value and does not.
  for (const std::string& l : lines) {
    SettingLine line = SplitSettingLine(l);
    const KeyInfo* k = FindKey(line.key);
    if (k && k->kind == Kind::Password && !line.value.empty()) secret = true;
  }
  FileReplacer out;
  if (!out.Begin(path, secret ? FileMode::OwnerOnly : FileMode::Keep)) return false;
  for (const std::string& l : lines) out.WriteLine(l);
  return out.Commit();
}

// The hooks run first, because they bring the records up to date with the windows before these are
// written.
bool SaveSetup() {
  if (SettingsHooks.saveGroupFileIfModified) SettingsHooks.saveGroupFileIfModified();
  if (SettingsHooks.newsWindowActive)
    Settings.newsActive = SettingsHooks.newsWindowActive() ? 1 : 0;
  if (SettingsHooks.fillWindowPlacement) {
    SettingsHooks.fillWindowPlacement(WindowPlacement);
    // Without this mark WriteSettingsFile would leave out the "win-posn" line.
    WindowPlacement.given = true;
  }
  if (NetWareLogin) {
    // Under a network login only these personal keys are saved; others, such as the host names,
    // are left to the shared file.
    SaveKeyFilter = {"options",      "title-format", "viewer-font",   "viewer-colour",
                     "win-posn",     "pop-username", "pop-password",  "pop-readonly",
                     "nntp-username", "nntp-password", "extract-dir", "insert-path",
                     "attach-path",  "save-filename", "save-path",    "news-active",
                     "news-start",
                     // The user's own mail login and accepted certificates.
                     "smtp-username", "smtp-password", "tls-fingerprints", "keyring",
                     "plain-login-hosts", "pop-once",
                     // the user's own way of reading
                     "single-key"};
  }
  bool ok = WriteSettingsFile(ParameterFilePath);
  if (!ok) Notice("Kestrel", "Unable to save setup", Icon::Exclamation);
  // Emptied again so that KeyLeftOut goes back to the rule of the shared keys.
  if (NetWareLogin) SaveKeyFilter.clear();
  return ok;
}

// Moves each character from 32 to 127 round a ring of 96 by the next shift of the sequence; the
// length stays the same. With a shift of 90, "Z" (90) gives (58 + 90) % 96 = 52 and becomes "T"
// (84).
std::string ScrambleText(std::string_view text) {
  ScrambleSequence seq;
  std::string out(text);
  for (char& ch : out) {
    int c = static_cast<unsigned char>(ch);
    // Drawn for kept bytes as well, so that the shift depends on the position alone and
    // UnscrambleText stays in step.
    int r = static_cast<int>(seq.Next());
    // Bytes outside 32 to 127 (a tab, UTF-8) are kept, so they read back unchanged.
    if (c >= 32 && c <= 127) ch = static_cast<char>(32 + (((c - 32 + r) % 96) + 96) % 96);
  }
  return out;
}

// The inverse of ScrambleText: the same sequence from the same start, subtracted. The scrambled
// character is again within 32 to 127, so both sides pick the same bytes to change.
std::string UnscrambleText(std::string_view text) {
  ScrambleSequence seq;
  std::string out(text);
  for (char& ch : out) {
    int c = static_cast<unsigned char>(ch);
    int r = static_cast<int>(seq.Next());
    // The extra 96 is needed because % keeps the sign in C++: for "T" and a shift of 90, 52 - 90 =
    // -38, which becomes 58 and so "Z" again.
    if (c >= 32 && c <= 127) ch = static_cast<char>(32 + (((c - 32 - r) % 96) + 96) % 96);
  }
  return out;
}
