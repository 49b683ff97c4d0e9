// The news client's state: the connection to the news server, the group
// store, the article list of the current group and the article last loaded.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/collection.h"
#include "base/interned.h"
#include "text/articletext.h"
#include "text/messageloader.h"
#include "news/markjournal.h"
#include "news/markundo.h"
#include "news/score.h"
#include "news/store.h"

class LineConnection;
class HeaderCache;
struct CachedHeader;

constexpr std::uint16_t kNntpPort = 119;
constexpr std::uint16_t kNntpsPort = 563;  // TLS from the first byte ("nntp-tls" 2)

// The first character of an article-list line of a read article.
inline constexpr const char* kReadMarker = "\xC2\xBB";  // U+00BB in UTF-8

// One line of the article list: only what the list and the status line
// show, the author held once for all of its articles, the subject and the
// Date text in one block of their own.
struct ArticleSummary {
  static constexpr std::size_t kTextMax = 0xFFFF;  // the most of each text kept

  std::int32_t number = 0;
  std::int32_t lines = -1;  // -1 for "(none)" or no count
  InternedText author;      // DisplayName of the From text

  std::string_view Subject() const { return Part(0); }
  std::string_view Date() const { return Part(1); }  // empty for "(none)"
  void SetSubject(std::string_view subject) { SetParts(subject, Date(), Part(2), Marks()); }
  void SetDate(std::string_view date) { SetParts(Subject(), date, Part(2), Marks()); }
  void SetTexts(std::string_view subject, std::string_view date) { SetParts(subject, date, Part(2), Marks()); }

  // What the threads are built from, as ThreadIdHash values (text/threads.h):
  // the Message-ID's (0 for none) and those of the References ids kept, the
  // first and the last few (ThreadReferenceHashes).
  std::uint64_t IdHash() const { return HashAt(0); }
  std::size_t ReferenceCount() const { const std::size_t n = Part(2).size() / 8; return n ? n - 1 : 0; }
  std::uint64_t ReferenceHash(std::size_t i) const { return HashAt(i + 1); }
  void SetThreadIds(std::string_view messageId, std::string_view references);
  // All four at once (one block made).
  void SetTexts(std::string_view subject, std::string_view date, std::string_view messageId,
                std::string_view references);

  // What the score rules made of the article (news/score.h).
  enum Mark : std::uint8_t { kMarkHighlighted = 1, kMarkScoreHidden = 2 };
  std::uint8_t Marks() const {
    const char* p = Texts();
    return p ? static_cast<std::uint8_t>(static_cast<unsigned char>(p[0]) & kMarksMask) : 0;
  }
  void SetMarks(std::uint8_t marks) { SetParts(Subject(), Date(), Part(2), marks); }
  // Where the texts are held, for a walk over many summaries to prefetch.
  const void* TextBlock() const { return Texts(); }

 private:
  std::string_view Part(int which) const;
  std::uint64_t HashAt(std::size_t i) const;
  void SetParts(std::string_view subject, std::string_view date, std::string_view ids, std::uint8_t marks);
  const char* Texts() const {
    return texts_ ? texts_.get() : ((static_cast<unsigned char>(inline_[0]) & kInlineHeld) ? inline_ : nullptr);
  }
  // The marks byte, then the subject's length (two bytes, low first) and
  // bytes, the date's, and the thread ids' (8 bytes each, low first): in
  // the summary itself when they fit (most do: one allocation a summary;
  // the marks byte then carries kInlineHeld), else in a block of their own;
  // none when all are empty and no mark is set.
  static constexpr unsigned char kInlineHeld = 0x80;
  static constexpr unsigned char kMarksMask = 0x7F;
  static constexpr std::size_t kInline = 112;
  std::unique_ptr<char[]> texts_;
  char inline_[kInline] = {};
};

// The count of a Lines value (blanks around it allowed), -1 when it is none.
std::int32_t LinesCount(std::string_view text);

enum SortMode : std::uint8_t {
  kSortByDate = 0,
  kSortByName = 1,
  kSortBySubject = 2,
  kSortByThread = 3,
  kSortUnsorted = 4,
};

// The article list: owns its summaries, allows equal keys.
class SummaryList {
 public:
  std::uint8_t sortMode = kSortByThread;

