// Scanning a group into the article list, the list lines and Xref marking.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "base/lowmem.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "text/address.h"
#include "news/headercache.h"
#include "news/nntpio.h"
#include "news/session.h"
#include "text/dates.h"
#include "text/mime.h"
#include "text/threads.h"
#include "text/utf8.h"

namespace {

constexpr std::int32_t kChunk = 50;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// How many XOVER commands are kept ahead of their replies. Over a long
// round trip the walk must not wait for each reply before asking the next
// chunk: enough chunks are in flight to cover two round trips at the speed
// the replies come in, so the scan waits for the server's bytes. The bound
// is what the connection drains: the replies still on their way take at
// most kDrainBudget (or two round trips, when that is longer) to read, so
// Cancel, which reads them before it stops, still stops at once; and the
// commands sent and not yet answered stay within kCommandBytes, which the
// socket buffers of both sides hold, so a write never waits for a server
// that waits for its replies to be read.
//
// The window never holds fewer than kFirst chunks: on a short round trip a
// narrower one leaves the server idle between replies. Until the first
// chunk has come in, the window goes by the speed the last scan on this
// connection measured, and on the first scan by that of a fast server on a
// fast line; the round trip is the GROUP command's. Each chunk read then
// sets the window from what was measured.
class ScanWindow {
 public:
  static constexpr std::size_t kFirst = 16;
  static constexpr std::size_t kMost = 1024;
  static constexpr std::size_t kCommandBytes = 16384;
  static constexpr double kDrainBudget = 0.25;      // seconds
  static constexpr double kFastChunk = 0.00025;     // seconds per chunk, the first guess

  // `lastChunk`: seconds per chunk the last scan measured, 0 when none.
  ScanWindow(double roundTrip, double lastChunk)
      : roundTrip_(roundTrip), guess_(lastChunk > 0 ? lastChunk : kFastChunk) {}
  // Seconds per chunk as measured, 0 when nothing was.
  double Measured() const { return measured_ ? perChunk_ : 0; }

  // A reply's status line came `delay` seconds after its command was sent,
  // with nothing sent before it still unanswered: one round trip.
  void RoundTrip(double delay) { roundTrip_ = std::min(roundTrip_, delay); }
  // One chunk's lines took `seconds` to come in after its status line.
  void ChunkRead(double seconds) {
    seconds = std::max(seconds, 1e-6);
    perChunk_ = measured_ ? perChunk_ * 0.75 + seconds * 0.25 : seconds;
    measured_ = true;
  }
  std::size_t Depth() const {
    double perChunk = measured_ ? perChunk_ : guess_;
    double cover = 2 * roundTrip_ / perChunk + 2;
    double drain = std::max(kDrainBudget, 2 * roundTrip_) / perChunk;
    double depth = std::min({cover, drain, double(kMost)});
    return std::max<std::size_t>(kFirst, static_cast<std::size_t>(depth));
  }

 private:
  double roundTrip_;
  double guess_;
  double perChunk_ = 0;
  bool measured_ = false;
};

std::string RangeText(std::int32_t lo, std::int32_t hi) {
  return DecimalText(lo) + "-" + DecimalText(hi);
}

// An XOVER or XHDR reply telling that the range holds no article (some
// servers answer an empty range so instead of with an empty list): the
// range is passed over like an empty list.
bool EmptyRangeReply(std::string_view reply) {
  int code = ReplyCode(reply);
  return code == 420 || code == 423;
}

std::string_view NoneAsEmpty(std::string_view value) {
  return value == "(none)" ? std::string_view() : value;
}

// Leading article number of an XOVER or XHDR line; false when none.
bool LineNumber(std::string_view text, std::int32_t& number) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  long long value = 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    if (value < 10000000000LL) value = value * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || value <= 0 || value > INT32_MAX) return false;
  number = static_cast<std::int32_t>(value);
  return true;
}

// The lines a chunk's reply may hold: one per article asked for, and as
// many again for servers that repeat themselves; a reply without end is
// abandoned there.
std::size_t ChunkLineBound(std::int32_t lo, std::int32_t hi) {
  const std::int64_t range = hi >= lo ? std::int64_t{hi} - lo + 1 : 0;
  return static_cast<std::size_t>(2 * range + 1000);
}

// The overview fields a scan takes: the eight of the format and the first
// extra one (the Xref, for the score rules). The References field is kept
// longer than the others, so the ids nearest the article are not cut off.
constexpr std::size_t kOverviewFields = 9;
constexpr std::size_t kReferencesField = 5;
constexpr std::size_t kReferencesMax = 16 * kShortMax;

// The first `wanted` (at most nine) fields of an XOVER line, each cut to
// 255 bytes (References to kReferencesMax); those the line lacks or not
// wanted are empty. A line that came in one piece is split in place; a
// longer one is put together in `storage`.
struct OverviewFields {
  std::array<std::string_view, kOverviewFields> field;
  std::array<std::string, kOverviewFields> storage;
  std::string piece;

  std::string_view operator[](std::size_t i) const { return field[i]; }
};

// Reads one XOVER line in pieces and splits it at TABs into `fields`.
// False when the read failed.
bool ReadOverviewLine(LineConnection& connection, OverviewFields& fields, bool& end,
                      std::size_t wanted = kOverviewFields) {
  end = false;
  fields.field.fill(std::string_view());
  wanted = std::min(wanted, kOverviewFields);
  std::string& piece = fields.piece;
  bool complete = false;
  if (!ReadDataPiece(connection, piece, complete)) return false;
  if (complete && piece == ".") {
    end = true;
    return true;
  }
  std::string_view view = piece;
  if (view.size() >= 2 && view[0] == '.' && view[1] == '.') view.remove_prefix(1);
  if (complete) {
    // The whole line in one piece (at most 255 bytes): each field a part of it.
    for (std::size_t at = 0; at < wanted; ++at) {
      const std::size_t tab = view.find('\t');
      fields.field[at] = view.substr(0, tab);
      if (tab == std::string_view::npos) break;
      view.remove_prefix(tab + 1);
    }
    return true;
  }
  for (std::string& f : fields.storage) f.clear();
  std::size_t at = 0;  // the field being filled; kOverviewFields once past the last
  for (;;) {
    while (!view.empty()) {
      std::size_t tab = view.find('\t');
      std::string_view part = view.substr(0, tab);
      if (at < wanted) {  // later fields are skipped
        std::string& f = fields.storage[at];
        const std::size_t most = at == kReferencesField ? kReferencesMax : kShortMax;
        if (f.size() < most) f.append(part.substr(0, most - f.size()));
      }
      if (tab == std::string_view::npos) break;
      if (at < kOverviewFields) ++at;
      view.remove_prefix(tab + 1);
    }
    if (complete) break;
    if (!ReadDataPiece(connection, piece, complete)) return false;
    view = piece;
  }
  for (std::size_t i = 0; i < kOverviewFields; ++i) fields.field[i] = fields.storage[i];
  return true;
}

