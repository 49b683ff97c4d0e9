/*
 * Turns a composer's draft into the lines of a folder item and back, and keeps the current item of
 * each composer in the folder titled kDraftsTitle. DraftKeeper::Save appends a new item through
 * MailStore, notes its place and then marks the item at its former place deleted. LeftDrafts scans
 * that folder, passes over items held by keepers of this process and returns the others parsed;
 * Adopt lets a keeper take one over. Writing and reading share the header names and the key from
 * DraftKey, since an attachment is restored only when the seal recomputed from owner and path
 * equals the stored one.
 */
#include "mail/drafts.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "base/safefile.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "mail/folderfile.h"
#include "mail/mailstore.h"
#include "mail/mailtext.h"
#include "text/dates.h"

namespace {

constexpr std::string_view kDraftHeader = "X-Kestrel-Draft";
constexpr std::string_view kAttachmentHeader = "X-Kestrel-Attachment";
constexpr std::string_view kReferencesHeader = "X-Kestrel-References";
constexpr std::string_view kBounceFromHeader = "X-Kestrel-Bounce-From";
constexpr std::string_view kSealHeader = "X-Kestrel-Seal";
constexpr std::size_t kKeyBytes = 32;
constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kKinds[] = {"mail-new", "mail-reply", "mail-forward", "mail-bounce",
                                       "post-new", "post-followup"};
// A header line of a draft item is read to at most this many bytes (a field
// holds 254 characters, up to four bytes each).
constexpr std::size_t kDraftLineMax = 1024;

// The keepers of this process: their items are not "left".
std::set<const DraftKeeper*>& Keepers() {
  static std::set<const DraftKeeper*> keepers;
  return keepers;
}

// A value on one header line: line ends inside it become blanks.
std::string OneLine(std::string_view value) {
  std::string out(value);
  // A line end left in a value would start another header line or, doubled, end the header early.
  // Each character is replaced singly, so "a\r\nb" becomes "a", two blanks, "b".
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// "Name: value" split; false for a line that is not a header line.
bool SplitHeader(std::string_view line, std::string& name, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  name = std::string(line.substr(0, colon));
  // Refuses text such as "see this: x", and continuation lines that begin with a blank or tab.
  if (name.find(' ') != std::string::npos || name.find('\t') != std::string::npos) return false;
  std::string_view rest = line.substr(colon + 1);
  // Only the one blank that DraftLines writes after the colon goes, so a value that itself begins
  // with blanks comes back whole.
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  value = std::string(rest);
  return true;
}

bool SameName(std::string_view a, std::string_view b) { return ToLowerAscii(a) == ToLowerAscii(b); }

// A body line of one or more ">" and then "From ": the folder quotes a
// line beginning with "From " by one ">", so such lines get one more on the
// way in and lose one on the way out, and every line comes back as typed.
bool QuotedFromLine(std::string_view line) {
  // Zero means no leading ">", npos an empty line or one of ">" alone; neither is touched. ">From
  // x" is stored as ">>From x" and loses one mark on reading. A typed "From x" is left to the
  // folder, whose single ">" the same test takes off again.
  const std::size_t marks = line.find_first_not_of('>');
  return marks != 0 && marks != std::string_view::npos && line.substr(marks).starts_with("From ");
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// The seal of an attachment path: HMAC-SHA256 under the key, in hex.
std::string Seal(std::string_view key, std::string_view owner, std::string_view attachment) {
  // Without a key there is no seal: DraftLines then writes no seal line, and ParseDraftLines drops
  // the attachments.
  if (key.empty()) return {};
  // The line feed keeps the two parts apart, so owner "ab" with path "c" and owner "a" with path
  // "bc" give different seals. DraftLines passes both through OneLine first, so neither part
  // brings a line feed of its own.
  const std::string data = std::string(owner) + "\n" + std::string(attachment);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac, &length))
    return {};
  return Hex(mac, length);
}

bool MarkDeleted(MailStore& store, const DraftPlace& place) {
  // An empty place belongs to a keeper with nothing stored yet, as at its first Save.
  if (place.Empty()) return true;
  StatusMark mark;
  mark.folderPath = place.folderPath;
  mark.start = place.start;
  mark.statusOffset = place.statusOffset;
  mark.letter = 'D';
  mark.head = place.head;
  const int shown = store.ApplyStatusMark(mark);
  // The folder on show lists it no more.
  if (shown >= 0 && store.appendedToCurrentFolder) store.appendedToCurrentFolder();
  return true;
}

// Reads the head back from the file, so it holds the bytes as they stand on disk; it is empty when
// the file cannot be opened.
std::string HeadOf(const std::string& path, std::int64_t start, std::int64_t statusOffset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string head = MessageHead(fd, start, statusOffset);
  ::close(fd);
  return head;
}

}  // namespace