  std::size_t Count() const { return items_.Count(); }
  ArticleSummary& At(std::size_t index) { return *items_.At(index); }
  const ArticleSummary& At(std::size_t index) const { return *items_.At(index); }
  // Inserts at the place the sort mode gives. False with `overflow` set when
  // full (the summary is then dropped). `where` receives the position.
  bool Insert(std::unique_ptr<ArticleSummary> summary, std::size_t* where = nullptr);
  std::unique_ptr<ArticleSummary> Take(std::size_t index);
  // Puts the held summaries in the order of `mode` (and makes it the sort
  // mode): the order a scan in that mode gives the same summaries, which
  // insert in number order. Returns, for each new place, the summary's
  // place before.
  std::vector<std::uint32_t> Sort(std::uint8_t mode);
  void Clear() {
    items_.Clear();
    threadKeys_.clear();
    threadFolds_.clear();
    lastThreadText_.clear();
    lastThreadKey_ = {};
  }
  bool TakeOverflow() { return items_.TakeOverflow(); }
  // Makes room for `more` summaries beyond those held (at most the limit).
  void Reserve(std::size_t more);

  // A filter for the thread match: the set of letter triples of an entry's
  // match text (upper case, "RE:" removed), hashed into 256 bits. When one
  // text occurs inside another, its triples are among the other's, so an
  // entry whose bits are no subset either way cannot match and its text is
  // not looked at.
  struct ThreadKey {
    std::array<std::uint64_t, 4> bits{};
    std::uint16_t length = 0;
    // The four words in one: a key within another stays within it folded.
    std::uint64_t Folded() const { return bits[0] | bits[1] | bits[2] | bits[3]; }
  };

 private:
  std::size_t Position(const ArticleSummary& summary, const std::string& key);
  // `ownKey`: the key of the subject's match text when already made.
  std::size_t ThreadPosition(std::string_view subject, const ThreadKey* ownKey = nullptr);
  Collection<std::unique_ptr<ArticleSummary>, kSummaryLimit> items_;
  std::vector<ThreadKey> threadKeys_;  // parallel to items_ in thread mode
  std::vector<std::uint64_t> threadFolds_;  // each key's Folded(), parallel to it
  std::string lastThreadText_;         // the match text of the last key made
  ThreadKey lastThreadKey_;
};

// The sort key of a summary for modes 1 and 2 (upper case; "RE:" and the
// blanks after it removed for the subject).
std::string SubjectSortKey(std::string_view subject);

class NntpSession {
 public:
  explicit NntpSession(LineConnection& connection);
  ~NntpSession();
  NntpSession(const NntpSession&) = delete;
  NntpSession& operator=(const NntpSession&) = delete;

  LineConnection& connection;
  GroupList allGroups{true};
  GroupList subscribedGroups{false};
  NewsGroup* currentGroup = nullptr;
  SummaryList summaries;
  ArticleSummary* currentSummary = nullptr;
  ArticleText articleText;
  bool groupListLoaded = false;
  bool dirty = false;
  bool overviewProbePending = true;
  bool overviewSupported = true;
  std::int32_t currentGroupIndex = -1;
  std::int32_t currentSummaryIndex = -1;
  std::int32_t groupListDate = 0;  // YYMMDD (GMT) of the last group-list fetch

  // The news window's last open (OpenNews) failed. A failed open is tried
  // again by the next command, but not within the busy period it failed in
  // (`openFailedPeriod`, BusyPeriod of base/busy.h; 0 outside one): a walk
  // over the groups or a command in the same operation gives no second box.
  bool lastOpenFailed = false;
  unsigned openFailedPeriod = 0;
  // Groups the server answered 411 (no such group) for, not yet offered
  // for unsubscribing (OfferToUnsubscribeVanished of news/actions.h).
  std::vector<std::string> vanishedGroups;

  // Saves of the read state during the run, which fold the journal of
  // read marks into "NEWS.INI": on leaving a group (SelectGroup
  // of another group) and through SaveReadStateWhenDue. Both write through
  // the same ".$$$" replacement as the save at exit. Empty (the default):
  // no saves during the run. The news window sets it to MailDir +
  // "NEWS.INI" once the read state has been loaded.
  std::string readStatePath;
  static constexpr std::chrono::minutes kReadStateSaveDelay{3};
  // Between these saves every change of a group goes to the journal of
  // read marks (news/markjournal.h) at once. A journal this large is folded
  // into "NEWS.INI" by the next SaveReadStateWhenDue, whatever the delay.
  static constexpr std::int64_t kJournalFoldSize = 256 * 1024;