// The list name of each From field met: a group has far fewer posters than
// articles, so most lines find theirs here. An open-addressed table of the
// fields' texts; bounded: past kHeld distinct fields it starts again.
class AuthorTable {
 public:
  const InternedText& Of(std::string_view from) {
    const std::uint64_t hash = Hash(from);
    std::size_t slot = hash & (kSlots - 1);
    for (;; slot = (slot + 1) & (kSlots - 1)) {
      const std::uint32_t index = slots_[slot];
      if (index == 0) break;
      const Entry& e = entries_[index - 1];
      if (e.hash == hash && e.from == from) return e.name;
    }
    if (entries_.size() >= kHeld) {
      entries_.clear();
      slots_.assign(kSlots, 0);
      slot = hash & (kSlots - 1);
    }
    entries_.push_back({hash, std::string(from), InternedText(DecodeListText(DisplayName(from)))});
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    return entries_.back().name;
  }

 private:
  static constexpr std::size_t kHeld = 16384;
  static constexpr std::size_t kSlots = 32768;  // at most half full
  struct Entry {
    std::uint64_t hash;
    std::string from;
    InternedText name;
  };
  static std::uint64_t Hash(std::string_view text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
  }
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(kSlots, 0);  // entry + 1, 0 free
  std::vector<Entry> entries_;
};

// One XHDR line: the number and the value cut to 255.
bool ReadHeaderLine(LineConnection& connection, std::int32_t& number, std::string& value,
                    bool& valid, bool& end) {
  std::string line;
  if (!ReadNntpLine(connection, line, end, 2 * kShortMax)) return false;
  if (end) return true;
  valid = LineNumber(line, number);
  std::string_view rest = line;
  TakeWord(rest);
  value = Cut(rest);
  return true;
}

}  // namespace

// --------------------------------------------------------- summary list

void ArticleSummary::SetParts(std::string_view subject, std::string_view date, std::string_view ids,
                              std::uint8_t marks) {
  // They come from fields cut to 255 bytes (decoded, a few times that).
  const std::string_view parts[3] = {subject.substr(0, kTextMax), date.substr(0, kTextMax), ids.substr(0, kTextMax)};
  std::size_t size = 1;
  for (std::string_view part : parts) size += 2 + part.size();
  if (size == 7 && marks == 0) {
    texts_.reset();
    inline_[0] = 0;
    return;
  }
  // Built before the old texts go (the parts may point into them), in the
  // summary itself when they fit.
  char local[kInline];
  std::unique_ptr<char[]> block;
  char* start = local;
  if (size > kInline) {
    block = std::make_unique<char[]>(size);
    start = block.get();
  }
  char* p = start;
  *p++ = static_cast<char>(marks & kMarksMask);
  for (std::string_view part : parts) {
    *p++ = static_cast<char>(part.size() & 0xFF);
    *p++ = static_cast<char>(part.size() >> 8);
    p = std::copy(part.begin(), part.end(), p);
  }
  if (block) {
    texts_ = std::move(block);
    inline_[0] = 0;
  } else {
    local[0] = static_cast<char>(local[0] | kInlineHeld);
    std::copy(local, local + size, inline_);
    texts_.reset();
  }
}

void ArticleSummary::SetThreadIds(std::string_view messageId, std::string_view references) {
  SetTexts(Subject(), Date(), messageId, references);
}

void ArticleSummary::SetTexts(std::string_view subject, std::string_view date, std::string_view messageId,
                              std::string_view references) {
  constexpr std::size_t kKept = 4;
  std::uint64_t hashes[1 + kKept];
  std::size_t count = 0;
  hashes[0] = ThreadIdHash(messageId);
  ThreadReferenceHashes(references, hashes + 1, count, kKept);
  char bytes[8 * (1 + kKept)];
  std::size_t used = 0;
  if (hashes[0] != 0 || count > 0) {
    for (std::size_t h = 0; h <= count; ++h)
      for (int b = 0; b < 8; ++b) bytes[used++] = static_cast<char>(hashes[h] >> (8 * b));
  }
  SetParts(subject, date, std::string_view(bytes, used), Marks());
}

std::uint64_t ArticleSummary::HashAt(std::size_t i) const {
  const std::string_view ids = Part(2);
  if (ids.size() < 8 * (i + 1)) return 0;
  std::uint64_t h = 0;
  for (int b = 7; b >= 0; --b) h = h << 8 | static_cast<unsigned char>(ids[8 * i + static_cast<std::size_t>(b)]);
  return h;
}

std::string_view ArticleSummary::Part(int which) const {
  const char* p = Texts();
  if (!p) return {};
  ++p;  // the marks
  for (int i = 0;; ++i) {
    std::size_t n = static_cast<unsigned char>(p[0]) | std::size_t(static_cast<unsigned char>(p[1])) << 8;
    p += 2;
    if (i == which) return std::string_view(p, n);
    p += n;
  }
}

