/*
 * Reads and writes vCard text and keeps the address book that is stored in that format. Text
 * passes through LogicalLines, which undoes folding, then SplitProperty, and ReadVCards turns the
 * properties into entries, problems and the raw bytes of refused cards. AddressBook keeps its
 * entries in a vector with a hash from lower-case address to position. Its sorted index is built
 * when needed, and a change to the entries marks it stale. Load must come before Save, because it
 * sets the path, the kept raw text and the flag that blocks writing over a file that could not be
 * read. The functions at the end work on one shared book: they remember recipients, import and
 * export.
 */
#include "mail/addressbook.h"

#include <algorithm>

#include "base/choosefile.h"
#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "mail/recipients.h"
#include "text/casefold.h"
#include "text/address.h"
#include "text/utf8.h"

namespace {

// A name as stored: control characters made blanks, blanks at the ends
// taken off, cut between characters.
std::string CleanName(std::string_view name) {
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    out += (u < 32 || u == 127) ? ' ' : c;
  }
  // When no character but blanks is left, both searches give npos, and the early return keeps the
  // substr below from being called with it.
  std::size_t b = out.find_first_not_of(' '), e = out.find_last_not_of(' ');
  if (b == std::string::npos) return "";
  out = out.substr(b, e - b + 1);
  // The limit counts bytes, not characters, so a name in a non-Latin script is cut after fewer
  // than 255 letters.
  return std::string(Utf8Prefix(out, kAddressFieldMax));
}