  // After LoadReadState: the journal `path` ("NEWS.JNL" beside
  // "NEWS.INI") left by a run that ended without its save is put over the
  // loaded state and saved to readStatePath; from then on the changes are
  // journalled there. True when the journal held records. Without a
  // readStatePath there is no journal.
  bool StartJournal(const std::string& path);
  // Syncs the journal's last records to the disk once they are due (the
  // news window asks every second or so).
  void SyncJournalWhenDue() { journal_.SyncWhenDue(); }
  const ReadMarkJournal& Journal() const { return journal_; }

  // Connection life cycle. Connect opens "nntp-host" (port 119 unless the
  // host text ends in ":port"), checks the greeting and logs in with
  // AUTHINFO when "nntp-username" is set. `failure` receives the failure
  // text, or the greeting on success. Quit returns the reply to QUIT.
  bool Connect(std::string& failure);
  std::string Quit();
  // A connection abandoned in the middle of a reply (LineConnection::
  // Abandon) is opened again, with the current group selected on it, so a
  // loop over several articles goes on after one was cut off. True when the
  // connection can be used ("Unable to open NNTP" reported otherwise).
  bool ReopenAbandoned();

  // Store.
  void SelectGroup(int index);
  void SelectSummary(int index);
  int FindSubscribed(std::string_view name) const;
  void SetSubscribed(std::string_view name, bool subscribed);
  void MarkAllRead();
  void UnreadLast(int count);
  void LoadReadState(const std::string& path);
  void SaveReadState(const std::string& path);
  // For the news window's timer (every 30 seconds or so): when the read
  // state has had unsaved changes (`dirty`) for `delay` or longer, as seen
  // by these calls, it is saved to readStatePath. A failed save is reported
  // once (until a save succeeds) and tried again after another delay. True
  // when a save was made and succeeded.
  bool SaveReadStateWhenDue(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                            std::chrono::steady_clock::duration delay = kReadStateSaveDelay);
  // False when the file could not be opened.
  bool LoadGroupList(const std::string& path);
  void SaveGroupList(const std::string& path);

  // Group list maintenance.
  void FetchGroupList();
  bool FetchNewGroups();
  void CatchUp();
  void DiscardUnsubscribed(bool all);
  void Zap();  // the store side of the Zap command
  // Catch up all over the first `lineCount` subscribed groups (the lines of
  // the news window's group list); stops when Cancel is pressed.
  void CatchUpAll(std::size_t lineCount);

  // Unread counts of the group list (NewsGroup::UnreadCount): GROUP for
  // every subscribed group, pipelined, its reply kept as the group's server
  // range (a group the server refuses has no count). The current group is
  // sent last, so it stays selected on the server: true when it was, by a
  // 211. Off (`showCounts` false, or "nobatch"): nothing is sent; a
  // group's count then comes from the GROUP of its scan. Cancel stops after the
  // replies already asked for. `onlyUnknown`: only the groups without a
  // count yet (just subscribed), and the current group after them.
  bool showCounts = true;
  bool FetchCounts(bool onlyUnknown = false);
  // Without a server: each subscribed group with no count yet gets the one
  // its cached lines give (the range and the number of lines the header
  // cache holds for it).
  void CountsFromCache();