std::string Draft::Field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (SameName(n, name)) return v;
  return {};
}

std::vector<std::string> DraftLines(const Draft& draft, std::string_view owner, std::string_view key) {
  std::vector<std::string> lines;
  // The 6 are the date, draft, references, bounce, status and blank lines. Attachments take up to
  // two lines each and are not counted; the vector grows for them.
  lines.reserve(draft.body.size() + draft.fields.size() + 6);
  lines.push_back("Date: " + HeaderDateNow());
  for (const auto& [name, value] : draft.fields)
    if (!value.empty()) lines.push_back(name + ": " + OneLine(value));
  lines.push_back(std::string(kDraftHeader) + ": " + draft.kind + " " + OneLine(owner));
  // Each file with its seal on the line after it.
  for (const std::string& attachment : draft.attachments) {
    if (attachment.empty()) continue;
    const std::string path = OneLine(attachment);
    lines.push_back(std::string(kAttachmentHeader) + ": " + path);
    // Sealed over the owner and path exactly as written to the lines, because those are what
    // ParseDraftLines recomputes the seal from.
    const std::string seal = Seal(key, OneLine(owner), path);
    if (!seal.empty()) lines.push_back(std::string(kSealHeader) + ": " + seal);
  }
  if (!draft.references.empty()) lines.push_back(std::string(kReferencesHeader) + ": " + OneLine(draft.references));
  if (!draft.bounceFrom.empty()) lines.push_back(std::string(kBounceFromHeader) + ": " + OneLine(draft.bounceFrom));
  // Written by the user: never counted as unread mail.
  lines.push_back("X-status: R");
  // This empty line ends the header; ParseDraftLines takes whatever follows it as body.
  lines.emplace_back();
  for (const std::string& line : draft.body) lines.push_back(QuotedFromLine(line) ? ">" + line : line);
  return lines;
}

bool ParseDraftLines(const std::vector<std::string>& lines, Draft& draft, std::string& owner,
                     std::string_view key) {
  // Works in two steps: the header lines are gathered first and the seals checked afterwards, as
  // the owner is known for certain only once the whole header is read. When the result is false,
  // `draft` may be partly filled.
  draft = Draft{};
  owner.clear();
  bool isDraft = false;
  // Each file named and the seal that follows it (empty when none does).
  std::vector<std::pair<std::string, std::string>> sealed;
  std::size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    std::string name, value;
    if (!SplitHeader(lines[i], name, value)) continue;
    if (SameName(name, kDraftHeader)) {
      std::string_view rest = value;
      const std::string kind(TakeWord(rest));
      if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return false;
      draft.kind = kind;
      owner = std::string(TakeWord(rest));
      isDraft = true;
    } else if (SameName(name, kAttachmentHeader)) {
      sealed.emplace_back(value, std::string());
    } else if (SameName(name, kSealHeader)) {
      // A seal belongs to the nearest attachment line above it, and only the first one counts; a
      // seal before any attachment is passed over.
      if (!sealed.empty() && sealed.back().second.empty()) sealed.back().second = value;
    } else if (SameName(name, kReferencesHeader)) {
      draft.references = value;
    } else if (SameName(name, kBounceFromHeader)) {
      draft.bounceFrom = value;
    } else if (!SameName(name, "Date") && !IsStatusLine(lines[i])) {
      draft.fields.emplace_back(name, value);
    }
  }
  if (!isDraft) return false;
  for (const auto& [path, seal] : sealed) {
    if (path.empty()) continue;
    const std::string expected = Seal(key, owner, path);
    // CRYPTO_memcmp needs equal lengths, hence the size test first; its running time does not tell
    // where the two differ. An empty `expected` (no key) never matches, not even a missing seal.
    if (!expected.empty() && seal.size() == expected.size() &&
        CRYPTO_memcmp(seal.data(), expected.data(), expected.size()) == 0)
      draft.attachments.push_back(path);
  }
  // An item without a blank line leaves i at the end; stepping on would put the start of the body
  // past lines.end().
  if (i < lines.size()) ++i;  // the blank line
  draft.body.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  for (std::string& line : draft.body)
    if (QuotedFromLine(line)) line.erase(0, 1);
  return true;
}