std::int32_t LinesCount(std::string_view text) {
  const std::string digits = TrimBlanks(text);
  if (digits.empty() || digits.size() > 9) return -1;
  std::int32_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

namespace {

// The text a subject sorts by, still in its own case: without a leading
// "RE:" in any case and the blanks after it.
std::string_view SubjectKeyText(std::string_view subject) {
  if (subject.size() < 3 || UpperAscii(subject[0]) != 'R' || UpperAscii(subject[1]) != 'E' || subject[2] != ':')
    return subject;
  std::size_t from = 3;
  while (from < subject.size() && subject[from] == ' ') ++from;
  return subject.substr(from);
}

}  // namespace

std::string SubjectSortKey(std::string_view subject) { return ToUpperAscii(SubjectKeyText(subject)); }

namespace {

// The thread match text of a subject: without a leading "RE:" in any case
// (the match itself ignores letter case).
std::string_view ThreadTextOf(std::string_view subject) {
  if (subject.size() >= 3 && UpperAscii(subject[0]) == 'R' && UpperAscii(subject[1]) == 'E' && subject[2] == ':')
    subject.remove_prefix(3);
  return subject;
}

// The key of a match text: each letter triple (upper case) sets one of 256
// bits.
SummaryList::ThreadKey MakeThreadKey(std::string_view text) {
  SummaryList::ThreadKey key;
  key.length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
  if (text.size() < 3) return key;
  std::uint32_t triple = std::uint32_t(std::uint8_t(UpperAscii(text[0]))) << 8 | std::uint8_t(UpperAscii(text[1]));
  for (std::size_t i = 2; i < text.size(); ++i) {
    triple = (triple << 8 | std::uint8_t(UpperAscii(text[i]))) & 0xFFFFFF;
    const std::uint32_t bit = (triple * 0x9E3779B1u) >> 24;
    key.bits[bit >> 6] |= std::uint64_t(1) << (bit & 63);
  }
  return key;
}

// Whether `needle` occurs in `hay`, letter case ignored.
bool FoldedContains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  const char first = UpperAscii(needle[0]);
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (UpperAscii(hay[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && UpperAscii(hay[i + k]) == UpperAscii(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// Whether either match text holds the other (both not empty).
bool ThreadTextsMatch(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a.size() == b.size()) return a == b || FoldedContains(a, b);
  return a.size() >= b.size() ? FoldedContains(a, b) : FoldedContains(b, a);
}

// One summary's place in a sort: the key's bytes, the highest first, then
// the number falling, then where the summary was.
struct SortRecord {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t minor;
  std::uint32_t index;
};

// A number as a key part that rises as the number falls.
std::uint32_t FallingNumber(std::int32_t number) {
  return ~(static_cast<std::uint32_t>(number) ^ 0x80000000u);
}

// Puts the records in the order of high, low and minor: a byte at a time,
// the least significant first, each pass stable; a byte alike in every
// record is skipped.
void SortRecords(std::vector<SortRecord>& records) {
  const std::size_t n = records.size();
  if (n < 2) return;
  constexpr int kBytes = 20;
  auto byteOf = [](const SortRecord& r, int b) -> unsigned {
    if (b < 4) return (r.minor >> (8 * b)) & 0xFF;
    if (b < 12) return static_cast<unsigned>(r.low >> (8 * (b - 4))) & 0xFF;
    return static_cast<unsigned>(r.high >> (8 * (b - 12))) & 0xFF;
  };
  // The bytes that differ somewhere: only those are counted and passed over.
  std::uint64_t highDiffers = 0, lowDiffers = 0;
  std::uint32_t minorDiffers = 0;
  for (const SortRecord& r : records) {
    highDiffers |= r.high ^ records[0].high;
    lowDiffers |= r.low ^ records[0].low;
    minorDiffers |= r.minor ^ records[0].minor;
  }
  std::vector<int> passes;
  for (int b = 0; b < kBytes; ++b) {
    SortRecord differs{highDiffers, lowDiffers, minorDiffers, 0};
    if (byteOf(differs, b) != 0) passes.push_back(b);
  }
  if (passes.empty()) return;
  std::vector<std::array<std::size_t, 256>> counts(passes.size());
  for (auto& c : counts) c.fill(0);
  for (const SortRecord& r : records)
    for (std::size_t p = 0; p < passes.size(); ++p) ++counts[p][byteOf(r, passes[p])];
  std::vector<SortRecord> other(n);
  for (std::size_t p = 0; p < passes.size(); ++p) {
    const int b = passes[p];
    auto& c = counts[p];
    std::size_t at = 0;
    for (std::size_t& k : c) {
      const std::size_t count = k;
      k = at;
      at += count;
    }
    for (const SortRecord& r : records) other[c[byteOf(r, b)]++] = r;
    records.swap(other);
  }
}

// Eight bytes of a key text in upper case from `from` on, the first the
// highest, zero past the end.
std::uint64_t SubjectPrefix(std::string_view key, std::size_t from) {
  std::uint64_t value = 0;
  for (std::size_t k = from; k < from + 8; ++k)
    value = value << 8 | (k < key.size() ? static_cast<unsigned char>(UpperAscii(key[k])) : 0u);
  return value;
}

// Whether both texts are the same in upper case.
bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

bool SubsetOf(const SummaryList::ThreadKey& a, const SummaryList::ThreadKey& b) {
  for (int w = 0; w < 4; ++w)
    if (a.bits[w] & ~b.bits[w]) return false;
  return true;
}

// Takes a new summary into the chunk and its number into the unread set;
// when memory is low the summary is dropped instead, the memory flag set and
// the planned mark lowered below it, so it stays unread for the next scan.
void TakeSummary(std::unique_ptr<ArticleSummary> summary, ReadState& unread,
                 std::vector<std::unique_ptr<ArticleSummary>>& chunk, bool& memoryFlag,
                 std::int32_t& planned) {
  if (MemoryLow()) {
    memoryFlag = true;
    planned = std::min(planned, summary->number - 1);
    return;
  }
  unread.Add(summary->number);
  chunk.push_back(std::move(summary));
}

}  // namespace

std::size_t SummaryList::ThreadPosition(std::string_view subject, const ThreadKey* ownKeyMade) {
  const auto& items = items_.Items();
  if (threadKeys_.size() != items.size() || threadFolds_.size() != items.size()) {
    threadKeys_.clear();
    threadFolds_.clear();
    threadKeys_.reserve(items.size());
    threadFolds_.reserve(items.size());
    for (const auto& e : items) {
      threadKeys_.push_back(MakeThreadKey(ThreadTextOf(e->Subject())));
      threadFolds_.push_back(threadKeys_.back().Folded());
    }
  }
  const std::string_view own = ThreadTextOf(subject);
  if (own.size() == subject.size() || own.empty()) return items.size();  // not an answer
  const ThreadKey ownKey = ownKeyMade ? *ownKeyMade : MakeThreadKey(own);
  // The folded keys first (eight bytes an entry, so a long list is looked
  // through quickly); the whole key and the text only where they allow it.
  const std::uint64_t ownFold = ownKey.Folded();
  const std::uint64_t* folds = threadFolds_.data();
  for (std::size_t i = items.size(); i-- > 0;) {
    if ((folds[i] & ~ownFold) != 0 && (ownFold & ~folds[i]) != 0) continue;
    const ThreadKey& k = threadKeys_[i];
    if (k.length == 0) continue;
    bool maybeInside = k.length <= ownKey.length && SubsetOf(k, ownKey);   // other in own
    bool maybeAround = ownKey.length <= k.length && SubsetOf(ownKey, k);   // own in other
    if (!maybeInside && !maybeAround) continue;
    if (ThreadTextsMatch(own, ThreadTextOf(items[i]->Subject()))) return i + 1;
  }
  return items.size();
}

std::size_t SummaryList::Position(const ArticleSummary& s, const std::string& key) {
  const auto& items = items_.Items();
  switch (sortMode) {
    case kSortByDate: {
      DateValue value = DateToSeconds(s.Date());
      auto it = std::lower_bound(items.begin(), items.end(), value,
                                 [](const std::unique_ptr<ArticleSummary>& e, DateValue v) {
                                   return CompareDateValues(DateToSeconds(e->Date()), v) < 0;
                                 });
      return static_cast<std::size_t>(it - items.begin());
    }
    case kSortByName: {
      auto it = std::lower_bound(items.begin(), items.end(), key,
                                 [](const std::unique_ptr<ArticleSummary>& e, const std::string& k) {
                                   return ToUpperAscii(e->author) < k;
                                 });
      return static_cast<std::size_t>(it - items.begin());
    }
    case kSortBySubject: {
      auto it = std::lower_bound(items.begin(), items.end(), key,
                                 [](const std::unique_ptr<ArticleSummary>& e, const std::string& k) {
                                   return SubjectSortKey(e->Subject()) < k;
                                 });
      return static_cast<std::size_t>(it - items.begin());
    }
    case kSortByThread:
      return ThreadPosition(s.Subject());
    default: {
      // Summaries mostly come in number order: after the last one at once.
      if (items.empty() || items.back()->number <= s.number) return items.size();
      auto it = std::lower_bound(items.begin(), items.end(), s.number,
                                 [](const std::unique_ptr<ArticleSummary>& e, std::int32_t n) {
                                   return e->number < n;
                                 });
      return static_cast<std::size_t>(it - items.begin());
    }
  }
}

bool SummaryList::Insert(std::unique_ptr<ArticleSummary> summary, std::size_t* where) {
  if (items_.Full()) {
    items_.overflow = true;
    return false;
  }
  ThreadKey threadKey;
  std::size_t at = 0;
  if (sortMode == kSortByThread) {
    // The key of the match text serves the search and the new entry; the
    // answers of a thread mostly follow each other, so the last key made is
    // kept with its text.
    const std::string_view text = ThreadTextOf(summary->Subject());
    if (text.size() == lastThreadText_.size() && (text == lastThreadText_ || FoldedEqual(text, lastThreadText_))) {
      threadKey = lastThreadKey_;
    } else {
      threadKey = MakeThreadKey(text);
      lastThreadText_.assign(text);
      lastThreadKey_ = threadKey;
    }
    at = ThreadPosition(summary->Subject(), &threadKey);
  } else {
    std::string key;
    if (sortMode == kSortByName) key = ToUpperAscii(summary->author);
    if (sortMode == kSortBySubject) key = SubjectSortKey(summary->Subject());
    at = Position(*summary, key);
  }
  bool keyed = sortMode == kSortByThread && threadKeys_.size() == items_.Count();
  if (!items_.Insert(at, std::move(summary))) return false;
  if (keyed) {
    threadKeys_.insert(threadKeys_.begin() + static_cast<std::ptrdiff_t>(at), threadKey);
    threadFolds_.insert(threadFolds_.begin() + static_cast<std::ptrdiff_t>(at), threadKey.Folded());
  }
  if (where) *where = at;
  return true;
}

void SummaryList::Reserve(std::size_t more) {
  const std::size_t total = std::min(Count() + more, kSummaryLimit);
  items_.Items().reserve(total);
  if (sortMode == kSortByThread && threadKeys_.size() == Count()) {
    threadKeys_.reserve(total);
    threadFolds_.reserve(total);
  }
}

std::unique_ptr<ArticleSummary> SummaryList::Take(std::size_t index) {
  std::unique_ptr<ArticleSummary> taken = std::move(items_.At(index));
  items_.RemoveAt(index);
  if (threadKeys_.size() == items_.Count() + 1 && threadFolds_.size() == threadKeys_.size()) {
    threadKeys_.erase(threadKeys_.begin() + static_cast<std::ptrdiff_t>(index));
    threadFolds_.erase(threadFolds_.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    threadKeys_.clear();
    threadFolds_.clear();
  }
  return taken;
}

std::vector<std::uint32_t> SummaryList::Sort(std::uint8_t mode) {
  sortMode = mode;
  threadKeys_.clear();
  threadFolds_.clear();
  std::vector<std::unique_ptr<ArticleSummary>>& items = items_.Items();
  if (mode == kSortByThread) {
    // A reply goes after the last entry of its thread before it: the
    // summaries go in again one by one, in number order, each one's old
    // place moving with it.
    std::vector<std::pair<std::int32_t, std::uint32_t>> byNumber;
    byNumber.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) byNumber.emplace_back(items[i]->number, static_cast<std::uint32_t>(i));
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::unique_ptr<ArticleSummary>> all;
    all.swap(items);
    items.reserve(all.size());
    std::vector<std::uint32_t> order;
    order.reserve(all.size());
    for (const auto& [number, was] : byNumber) {
      std::size_t where = 0;
      if (!Insert(std::move(all[was]), &where)) continue;  // the count is the list's: room for each
      if (where == order.size())
        order.push_back(was);
      else
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(where), was);
    }
    return order;
  }
  // Each key computed once into a fixed-size record (a million summaries
  // sort without a string per entry), the records put in order by their
  // bytes. Inserted in number order at the first place of an equal key,
  // equal keys end in falling number order.
  const std::size_t n = items.size();
  // The texts are read in number order, near the order they were made in
  // (and lie in memory in): the list's own order may jump all over it.
  std::vector<SortRecord> records(n);
  for (std::size_t i = 0; i < n; ++i) records[i] = {0, 0, ~FallingNumber(items[i]->number), static_cast<std::uint32_t>(i)};
  if (!std::is_sorted(records.begin(), records.end(), [](const SortRecord& a, const SortRecord& b) { return a.minor < b.minor; }))
    SortRecords(records);
  // Of each subject key: its length and, past its first sixteen bytes, the
  // rest in upper case (in `tailTexts`).
  struct Tail {
    std::size_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t length = 0;
  };
  std::vector<Tail> tails;
  std::string tailTexts;
  auto TailOf = [&](const SortRecord& r) {
    const Tail& t = tails[r.index];
    return std::string_view(tailTexts).substr(t.offset, t.size);
  };
  if (mode == kSortBySubject) {
    tails.resize(n);
    std::string_view lastKey;
    Tail lastTail;
    for (SortRecord& r : records) {
      const ArticleSummary& e = *items[r.index];
      const std::string_view key = SubjectKeyText(e.Subject());
      Tail& tail = tails[r.index];
      tail.length = static_cast<std::uint32_t>(key.size());
      if (key.size() > 16 && FoldedEqual(key, lastKey)) {
        tail = lastTail;  // a thread's articles are often together: the same text once
      } else if (key.size() > 16) {
        tail.offset = tailTexts.size();
        tail.size = static_cast<std::uint32_t>(key.size() - 16);
        tailTexts.resize(tail.offset + tail.size);
        for (std::size_t k = 0; k < tail.size; ++k) tailTexts[tail.offset + k] = UpperAscii(key[16 + k]);
      }
      lastKey = key;
      lastTail = tail;
      r = {SubjectPrefix(key, 0), SubjectPrefix(key, 8), FallingNumber(e.number), r.index};
    }
  } else {
    std::unordered_map<const std::string*, std::uint64_t> rank;
    if (mode == kSortByName) {
      // The authors are few: each distinct one gets its rank, equal upper
      // case names the same.
      std::vector<std::pair<std::string, const std::string*>> names;
      for (const auto& summary : items) {
        const std::string* name = &summary->author.Text();
        if (rank.emplace(name, 0).second) names.emplace_back(ToUpperAscii(*name), name);
      }
      std::sort(names.begin(), names.end());
      std::uint64_t r = 0;
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0 && names[k].first != names[k - 1].first) ++r;
        rank[names[k].second] = r;
      }
    }
    const std::string* lastName = nullptr;
    std::uint64_t lastRank = 0;
    for (SortRecord& r : records) {
      const ArticleSummary& e = *items[r.index];
      std::uint64_t value = 0;
      if (mode == kSortByDate) {
        value = static_cast<std::uint64_t>(DateToSeconds(e.Date())) ^ (std::uint64_t(1) << 63);
      } else if (mode == kSortByName) {
        const std::string* name = &e.author.Text();
        if (name != lastName) lastRank = rank[lastName = name];
        value = lastRank;
      } else {
        value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.number) ^ 0x80000000u);
      }
      r = {value, 0, FallingNumber(e.number), r.index};
    }
  }
  if (mode != kSortUnsorted) SortRecords(records);  // in number order they are already
  if (mode == kSortBySubject) {
    // Keys alike in their first sixteen bytes: the rest of the text, then
    // the length, decides; the falling numbers kept among equal ones.
    auto same = [&](const SortRecord& a, const SortRecord& b) {
      const Tail& x = tails[a.index];
      const Tail& y = tails[b.index];
      return x.length == y.length && ((x.offset == y.offset && x.size == y.size) || TailOf(a) == TailOf(b));
    };
    auto less = [&](const SortRecord& a, const SortRecord& b) {
      if (int c = TailOf(a).compare(TailOf(b))) return c < 0;
      return tails[a.index].length < tails[b.index].length;
    };
    for (std::size_t from = 0; from < n;) {
      std::size_t to = from + 1;
      while (to < n && records[to].high == records[from].high && records[to].low == records[from].low) ++to;
      const auto first = records.begin() + static_cast<std::ptrdiff_t>(from);
      const auto last = records.begin() + static_cast<std::ptrdiff_t>(to);
      if (to - from > 1 && !std::all_of(first + 1, last, [&](const SortRecord& r) { return same(*first, r); }))
        std::stable_sort(first, last, less);
      from = to;
    }
  }
  std::vector<std::uint32_t> order;
  order.reserve(n);
  for (const SortRecord& r : records) order.push_back(r.index);
  std::vector<std::unique_ptr<ArticleSummary>> sorted;
  sorted.reserve(n);
  for (std::uint32_t i : order) sorted.push_back(std::move(items[i]));
  items.swap(sorted);
  return order;
}