// Gives 0 to 15 for a hex digit of either case and -1 for another character, which lets the caller
// test both digits of a pair before using them.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes "=XX" pairs into bytes. In "=C3" the digits are 12 and 3, so the byte is 12 * 16 + 3 =
// 195. An "=" without two hex digits after it is copied as it stands, so damaged input loses
// nothing. Soft line breaks are already joined by LogicalLines.
std::string QuotedPrintable(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '=' && i + 2 < v.size()) {
      int h = HexDigit(v[i + 1]), l = HexDigit(v[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

// Backslash escapes of a text value: \n and \N a line end (kept as a
// blank in a name), \\ \, \; \: the character.
std::string Unescaped(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      // The increment steps over the escaped character, so in "\\\\n" the second backslash is
      // taken as text and does not start an escape of its own. A lone backslash at the end of the
      // value is copied by the other branch.
      char n = v[++i];
      out += (n == 'n' || n == 'N') ? ' ' : n;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The components of a structured value (N), split at unescaped ";".
std::vector<std::string> Components(std::string_view v) {
  // Starting with one empty part means the result is never empty, which ReadVCards relies on when
  // it reads parts[0] unchecked.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      // The escape is copied whole and decoded after the split. Decoding first would turn "\;"
      // into a separator: "a\;b;c" has to give "a;b" and "c".
      parts.back() += v[i];
      parts.back() += v[++i];
    } else if (v[i] == ';') {
      parts.emplace_back();
    } else {
      parts.back() += v[i];
    }
  }
  for (std::string& p : parts) p = Unescaped(p);
  return parts;
}

// Changes ASCII letters alone and leaves the bytes of UTF-8 characters as they are, independent of
// the locale.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One content line taken apart. Names and parameters are upper case so they compare directly with
// literals; the value keeps its case and is still encoded and escaped.
struct Property {
  std::string name;  // upper case, group taken off
  std::vector<std::string> params;  // upper case
  std::string value;
};

// "group.NAME;PARAM=x;TYPE="a,b":value"; false when there is no ":".
bool SplitProperty(std::string_view line, Property& p) {
  // A colon inside double quotes belongs to a parameter value, so the search for the one that ends
  // the head passes over it.
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return false;
  std::string head(line.substr(0, colon));
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  p.value = std::string(line.substr(colon + 1));
  p.params.clear();
  std::size_t semi = head.find(';');
  // Without a semicolon, semi is npos and substr takes the whole head; the parameter loop below
  // then does not run.
  p.name = head.substr(0, semi);
  std::size_t dot = p.name.rfind('.');
  // "ITEM1.EMAIL" becomes "EMAIL", so grouped properties are matched like plain ones.
  if (dot != std::string::npos) p.name = p.name.substr(dot + 1);
  while (semi != std::string::npos) {
    std::size_t next = head.find(';', semi + 1);
    p.params.push_back(head.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
    semi = next;
  }
  return true;
}

// Accepts the bare form "QUOTED-PRINTABLE" as well as "ENCODING=QUOTED-PRINTABLE". The argument
// must be upper case, as the stored parameters are.
bool HasParam(const Property& p, std::string_view param) {
  for (const std::string& s : p.params)
    if (s == param || s == "ENCODING=" + std::string(param)) return true;
  return false;
}

// The lines of the text, folded lines joined; a quoted-printable value of
// version 2.1 goes on over lines that end in "=". Each logical line keeps
// the number of its first physical line.
struct Logical {
  std::string text;
  int line;
  // From the start of the first physical line to just past the last one's line end, so that
  // ReadVCards can cut the untouched source text of a card it refuses.
  std::size_t begin, end;  // byte range in the text
};

// Walks the physical lines and either appends one to the logical line before it or starts a new
// one. Empty lines are dropped but still counted, so the numbers match what an editor shows.
std::vector<Logical> LogicalLines(std::string_view text) {
  std::vector<Logical> lines;
  std::size_t pos = 0;
  int number = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view raw = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++number;
    const bool folded = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    // Tested before folding, since a quoted-printable continuation may begin with a blank that is
    // part of the value. The encoding is looked for in the text before the first colon, so an
    // ordinary value that ends in "=", as base64 does, is not joined to the next line by this
    // branch.
    if (!lines.empty() && !lines.back().text.empty() && lines.back().text.back() == '=' &&
        Upper(lines.back().text.substr(0, lines.back().text.find(':'))).find("QUOTED-PRINTABLE") !=
            std::string::npos) {
      // A soft line break of quoted-printable: the next line goes on the
      // value as it is.
      lines.back().text.pop_back();
      lines.back().text += raw;
      lines.back().end = next;
    } else if (folded && !lines.empty()) {
      // One blank is removed, the one that marks the fold; further blanks belong to the text.
      lines.back().text += raw.substr(1);
      lines.back().end = next;
    } else if (!raw.empty()) {
      lines.push_back({std::string(raw), number, pos, next});
    }
    pos = next;
  }
  return lines;
}

// Puts a backslash before the characters that Unescaped takes one from, so a name such as "Doe,
// Jane" is written as "Doe\, Jane" and reads back unchanged.
std::string EscapedValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == ',' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

// Folds a content line at 75 bytes, between UTF-8 characters.
void AppendFolded(std::string& out, std::string_view line) {
  bool first = true;
  while (!line.empty()) {
    // Later pieces get 74 bytes because the leading blank counts towards the 75. A line of 100
    // bytes becomes 75 bytes, then a blank and the other 25.
    std::string_view part = Utf8Prefix(line, first ? 75 : 74);
    // If no whole character fits, one byte is taken anyway; an empty part would leave the line as
    // long as before and the loop would not end.
    if (part.empty()) part = line.substr(0, 1);
    if (!first) out += ' ';
    out += part;
    out += "\r\n";
    line.remove_prefix(part.size());
    first = false;
  }
}

// Lower case for matching (text/casefold: the letters names are written
// in most).
std::string Folded(std::string_view text) { return CaseFolded(text); }

// The words of a name: runs of letters, digits and non-ASCII bytes.
std::vector<std::string> Words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as letters, so a UTF-8 character does not break a word.
    // "O'Brien-Smith" gives "o", "brien" and "smith".
    if (u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(Folded(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(Folded(word));
  return words;
}

// Appends text that could not be read as it was, with CR LF line ends
// (the book's own) and one after the last line.
void KeepRaw(std::string& out, std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The CR of a CR LF pair is skipped here because the LF that follows writes its own; otherwise
    // the pair would come out as CR CR LF.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '\n') out += '\r';
    out += raw[i];
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
}

}  // namespace

// Runs over the logical lines as a small state machine, outside or inside a card. Inside, fn,
// nName and emails gather until END, when either every address becomes an entry or the whole card
// is refused. One bad property therefore costs the card its good addresses too, but its source
// text goes to unreadable and can be written back.
VCardContents ReadVCards(std::string_view text) {
  VCardContents out;
  const std::vector<Logical> lines = LogicalLines(text);
  bool inCard = false;
  int cardLine = 0, problemLine = 0;
  std::size_t cardBegin = 0;
  std::string fn, nName, problem;
  std::vector<std::string> emails;
  auto fail = [&](std::size_t end) {
    // A problem tied to one line is reported there; others, such as a missing address, are
    // reported at the line of the card's BEGIN.
    out.problems.push_back({problemLine ? problemLine : cardLine, problem});
    problemLine = 0;
    KeepRaw(out.unreadable, text.substr(cardBegin, end - cardBegin));
  };
  for (const Logical& l : lines) {
    Property p;
    const bool parsed = SplitProperty(l.text, p);
    if (!inCard) {
      if (parsed && p.name == "BEGIN" && Upper(p.value) == "VCARD") {
        inCard = true;
        cardLine = l.line;
        cardBegin = l.begin;
        fn.clear();
        nName.clear();
        problem.clear();
        emails.clear();
      } else {
        out.problems.push_back({l.line, "text outside a card"});
        KeepRaw(out.unreadable, text.substr(l.begin, l.end - l.begin));
      }
      continue;
    }
    if (parsed && p.name == "BEGIN") {
      // A card inside a card: the outer one is given up here.
      problem = "a card begins inside another card";
      // The raw text kept stops just before the inner BEGIN. The inner card is then read as a card
      // of its own, so its bytes are not stored twice.
      fail(l.begin);
      cardLine = l.line;
      cardBegin = l.begin;
      fn.clear();
      nName.clear();
      problem.clear();
      emails.clear();
      continue;
    }
    if (parsed && p.name == "END") {
      inCard = false;
      if (problem.empty() && emails.empty()) problem = "no e-mail address";
      if (problem.empty()) {
        std::string name = !fn.empty() ? fn : nName;
        // A card with two EMAIL lines gives two entries with the same name.
        for (const std::string& e : emails) out.entries.push_back({name, e});
        continue;
      }
      fail(l.end);
      continue;
    }
    // After the first problem the rest of the card is passed over, so that first reason is the one
    // reported. BEGIN and END are handled above this line, since they must still close the card.
    if (!problem.empty()) continue;
    if (!parsed) {
      problemLine = l.line;
      problem = "no property (no \":\")";
      continue;
    }
    // Skipping other properties before the checks below means that a photo in base64 or a note in
    // another character set does not make the card unreadable.
    if (p.name != "FN" && p.name != "N" && p.name != "EMAIL") continue;
    std::string value = p.value;
    // The transfer encoding is undone first, because the UTF-8 test and the backslash escapes
    // apply to the decoded bytes.
    if (HasParam(p, "QUOTED-PRINTABLE")) value = QuotedPrintable(value);
    for (const std::string& param : p.params) {
      if (param.rfind("CHARSET=", 0) == 0 && param != "CHARSET=UTF-8" && param != "CHARSET=US-ASCII") {
        problemLine = l.line;
        problem = "character set " + param.substr(8) + " is not read";
        break;
      }
      if (param.rfind("ENCODING=", 0) == 0 && param != "ENCODING=QUOTED-PRINTABLE" && param != "ENCODING=8BIT") {
        problemLine = l.line;
        problem = "encoding " + param.substr(9) + " is not read";
        break;
      }
    }
    if (!problem.empty()) continue;
    if (!IsUtf8(value)) {
      problemLine = l.line;
      problem = "text that is not UTF-8";
      continue;
    }
    if (p.name == "FN") {
      fn = CleanName(Unescaped(value));
    } else if (p.name == "N") {
      std::vector<std::string> parts = Components(value);
      std::string name = parts.size() > 1 ? parts[1] : "";
      // The components are family name, then given name, so "Doe;Jane" becomes "Jane Doe". With
      // one of them empty no stray blank is added.
      if (!parts[0].empty()) name += (name.empty() ? "" : " ") + parts[0];
      nName = CleanName(name);
    } else {
      std::string address = Unescaped(value);
      if (address.rfind("mailto:", 0) == 0) address = address.substr(7);
      // An address that is too long is refused, not cut as a name is, since a shortened address
      // would be a different one.
      if (address.size() > kAddressFieldMax || !IsMailAddress(address)) {
        problemLine = l.line;
        problem = "\"" + std::string(Utf8Prefix(address, 60)) +
                  "\" is no mail address";
        continue;
      }
      emails.push_back(address);
    }
  }
  // A card still open at the end of the text is kept raw up to the last byte.
  if (inCard) {
    problem = "the card does not end (no END:VCARD)";
    fail(text.size());
  }
  return out;
}

// Collects the whole file before parsing, because a card can span pieces. The contents argument is
// assigned on success alone, so a caller's value survives a failure.
bool ReadVCardFile(const std::string& path, VCardContents& contents, std::string& error) {
  TextReader reader(65536);
  if (!reader.Open(path)) {
    error = "Unable to open " + path;
    return false;
  }
  std::string text, piece;
  bool complete = false;
  while (reader.ReadPiece(piece, 65536, complete)) {
    text += piece;
    if (complete) text += '\n';
    // Checked after every piece, so an oversized file is given up early and not first loaded
    // whole.
    if (text.size() > kVCardFileMax) {
      error = path + " is larger than " + std::to_string(kVCardFileMax >> 20) + " MB";
      return false;
    }
  }
  if (reader.Failed()) {
    error = "Unable to read " + path;
    return false;
  }
  contents = ReadVCards(text);
  return true;
}

// An entry without a name gets its address as FN. AddressBook::Add drops a name equal to the
// address, so the entry is nameless again once it is loaded.
std::string WriteVCards(const std::vector<AddressEntry>& entries) {
  std::string out;
  for (const AddressEntry& e : entries) {
    out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    AppendFolded(out, "FN:" + EscapedValue(e.name.empty() ? e.address : e.name));
    AppendFolded(out, "EMAIL:" + e.address);
    out += "END:VCARD\r\n";
  }
  return out;
}

std::string AddressFieldText(const AddressEntry& entry) {
  if (entry.name.empty() || entry.name == entry.address) return entry.address;
  // Characters that mean something in an address list force quotes: "Doe, Jane" unquoted would be
  // taken as two elements at the comma. Inside the quotes, a quote mark or backslash gets a
  // backslash before it.
  if (entry.name.find_first_of(",;:<>()[]@\\\".") == std::string::npos) return entry.name + " <" + entry.address + ">";
  std::string quoted = "\"";
  for (char c : entry.name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + entry.address + ">";
}

// Everything of the former book is dropped first, so one object can be loaded again for another
// path. The file's entries go through AddAll, which merges repeated addresses; the last non-empty
// name wins.
bool AddressBook::Load(const std::string& path, std::string& error) {
  path_ = path;
  entries_.clear();
  lookup_.clear();
  unreadable_.clear();
  unread_ = false;
  indexed_ = false;
  if (!FileExists(path)) return true;
  VCardContents contents;
  if (!ReadVCardFile(path, contents, error)) {
    // From here Save refuses to write until a later Load succeeds or finds no file.
    unread_ = true;
    return false;
  }
  AddAll(contents.entries);
  unreadable_ = std::move(contents.unreadable);
  BuildIndex();  // the first typed key finds it ready
  return true;
}

bool AddressBook::Save(std::string& error) const {
  if (unread_) {
    // Written now, the entries that could not be read would be lost.
    error = path_ + " could not be read; it is left as it is";
    return false;
  }
  FileReplacer out;
  if (!out.Begin(path_, FileMode::OwnerOnly)) {
    error = "Unable to write " + path_;
    return false;
  }
  out.Write(WriteVCards(Sorted()));
  // The refused cards follow the good ones. On the next Load they are refused and kept again, so
  // they survive repeated saves.
  out.Write(unreadable_);
  if (!out.Commit()) {
    error = "Unable to write " + path_;
    return false;
  }
  return true;
}

// The caller must pass the address already in lower case; the result is a position in entries_, or
// -1.
int AddressBook::Find(std::string_view lowerAddress) const {
  auto it = lookup_.find(std::string(lowerAddress));
  return it == lookup_.end() ? -1 : it->second;
}

bool AddressBook::Add(std::string_view name, std::string_view address) {
  if (address.size() > kAddressFieldMax || !IsMailAddress(address)) return false;
  std::string clean = CleanName(name);
  if (clean == address) clean.clear();
  const std::string lower = ToLowerAscii(address);
  const int at = Find(lower);
  if (at >= 0) {
    AddressEntry& e = entries_[static_cast<std::size_t>(at)];
    // An empty name does not erase a known one, and an unchanged name returns false, which spares
    // the callers a needless save.
    if (clean.empty() || clean == e.name) return false;
    e.name = clean;
  } else {
    // The size before push_back is the position the new entry will have. Entries are not removed
    // one by one, so stored positions hold until the next Load clears both containers.
    lookup_.emplace(lower, static_cast<int>(entries_.size()));
    entries_.push_back({clean, std::string(address)});
  }
  // Needed for a new name as well as a new entry, since both change the sort order and the word
  // keys.
  indexed_ = false;
  return true;
}

int AddressBook::AddField(std::string_view field) {
  int changed = 0;
  for (const std::string& element : AddressElements(field)) {
    ParsedAddress a = ReadAddress(element);
    // A parsed name equal to the address is no display name, so it is passed as empty and leaves a
    // known name alone.
    if (Add(a.name == a.address ? std::string() : a.name, a.address)) ++changed;
  }
  return changed;
}

int AddressBook::AddAll(const std::vector<AddressEntry>& entries) {
  int changed = 0;
  for (const AddressEntry& e : entries)
    if (Add(e.name, e.address)) ++changed;
  return changed;
}

// Sorts positions, not entries, because lookup_ refers to entries by position. It is const and
// fills mutable members, so Sorted and Complete can call it; when nothing has changed it returns
// at once.
void AddressBook::BuildIndex() const {
  if (indexed_) return;
  std::vector<int> order(entries_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::vector<std::string> sortKey(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const AddressEntry& e = entries_[i];
    // The zero byte sorts below any other, so "ann" comes before "ann b" whatever the addresses
    // are; with equal names the address decides.
    sortKey[i] = Folded(e.name.empty() ? e.address : e.name) + '\0' + ToLowerAscii(e.address);
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) { return sortKey[a] < sortKey[b]; });
  rank_.assign(entries_.size(), 0);
  // Turns the order round: for Carl, Ann, Bob the order is {1, 2, 0} and the ranks are {2, 0, 1}.
  for (std::size_t r = 0; r < order.size(); ++r) rank_[static_cast<std::size_t>(order[r])] = static_cast<int>(r);
  keys_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const int id = static_cast<int>(i);
    // The address is one key as a whole, so it is found from its beginning and not from its
    // domain. Each word of the name is a key too, so a surname is found as well.
    keys_.emplace_back(ToLowerAscii(entries_[i].address), id);
    for (std::string& w : Words(entries_[i].name)) keys_.emplace_back(std::move(w), id);
  }
  std::sort(keys_.begin(), keys_.end());
  indexed_ = true;
}

std::vector<AddressEntry> AddressBook::Sorted() const {
  BuildIndex();
  std::vector<AddressEntry> out(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) out[static_cast<std::size_t>(rank_[i])] = entries_[i];
  return out;
}

// The pointers returned point into entries_, so a later Add or Load can leave them dangling; use
// them before the book changes.
std::vector<const AddressEntry*> AddressBook::Complete(std::string_view prefix, std::size_t limit) const {
  std::vector<const AddressEntry*> out;
  const std::string lower = Folded(prefix);
  if (lower.empty() || limit == 0) return out;
  BuildIndex();
  std::vector<int> found;
  // Keys that share a prefix stand next to each other in the sorted list, so the search jumps to
  // the first and the loop stops at the first that differs.
  auto it = std::lower_bound(keys_.begin(), keys_.end(), lower,
                             [](const std::pair<std::string, int>& k, const std::string& p) { return k.first < p; });
  for (; it != keys_.end() && it->first.compare(0, lower.size(), lower) == 0; ++it) found.push_back(it->second);
  std::sort(found.begin(), found.end(), [this](int a, int b) { return rank_[a] < rank_[b]; });
  // An entry can match by several words, as "an" does for "Ann Anders". Ranks are distinct, so
  // after the sort its repeats are neighbours and unique removes them. The limit is applied
  // afterwards, or repeats would use up places.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > limit) found.resize(limit);
  for (int id : found) out.push_back(&entries_[static_cast<std::size_t>(id)]);
  return out;
}

std::string AddressBookPath() { return MailDir + "ADDRESS.VCF"; }

AddressBook& SharedAddressBook() {
  static AddressBook book;
  static bool loaded = false;
  const std::string path = AddressBookPath();
  // The path is compared on every call, so the book is loaded again when MailDir changes. The same
  // object is reused, and references held by callers then show the new book.
  if (!loaded || book.Path() != path) {
    std::string error;
    // The error is not reported here; after a failed read the book is empty and its Save returns
    // false with a message.
    book.Load(path, error);
    loaded = true;
  }
  return book;
}

void RememberRecipients(std::string_view to, std::string_view cc) {
  if (!Settings.addressBook) return;
  AddressBook& book = SharedAddressBook();
  // The sum evaluates both calls, whereas || would skip the Cc field once To had changed
  // something. With no change the file is not rewritten.
  if (book.AddField(to) + book.AddField(cc) == 0) return;
  std::string error;
  book.Save(error);
}

std::size_t TypedElementStart(std::string_view beforeCaret) {
  std::size_t start = 0;
  char open = 0;  // the quote, comment or angle bracket we are in
  int depth = 0;
  for (std::size_t i = 0; i < beforeCaret.size(); ++i) {
    const char c = beforeCaret[i];
    if (open) {
      // An escaped character cannot close a quote or comment. Angle brackets are left out, so a
      // backslash there is an ordinary character.
      if (c == '\\' && open != '<') ++i;
      else if (open == '(' && c == '(') ++depth;
      else if ((open == '"' && c == '"') || (open == '<' && c == '>') || (open == '(' && c == ')' && --depth == 0))
        open = 0;
      continue;
    }
    if (c == '"' || c == '<' || c == '(') {
      open = c;
      // Depth matters for comments, which can nest: "(a (b) c)" goes to 2 and back, and ends at
      // the last parenthesis.
      depth = 1;
    } else if (c == ',') {
      start = i + 1;
    }
  }
  while (start < beforeCaret.size() && (beforeCaret[start] == ' ' || beforeCaret[start] == '\t')) ++start;
  return start;
}

namespace {

// Shared by import and export, so both dialogs are given the same file name variable for as long
// as the program runs.
std::string& ChosenVCardFile() {
  static std::string file;
  return file;
}
std::string& VCardPattern() {
  static std::string pattern = "*.vcf";
  return pattern;
}
const FileFilter kVCardFilter{"vCard files", "*.vcf"};

}  // namespace

std::string ImportAddresses() {
  const char* caption = "Import addresses";
  if (!ChooseFile(ChosenVCardFile(), VCardPattern(), kVCardFilter, true)) return "";
  const std::string path = ChosenVCardFile();
  VCardContents contents;
  std::string error, text;
  if (!ReadVCardFile(path, contents, error)) {
    Notice(caption, error, Icon::Warning);
    return error;
  }
  AddressBook& book = SharedAddressBook();
  // Counts new or renamed entries. Importing the same file again gives 0, and the book is then not
  // saved.
  const int changed = book.AddAll(contents.entries);
  text = "Imported " + std::to_string(changed) + " of " + std::to_string(contents.entries.size()) +
         " addresses from " + path + ".";
  if (changed > 0 && !book.Save(error)) text += "\n" + error;
  if (!contents.problems.empty()) {
    text += "\n" + std::to_string(contents.problems.size()) + " entries were not read:";
    // Keeps the message box to a usable height: with 23 problems, 20 are listed and the last line
    // says "... and 3 more".
    constexpr std::size_t kListed = 20;
    for (std::size_t i = 0; i < contents.problems.size() && i < kListed; ++i)
      text += "\nline " + std::to_string(contents.problems[i].line) + ": " + contents.problems[i].reason;
    if (contents.problems.size() > kListed)
      text += "\n... and " + std::to_string(contents.problems.size() - kListed) + " more";
  }
  Notice(caption, text, contents.problems.empty() ? Icon::Information : Icon::Warning);
  return text;
}

std::string ExportAddresses() {
  const char* caption = "Export addresses";
  if (!ChooseFile(ChosenVCardFile(), VCardPattern(), kVCardFilter, false)) return "";
  const std::string path = ChosenVCardFile();
  const AddressBook& book = SharedAddressBook();
  FileReplacer out;
  std::string text;
  // The calls are chained so that a failed step skips those after it, and Commit is reached only
  // when the text was written. The raw text of refused cards is not part of an export.
  if (!out.Begin(path, FileMode::OwnerOnly) || !out.Write(WriteVCards(book.Sorted())) || !out.Commit()) {
    text = "Unable to write " + path;
    Notice(caption, text, Icon::Warning);
    return text;
  }
  text = "Exported " + std::to_string(book.Size()) + " addresses to " + path + ".";
  Notice(caption, text, Icon::Information);
  return text;
}