  // Scan and article list. With a header cache (news/headercache.h) the
  // scan lists the cached lines of the group at once, asks the server only
  // for what is past them (the group scanned once from its first article),
  // drops what the server expired or cancelled, and keeps what came.
  void ScanGroup();
  HeaderCache* headerCache = nullptr;
  // The list also shows the read articles the cache holds.
  bool showRead = false;
  // The open group's list from the cache alone, for a server that cannot be
  // reached: true when the cache held lines of it.
  bool ListCached();
  // The last ScanGroup found the connection gone and listed the cached
  // lines instead (the window says so on its status line).
  bool listedOffline = false;
  // Score rules (news/score.h), read from `scoreRulesPath` at each scan of
  // a group (empty: none) and applied to each summary as it is listed: the
  // rules of the group, what the read found wrong in the file.
  std::string scoreRulesPath;
  ScoreRules scoreRules;
  std::vector<ScoreRules::Problem> scoreProblems;
  std::int64_t scoreNow = 0;  // the moment the rules were read (seconds since 1970)
  void LoadScoreRules();
  // Scores a summary just listed (the From, Xref, Message-ID and References
  // fields as they came) and sets its marks; true when the rules mark it read.
  bool ScoreScanned(ArticleSummary& summary, std::string_view from, std::string_view xref,
                    std::string_view messageId, std::string_view references);
  // Marks the summaries read in the open group alone (a thread: no round
  // trip for each article's copies elsewhere, as Read all).
  void MarkSummariesRead(const std::vector<int>& indexes);
  std::string ListLine(int index, int titleFormat, std::size_t width = 255,
                       std::size_t authorWidth = 30);
  // Marks article `index` read or unread, with its copies in the other
  // subscribed groups it was cross-posted to. `xref` is the value of the
  // article's Xref header when it is at hand (the article was loaded);
  // without it the server is asked (XHDR XREF).
  void MarkWithXref(int index, bool read, std::string_view xref = {});
  bool IsSummaryRead(int index);

  // The undo of read marks: MarkWithXref and MarkAllRead are each a step
  // of their own; a command that marks several articles (a thread) opens a
  // MarkUndo::Step around them to make them one. UndoLastMark undoes the
  // last step (journalled and saved like any change) and returns the groups
  // whose marks changed.
  MarkUndo markUndo;
  std::vector<NewsGroup*> UndoLastMark();

  // Article retrieval into `articleText`, shown as `options` say (the news
  // rules of text/messageloader.h). True when the article came whole (ARTICLE answered
  // 220 and its lines were read through the terminating "."), also when the
  // display lines were cut short for lack of memory. An article longer than
  // ServerLimits.article is cut there (and the user told so); Cancel
  // (CancelRequested) stops the load between pieces. Both keep what was
  // read and abandon the connection, as a reply that stalls in the middle
  // does (LineConnection::Abandon): the next command connects again.
  // With a header cache every article loaded whole is kept in it (up to
  // HeaderCache::kArticleMax); when the server cannot be reached, or went
  // away before the article came, the copy kept is shown instead.
  bool LoadArticle(const ArticleLoadOptions& options = {});
  // The current article from the cache alone: true when it was kept there
  // (the load then sets articleOffline).
  bool LoadCachedArticle(const ArticleLoadOptions& options = {});
  // The last load showed the cached copy (the window says so on its status
  // line).
  bool articleOffline = false;
  // Sends ARTICLE for `number` and hands each line of it to `line`, dot-
  // unstuffed, in order, without going through the display lines, so an
  // article of any length is read whole: the header lines as received
  // (continuation lines included), the empty line, the body lines (rot 13
  // when asked). Each line is at most kLongHeaderMax bytes; the rest of a
  // longer one is dropped. A reply other than 220 is reported. True when the article
  // was read through its terminating ".".
  // Without a connection, an article of the current group read before
  // comes from its kept copy in the header cache.
  bool StreamArticle(std::int32_t number, bool rot13,
                     const std::function<void(std::string_view)>& line);
  // Whether article `number` of the current group has a kept copy.
  bool HasKeptArticle(std::int32_t number);
  // The same for the article of this Message-ID ("<...>", checked by the
  // caller), from any group; nothing is marked.
  bool StreamArticleById(const std::string& messageId, const std::function<void(std::string_view)>& line);

  // Reading ahead. After article `index` came, the next line's article is
  // asked for (ARTICLE sent, its reply left on the connection) when it is
  // unread and its overview line gives at most a few thousand lines: the
  // load of that article then reads the reply already there. Any other
  // command first reads the reply through and drops it
  // (LineConnection::SetOwedReply), so it never takes it for its own; a new
  // connection owes nothing. Off with `prefetchArticles` false or "nobatch".
  // PrefetchTarget: the line that would be read ahead after `index`, or -1.
  bool prefetchArticles = true;
  int PrefetchTarget(int index);
  bool PrefetchAfter(int index);
  // True when the reply to ARTICLE `number` was asked for ahead and is
  // still owed: the caller reads it now instead of sending the command.
  bool TakePrefetched(std::int32_t number);