// ------------------------------------------------------------ the scan

bool NntpSession::Wanted(std::int32_t number) const {
  const ReadState& s = *currentGroup->readState;
  return number > s.readTo || s.Contains(number);
}

void NntpSession::InsertChunk(std::vector<std::unique_ptr<ArticleSummary>>& chunk,
                              std::int32_t& planned, bool& memoryFlag) {
  ReadState& s = *currentGroup->readState;
  for (auto& summary : chunk) {
    if (!summary) continue;
    std::int32_t number = summary->number;
    std::size_t where = 0;
    bool lost = false;
    if (!summaries.Insert(std::move(summary), &where)) {
      summaries.TakeOverflow();
      lost = true;
    } else if (MemoryLow()) {
      summaries.Take(where);
      lost = true;
    }
    if (lost) {
      memoryFlag = true;
      // Above the read-to mark it stays unread without an entry; below it,
      // it was unread before the scan and stays in the set.
      if (number > s.readTo) s.Remove(number);
      planned = std::min(planned, number - 1);
    }
  }
  chunk.clear();
}

void NntpSession::ScanOverview(std::int32_t start, std::int32_t& planned, bool& memoryFlag,
                               double roundTrip) {
  ReadState& s = *currentGroup->readState;
  struct Pending {
    std::int32_t lo, hi;
    std::size_t bytes;      // of the command with its line end
    Clock::time_point sent;
    bool first;             // nothing sent before it was unanswered
  };
  std::deque<Pending> inFlight;
  std::size_t commandBytes = 0;  // sent and not yet answered
  long long nextLo = start;      // wide, so the walk ends at the top of the range
  bool stop = false;    // no further chunk is sent or taken
  bool broken = false;  // the connection cannot be read any more
  ScanWindow window(roundTrip, scanChunkSeconds_);

  auto sendMore = [&] {
    std::string text;
    const std::size_t depth = Settings.batching ? window.Depth() : 1;
    // Topped up once half the window has been answered, not after every
    // reply: one write carries many commands.
    if (!inFlight.empty() && inFlight.size() + std::max<std::size_t>(1, depth / 2) > depth) return;
    bool wasEmpty = inFlight.empty();
    std::size_t first = inFlight.size();
    while (!stop && inFlight.size() < depth && nextLo <= planned) {
      std::int32_t lo = static_cast<std::int32_t>(nextLo);
      std::int32_t hi = static_cast<std::int32_t>(std::min<long long>(nextLo + kChunk - 1, planned));
      std::string command = "XOVER " + RangeText(lo, hi);
      std::size_t bytes = command.size() + 2;
      if (!inFlight.empty() && commandBytes + bytes > ScanWindow::kCommandBytes) break;
      DebugLog(command);
      if (!text.empty()) text += "\r\n";
      text += command;
      inFlight.push_back({lo, hi, bytes, {}, false});
      commandBytes += bytes;
      nextLo += kChunk;
    }
    if (text.empty()) return;
    Clock::time_point now = Clock::now();
    for (std::size_t i = first; i < inFlight.size(); ++i) inFlight[i].sent = now;
    inFlight[first].first = wasEmpty;
    if (!connection.WriteText(text)) {
      // Nothing of this write is answered: the walk ends before the first
      // chunk still waiting for its reply.
      broken = true;
      planned = std::min(planned, inFlight.front().lo - 1);
    }
  };

  std::vector<std::unique_ptr<ArticleSummary>> chunk;
  OverviewFields fields;
  std::string decoded;
  AuthorTable authors;
  // The Xref field only for the score rules and the cache.
  const bool xrefWanted = scoreRules.Count() > 0 || cacheBatch_;
  sendMore();
  while (!inFlight.empty() && !broken) {
    Pending p = inFlight.front();
    inFlight.pop_front();
    commandBytes -= p.bytes;
    if (stop) {
      // Sent before the walk ended: read and drop, to keep the connection
      // in step.
      std::string reply = ReadReply(connection);
      if (ReplyCode(reply) == 224 && !SkipToDot(connection)) broken = true;
      if (ReplyCode(reply) == 599 || ReplyCode(reply) == 580) broken = true;
      continue;
    }
    std::string reply = ReadReply(connection);
    Clock::time_point replied = Clock::now();
    if (p.first) window.RoundTrip(std::chrono::duration<double>(replied - p.sent).count());
    bool failed = false;
    std::int32_t lastListed = p.lo - 1;
    if (EmptyRangeReply(reply)) {
      // Nothing in this chunk: the walk goes on past it.
    } else if (ExpectReply(reply, 224)) {
      failed = true;
      int code = ReplyCode(reply);
      if (code == 599 || code == 580 || !connection.IsConnected()) broken = true;
    } else {
      bool end = false;
      const std::size_t lineBound = ChunkLineBound(p.lo, p.hi);
      std::size_t lines = 0;
      for (;; ++lines) {
        if (!ReadOverviewLine(connection, fields, end, xrefWanted ? kOverviewFields : kOverviewFields - 1)) {
          failed = true;
          broken = true;
          break;
        }
        if (end) break;
        if (lines >= lineBound) {
          connection.Abandon("an overview of more lines than the articles asked for", true, true);
          failed = true;
          broken = true;
          break;
        }
        std::int32_t number = 0;
        // A number outside the chunk was not asked for: it neither becomes a
        // summary nor counts as listed.
        if (!LineNumber(fields[0], number) || number < p.lo || number > p.hi) continue;
        lastListed = std::max(lastListed, number);
        const bool wanted = Wanted(number);
        if (memoryFlag || (!wanted && !cacheBatch_)) continue;
        auto summary = std::make_unique<ArticleSummary>();
        summary->number = number;
        summary->SetTexts(DecodeListText(fields[1], decoded), NoneAsEmpty(fields[3]), fields[4], fields[5]);
        summary->author = authors.Of(fields[2]);
        summary->lines = LinesCount(fields[7]);
        const bool scoredRead = ScoreScanned(*summary, fields[2], fields[8], fields[4], fields[5]);
        if (cacheBatch_) {
          cacheBatch_->push_back({number, std::string(summary->Subject()), summary->author.Text(),
                                  std::string(summary->Date()), std::string(NoneAsEmpty(fields[7])),
                                  std::string(fields[4]), ThreadReferencesKept(fields[5], kShortMax),
                                  std::string(fields[2]), std::string(fields[8])});
          if (!wanted) {
            if (showRead) chunk.push_back(std::move(summary));
            continue;
          }
        }
        TakeSummary(std::move(summary), s, chunk, memoryFlag, planned);
        if (scoredRead && !memoryFlag) s.Remove(number);
      }
      ProgressSteps(static_cast<long>(lines));
      if (!failed) window.ChunkRead(SecondsSince(replied));
    }
    InsertChunk(chunk, planned, memoryFlag);
    if (cacheBatch_ && !failed) FlushCacheBatch(std::min(planned, p.hi));
    if (failed) {
      // What was not listed stays unread.
      planned = std::min(planned, lastListed);
      stop = true;
    } else if (CancelRequested() || memoryFlag) {
      planned = std::min(planned, p.hi);
      stop = true;
    }
    if (planned <= p.hi) stop = true;
    if (!stop) sendMore();
  }
  if (window.Measured() > 0) scanChunkSeconds_ = window.Measured();
}