bool ReadItemLines(const std::string& folderPath, std::int64_t start, std::vector<std::string>& lines) {
  lines.clear();
  TextReader reader;
  if (!reader.Open(folderPath) || !reader.Seek(start)) return false;
  std::string line;
  if (!reader.ReadLine(line, kDraftLineMax) || !StartsWith(line, "From ")) return false;
  std::size_t total = 0;
  while (reader.ReadLine(line, kDraftLineMax)) {
    if (StartsWith(line, "From ")) break;
    // The 1 stands for the line end. Past the limit the lines read so far are kept, and the result
    // is still true unless the reader failed.
    total += line.size() + 1;
    if (total > kDraftReadLimit) break;
    lines.push_back(std::move(line));
  }
  return !reader.Failed();
}

std::string DraftKey(const std::string& directory) {
  const std::string path = directory + "drafts.key";
  TextReader reader(256);
  if (reader.Open(path)) {
    std::string line;
    const bool read = reader.ReadLine(line, 255);
    reader.Close();
    std::string key;
    if (read && line.size() == 2 * kKeyBytes) {
      for (std::size_t i = 0; i < line.size(); i += 2) {
        const char* hi = std::strchr(kHex, line[i]);
        const char* lo = std::strchr(kHex, line[i + 1]);
        // strchr also finds the terminating zero of kHex, so a zero byte in the file gives a
        // pointer to '\0', which the *hi and *lo tests refuse. Capital digits are refused as well.
        // "a7" gives 10 * 16 + 7 = 167.
        if (!hi || !lo || !*hi || !*lo) return {};
        key += static_cast<char>((hi - kHex) * 16 + (lo - kHex));
      }
      return key;
    }
    return {};  // a file not understood is not replaced
  }
  unsigned char bytes[kKeyBytes];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on until
  // all 32 are there.
  while (got < kKeyBytes) {
    const ssize_t n = getrandom(bytes + got, kKeyBytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  FileReplacer out;
  // The key is handed out only once it is committed, so no seal is made with a key that a later
  // run could not read.
  if (!out.Begin(path) || !out.WriteLine(Hex(bytes, kKeyBytes)) || !out.Commit()) return {};
  return std::string(reinterpret_cast<const char*>(bytes), kKeyBytes);
}

DraftKeeper::DraftKeeper() {
  static unsigned counter = 0;
  // The process number and time tell runs apart, the counter keepers made within one second:
  // "812.1700000000.3". It holds no blank, so it stays one word on the draft line.
  owner_ = std::to_string(::getpid()) + "." + std::to_string(std::time(nullptr)) + "." + std::to_string(++counter);
  Keepers().insert(this);
}

void DraftKeeper::Adopt(const DraftPlace& place, const std::string& owner) {
  place_ = place;
  // Keeping the old owner makes the next saved item and the adopted one count as copies of one
  // draft in LeftDrafts.
  if (!owner.empty()) owner_ = owner;
}

// LeftDrafts follows these pointers, so a keeper must leave the set before it is gone. Its item
// stays in the folder and is then listed as left.
DraftKeeper::~DraftKeeper() { Keepers().erase(this); }

bool DraftKeeper::Save(MailStore& store, const Draft& draft) {
  int index = store.FindFolder(kDraftsTitle);
  if (index < 0) {
    if (!store.CreateFolder(kDraftsTitle)) return false;
    index = store.FindFolder(kDraftsTitle);
    if (index < 0) return false;
  }
  // A copy: the append may change the store's lists.
  const MailFolder folder = store.folders[static_cast<std::size_t>(index)];
  FolderItem stored;
  // The key file is read or made only for a draft that has attachments.
  const std::string key = draft.attachments.empty() ? std::string() : DraftKey(store.Directory());
  // On failure place_ is untouched, so the keeper still holds its previous item.
  if (!store.AppendMessageLines(DraftLines(draft, owner_, key), "Draft", HeaderDateNow(), &folder, &stored))
    return false;
  DraftPlace next;
  next.folderPath = folder.path;
  next.start = stored.start;
  next.statusOffset = stored.statusOffset;
  next.head = HeadOf(next.folderPath, next.start, next.statusOffset);
  // The new copy is on disk: the old one may go.
  MarkDeleted(store, place_);
  place_ = std::move(next);
  return true;
}

void DraftKeeper::Remove(MailStore& store) {
  MarkDeleted(store, place_);
  // With the place cleared, a second Remove does nothing and a later Save has no old item to mark.
  place_ = DraftPlace{};
}

std::vector<LeftDraft> LeftDrafts(MailStore& store) {
  std::vector<LeftDraft> left;
  const int index = store.FindFolder(kDraftsTitle);
  if (index < 0) return left;
  const std::string path = store.folders[static_cast<std::size_t>(index)].path;
  std::set<std::int64_t> held;
  for (const DraftKeeper* keeper : Keepers())
    if (keeper->Place().folderPath == path) held.insert(keeper->Place().start);
  // Done before the scan opens the folder, so the offsets gathered below are those after any
  // recovery.
  RecoverInterruptedAppend(path);
  FolderScan scan;
  if (!scan.Open(path)) return left;
  std::map<std::string, std::size_t> byOwner;
  std::string key;
  bool keyRead = false;
  FolderItem item;
  bool deleted = false;
  std::vector<std::string> lines;
  while (scan.Next(item, deleted)) {
    if (deleted || held.count(item.start)) continue;
    if (!ReadItemLines(path, item.start, lines)) continue;
    LeftDraft d;
    bool sealed = false;
    for (const std::string& l : lines) {
      if (l.empty()) break;
      if (StartsWith(ToLowerAscii(l), "x-kestrel-seal:")) sealed = true;
    }
    // The key is fetched at most once, and only when some item carries a seal, so merely listing
    // drafts without attachments makes no key file.
    if (sealed && !keyRead) {
      key = DraftKey(store.Directory());
      keyRead = true;
    }
    if (!ParseDraftLines(lines, d.draft, d.owner, key)) continue;
    const std::string& owner = d.owner;
    d.place.folderPath = path;
    d.place.start = item.start;
    d.place.statusOffset = item.statusOffset;
    d.place.head = HeadOf(path, item.start, item.statusOffset);
    // Of one owner the later copy counts; the earlier one goes with it.
    auto [at, fresh] = byOwner.try_emplace(owner, left.size());
    // Items without an owner cannot be told to be copies of each other, so each is listed.
    if (fresh || owner.empty()) {
      if (!fresh) at->second = left.size();
      left.push_back(std::move(d));
    } else {
      // Marked before the slot is overwritten, while its place is still known. The later copy
      // takes the earlier one's slot: items A1, B1, A2 give A2, B1.
      MarkDeleted(store, left[at->second].place);
      left[at->second] = std::move(d);
    }
  }
  return left;
}