 private:
  void DisposeSummaries();
  bool StreamArticleText(const std::string& which, bool rot13, const std::function<void(std::string_view)>& line);
  // Marks the copies an Xref value ("server group:number ...") names.
  void MarkXrefTargets(std::string_view value, std::int32_t number, bool read);
  // A group's read state or subscription changed: `dirty`, and its line
  // goes to the journal (a null group: only `dirty`).
  void NoteChanged(NewsGroup* group);
  // The marks of a group are about to change (for the undo of marks).
  void NoteChanging(NewsGroup* group) {
    if (group) markUndo.Before(*group);
  }
  // Puts one journalled line over the store.
  void ApplyJournalLine(std::string_view line);
  ReadMarkJournal journal_;
  std::int32_t prefetchedNumber_ = 0;  // the article asked for ahead (PrefetchAfter)
  // Writes the read state to `path`; false when the save failed (nothing
  // is reported).
  bool WriteReadState(const std::string& path);
  // A save during the run to readStatePath (none while saves are held).
  bool SaveDuringRun();
  std::optional<std::chrono::steady_clock::time_point> dirtySince_;
  bool runSaveFailed_ = false;  // the last save during the run failed (and was reported)
  bool holdSaves_ = false;      // catch up all: one save at the end
  bool ReadGroupReply(std::string& reply, long long numbers[4]);
  static void NoteServerRange(NewsGroup& group, const long long numbers[4]);
  // The scan's two steps with the cache: the cached lines into the list and
  // the place the server is asked from (`start`); then what the scan listed
  // into the cache, and the cached lines the server no longer has out of it.
  bool ListFromCache(long long first, long long last, long long& start);
  void StoreInCache(long long scannedFrom, std::int32_t planned, long long count, long long first,
                    long long last);
  void ListCachedLine(const CachedHeader& header);
  // During a long scan the lines listed up to `hi` go into the cache a
  // batch at a time, so they are not held twice until its end.
  void FlushCacheBatch(std::int32_t hi);
  std::vector<CachedHeader>* cacheBatch_ = nullptr;
  long long cacheFrom_ = 0;  // the first number of the batch not yet stored
  // `roundTrip`: seconds the GROUP command took, the first guess of the
  // connection's round trip.
  void ScanOverview(std::int32_t start, std::int32_t& planned, bool& memoryFlag, double roundTrip);
  // Seconds one XOVER chunk took to come in on the last scan (0: none yet),
  // the first guess of the next scan's window.
  double scanChunkSeconds_ = 0;
  void ScanHeaders(std::int32_t start, std::int32_t& planned, bool& memoryFlag);
  // Takes the article when its number is unread; false when left out.
  bool Wanted(std::int32_t number) const;
  void InsertChunk(std::vector<std::unique_ptr<ArticleSummary>>& chunk, std::int32_t& planned,
                   bool& memoryFlag);
};

// The news window's connection steps; `connected` is the window's flag that
// tells whether it has opened the connection once.
// open: Connect; on failure one box through ReportError, "Unable to open
// NNTP" and on the next lines the reason (NewsOpenFailureText), after which
// the key presses typed meanwhile are thrown away; the greeting on the
// status line and `connected` set on success.
bool OpenNews(NntpSession& session, bool& connected);
// The text of that box: `failure` is Connect's failure text, `reports` the
// errors reported while it ran, `connection` the one it tried.
std::string NewsOpenFailureText(const std::string& failure, const std::vector<std::string>& reports,
                                LineConnection& connection);
// True when the next news command must connect first: the window has not
// connected yet (the lazy connect), or the connection was abandoned in the
// middle of a reply (LineConnection::Abandon). A connection the server
// dropped is not opened again by itself.
bool NewsConnectNeeded(const NntpSession& session, bool connected);
// Connects when NewsConnectNeeded. After an abandoned connection the group
// whose article list is on show is selected again on the new one.
void EnsureNewsConnected(NntpSession& session, bool& connected);
// close: QUIT, the reply on the status line.
void CloseNews(NntpSession& session);

// The unread count of a group as its line in the group list shows it:
// the number, or empty while it is not known.
std::string UnreadCountText(const NewsGroup& group);
// True when a group-list date (YYMMDD) records a fetch. The two-digit year
// wraps in 2000, so a date of this century is smaller than 700101; 0,
// 700101 itself (the "never" value) and texts that are no date count as
// never fetched.
bool GroupListDateValid(std::int32_t yymmdd);

// The host text (the "nntp-host" setting); a ":port" suffix picks the port.
std::string NntpHostText();