void NntpSession::ScanHeaders(std::int32_t start, std::int32_t& planned, bool& memoryFlag) {
  ReadState& s = *currentGroup->readState;
  static const char* const kNames[4] = {"SUBJECT", "FROM", "LINES", "DATE"};
  std::vector<std::unique_ptr<ArticleSummary>> chunk;
  for (long long lo = start; lo <= planned; lo += kChunk) {
    std::int32_t hi = static_cast<std::int32_t>(std::min<long long>(lo + kChunk - 1, planned));
    std::string range = RangeText(static_cast<std::int32_t>(lo), hi);
    bool batched = Settings.batching;
    bool written = true;
    if (batched) {
      std::string text;
      for (int pass = 0; pass < 4; ++pass) {
        std::string command = std::string("XHDR ") + kNames[pass] + " " + range;
        DebugLog(command);
        if (pass) text += "\r\n";
        text += command;
      }
      written = connection.WriteText(text);
    }
    bool failed = !written;
    bool broken = !written;
    std::int32_t lastListed = static_cast<std::int32_t>(lo - 1);
    int pass = 0;
    for (; pass < 4 && !failed; ++pass) {
      std::string reply;
      if (batched) {
        reply = ReadReply(connection);
      } else {
        reply = Command(connection, std::string("XHDR ") + kNames[pass] + " " + range);
      }
      if (EmptyRangeReply(reply)) {
        // No article in the chunk: nothing to take or fill. Sent one by
        // one, the other passes are not asked for.
        if (pass == 0 && !batched) break;
        continue;
      }
      if (ExpectReply(reply, 221)) {
        failed = true;
        // No reply in time or no connection: the replies of the other
        // commands are not waited for.
        int code = ReplyCode(reply);
        if (code == 599 || code == 580 || !connection.IsConnected()) broken = true;
        break;
      }
      std::size_t next = 0;  // the next summary not yet filled
      const std::size_t lineBound = ChunkLineBound(lo, hi);
      for (std::size_t lines = 0;; ++lines) {
        std::int32_t number = 0;
        std::string value;
        bool valid = false, end = false;
        if (!ReadHeaderLine(connection, number, value, valid, end)) {
          failed = true;
          broken = true;
          break;
        }
        if (end) break;
        if (lines >= lineBound) {
          connection.Abandon("a header list of more lines than the articles asked for", true, true);
          failed = true;
          broken = true;
          break;
        }
        if (!valid) continue;
        if (pass == 0) {
          ProgressStep();
          if (number < lo || number > hi) continue;
          lastListed = std::max(lastListed, number);
          if (memoryFlag || !Wanted(number)) continue;
          auto summary = std::make_unique<ArticleSummary>();
          summary->number = number;
          summary->SetSubject(DecodeListText(value));
          TakeSummary(std::move(summary), s, chunk, memoryFlag, planned);
          continue;
        }
        while (next < chunk.size() && chunk[next]->number < number) ++next;
        if (next >= chunk.size() || chunk[next]->number != number) continue;
        ArticleSummary& target = *chunk[next++];
        if (pass == 1) target.author = DecodeListText(DisplayName(value));
        if (pass == 2) target.lines = LinesCount(value);
        if (pass == 3) target.SetDate(NoneAsEmpty(value));
      }
      if (failed) break;
    }
    if (failed && batched && written && !broken) {
      // The replies to the commands already sent still come: read them, so
      // the connection stays in step.
      for (int later = pass + 1; later < 4 && !broken; ++later) {
        std::string reply = ReadReply(connection);
        int code = ReplyCode(reply);
        if (code == 599 || code == 580 || (code == 221 && !SkipToDot(connection))) broken = true;
      }
    }
    InsertChunk(chunk, planned, memoryFlag);
    if (failed) {
      // A failure during the subject pass leaves what was not listed unread.
      planned = std::min(planned, pass == 0 ? lastListed : hi);
      break;
    }
    if (CancelRequested() || memoryFlag) {
      planned = std::min(planned, hi);
      break;
    }
  }
}

void NntpSession::ScanGroup() {
  DisposeSummaries();
  articleText.Clear();
  // Expired articles dropped, the read-to mark moved: journalled at the end.
  struct Noted {
    NntpSession& session;
    NewsGroup* group;
    ~Noted() { session.NoteChanged(group); }
  } noted{*this, currentGroup};
  listedOffline = false;
  if (!currentGroup) return;
  LoadScoreRules();
  std::string reply;
  long long numbers[4] = {0, 0, 0, 0};
  Clock::time_point asked = Clock::now();
  if (!ReadGroupReply(reply, numbers)) {
    // No server: what the cache holds of the group.
    if (!connection.IsConnected()) listedOffline = ListCached();
    return;
  }
  double roundTrip = SecondsSince(asked);
  long long count = numbers[1], first = numbers[2], last = numbers[3];
  ReadState& s = currentGroup->State();
  s.RemoveBelow(first);  // expired articles
  if (s.readTo < first - 1) s.readTo = static_cast<std::int32_t>(first - 1);
  if (last < s.readTo) s.readTo = static_cast<std::int32_t>(std::max<long long>(last, INT32_MIN));
  long long start = s.Empty() ? s.readTo + 1LL : s.Lowest();
  std::int32_t planned = static_cast<std::int32_t>(last);

  if (overviewProbePending) {
    std::string probe = Command(connection, "XOVER 0");
    int code = ReplyCode(probe);
    // Only a refusal of the command itself means no support. A server that
    // knows the command answers a range without articles with 224, 420 or
    // 423; any other answer (a login demanded, a time-out) settles nothing,
    // and the probe is made again at the next scan.
    if (code == 500 || code == 501) {
      overviewSupported = false;
      overviewProbePending = false;
    } else if (code == 224 || code == 420 || code == 423) {
      overviewSupported = true;
      overviewProbePending = false;
      if (code == 224) SkipToDot(connection);
    }
  }

  std::vector<CachedHeader> cacheBatch;
  const long long scannedFrom = ListFromCache(first, last, start) ? std::max(start, 1LL) : 0;
  if (scannedFrom) cacheBatch_ = &cacheBatch;
  cacheFrom_ = scannedFrom;
  struct BatchEnd {
    std::vector<CachedHeader>*& batch;
    ~BatchEnd() { batch = nullptr; }
  } batchEnd{cacheBatch_};
  if (count <= 0 || start > planned) {
    if (scannedFrom) {
      StoreInCache(cacheFrom_, planned, count, first, last);
      // Every article up to the top was listed from the cache.
      if (count > 0) s.readTo = std::max(planned, s.readTo);
    }
    return;
  }
  if (start < 1) start = 1;
  ProgressBegin("Scanning");
  bool memoryFlag = false;
  // Room for what the server counts, so the list does not grow by copies
  // (a large reservation is only address space until it is filled).
  summaries.Reserve(static_cast<std::size_t>(std::clamp<long long>(std::min<long long>(count, planned - start + 1), 0, kSummaryLimit)));
  if (overviewSupported)
    ScanOverview(static_cast<std::int32_t>(start), planned, memoryFlag, roundTrip);
  else
    ScanHeaders(static_cast<std::int32_t>(start), planned, memoryFlag);
  ProgressEnd();
  if (scannedFrom) StoreInCache(cacheFrom_, planned, count, first, last);
  if (memoryFlag) ReportError("Memory is low - please read some articles first");
  // A walk cut short (Cancel, a failure, low memory) ends below the planned
  // mark, possibly below the mark the group had: the articles read before
  // stay read, the unread ones are still in the unread set.
  s.readTo = std::max(planned, s.readTo);
}

// ------------------------------------------------------------ list lines

bool NntpSession::IsSummaryRead(int index) {
  if (!currentGroup || index < 0 || static_cast<std::size_t>(index) >= summaries.Count()) return false;
  return currentGroup->IsRead(summaries.At(static_cast<std::size_t>(index)).number);
}

std::string NntpSession::ListLine(int index, int titleFormat, std::size_t width,
                                  std::size_t authorWidth) {
  if (!currentGroup || index < 0 || static_cast<std::size_t>(index) >= summaries.Count())
    return std::string();
  const ArticleSummary& s = summaries.At(static_cast<std::size_t>(index));
  const std::string lines = s.lines >= 0 ? DecimalText(s.lines) : std::string();
  // Put together in a buffer kept for the next line: the line returned
  // takes only its own size.
  static thread_local std::string line;
  line.clear();
  line += IsSummaryRead(index) ? kReadMarker : " ";
  line += '\t';
  switch (titleFormat) {
    case 1:
      line += DecimalText(s.number);
      line += ' ';
      line += s.Subject();
      break;
    case 2:
      line += s.Subject();
      if (!lines.empty()) {
        line += " (";
        line += lines;
        line += " lines)";
      }
      break;
    case 3:
      line += Utf8Prefix(s.author, kShortMax, authorWidth + 1);
      line += '\t';
      line += s.Subject();
      break;
    case 4: {
      std::size_t room = authorWidth > lines.size() ? authorWidth - lines.size() : 0;
      line += Utf8Prefix(s.author, kShortMax, room);
      line += '\t';
      line += lines;
      line += '\t';
      line += s.Subject();
      break;
    }
    default:
      break;
  }
  // Names and subjects may be UTF-8: cut between characters, by columns.
  return std::string(Utf8Prefix(line, width));
}

void NntpSession::MarkWithXref(int index, bool read, std::string_view xref) {
  if (!currentGroup || index < 0 || static_cast<std::size_t>(index) >= summaries.Count()) {
    dirty = true;
    return;
  }
  std::int32_t number = summaries.At(static_cast<std::size_t>(index)).number;
  MarkUndo::Step undoStep(markUndo);  // the copies in other groups belong to it
  NoteChanging(currentGroup);
  currentGroup->MarkArticle(number, read);
  NoteChanged(currentGroup);
  if (!TrimLeadingBlanks(xref).empty()) {
    // The article's own Xref header: no round trip.
    MarkXrefTargets(xref, number, read);
    return;
  }
  // Offline (an article from its kept copy): the copies in other groups
  // are left as they are.
  if (!connection.IsConnected()) return;
  std::string reply = Command(connection, "XHDR XREF " + DecimalText(number));
  if (ExpectReply(reply, 221)) return;
  std::string line;
  bool end = false;
  if (!ReadNntpLine(connection, line, end) || end) return;
  if (!SkipToDot(connection)) {
    // The value read is still good.
  }
  std::string_view rest = line;
  TakeWord(rest);  // the article number
  MarkXrefTargets(rest, number, read);
}

void NntpSession::MarkXrefTargets(std::string_view value, std::int32_t number, bool read) {
  std::string_view rest = TrimLeadingBlanks(value);
  if (rest.empty() || StartsWith(rest, "(none)")) return;
  TakeWord(rest);  // the server that wrote the header
  while (!rest.empty()) {
    std::string_view word = TakeWord(rest);
    std::size_t colon = word.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::int32_t target = 0;
    if (!LineNumber(word.substr(colon + 1), target)) continue;
    NewsGroup* group = allGroups.Find(word.substr(0, colon));
    if (group == currentGroup && target == number) continue;  // marked above
    if (group && group->subscribed) {
      NoteChanging(group);
      group->MarkArticle(target, read);
      NoteChanged(group);
    }
  }
}
