// The news client's state: the connection to the news server, the group
// store, the article list of the current group and the article last loaded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/collection.h"
#include "news/articletext.h"
#include "news/store.h"

class LineConnection;

constexpr std::uint16_t kNntpPort = 119;
constexpr std::uint16_t kNntpsPort = 563;  // TLS from the first byte ("nntp-tls" 2)

// The first character of an article-list line of a read article.
inline constexpr const char* kReadMarker = "\xC2\xBB";  // U+00BB in UTF-8

struct ArticleSummary {
  std::int32_t number = 0;
  std::string subject;
  std::string author;  // DisplayName of the From text
  std::string lines;   // empty for "(none)"
  std::string date;    // empty for "(none)"
};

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
  void Clear() {
    items_.Clear();
    threadKeys_.clear();
  }
  bool TakeOverflow() { return items_.TakeOverflow(); }

  // A filter for the thread match: the set of letter triples of an entry's
  // match text (upper case, "RE:" removed), hashed into 256 bits. When one
  // text occurs inside another, its triples are among the other's, so an
  // entry whose bits are no subset either way cannot match and its text is
  // not looked at.
  struct ThreadKey {
    std::array<std::uint64_t, 4> bits{};
    std::uint16_t length = 0;
  };

 private:
  std::size_t Position(const ArticleSummary& summary, const std::string& key);
  std::size_t ThreadPosition(const std::string& upperSubject);
  Collection<std::unique_ptr<ArticleSummary>> items_;
  std::vector<ThreadKey> threadKeys_;  // parallel to items_ in thread mode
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
  std::int16_t currentGroupIndex = -1;
  std::int16_t currentSummaryIndex = -1;
  std::int32_t groupListDate = 0;

  // Connection life cycle. Connect opens "nntp-host" (port 119 unless the
  // host text ends in ":port"), checks the greeting and logs in with
  // AUTHINFO when "nntp-username" is set. `failure` receives the failure
  // text, or the greeting on success. Quit returns the reply to QUIT.
  bool Connect(std::string& failure);
  std::string Quit();

  // Store.
  void SelectGroup(int index);
  void SelectSummary(int index);
  int FindSubscribed(std::string_view name) const;
  void SetSubscribed(std::string_view name, bool subscribed);
  void MarkAllRead();
  void UnreadLast(int count);
  void LoadReadState(const std::string& path);
  void SaveReadState(const std::string& path);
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

  // Scan and article list.
  void ScanGroup();
  std::string ListLine(int index, int titleFormat, std::size_t width = 255,
                       std::size_t authorWidth = 30);
  void MarkWithXref(int index, bool read);
  bool IsSummaryRead(int index);

  // Article retrieval.
  void LoadArticle(bool wordWrap, bool fullHeaders, bool rot13, int width = 80);

 private:
  void DisposeSummaries();
  bool ReadGroupReply(std::string& reply, long long numbers[4]);
  void ScanOverview(std::int32_t start, std::int32_t& planned, bool& memoryFlag);
  void ScanHeaders(std::int32_t start, std::int32_t& planned, bool& memoryFlag);
  // Takes the article when its number is unread; false when left out.
  bool Wanted(std::int32_t number) const;
  void InsertChunk(std::vector<std::unique_ptr<ArticleSummary>>& chunk, std::int32_t& planned,
                   bool& memoryFlag);
};

// The news window's connection steps; `connected` is the window's flag that
// tells whether it has opened the connection once.
// open: Connect; "Unable to open NNTP" through ReportError on failure, the
// greeting on the status line and `connected` set on success.
bool OpenNews(NntpSession& session, bool& connected);
// Connects when `connected` is still false (the lazy connect).
void EnsureNewsConnected(NntpSession& session, bool& connected);
// close: QUIT, the reply on the status line.
void CloseNews(NntpSession& session);

// Stores the value of a recognised header line (From, Date, Subject,
// Keywords, Summary, Newsgroups, References, Distribution, Message-ID,
// Reply-To: the first name the line begins with) into `text`.
void StoreArticleHeader(ArticleText& text, std::string_view line);

// True when a group-list date (YYMMDD) records a fetch. The two-digit year
// wraps in 2000, so a date of this century is smaller than 700101; 0,
// 700101 itself (the "never" value) and texts that are no date count as
// never fetched.
bool GroupListDateValid(std::int32_t yymmdd);

// The host text (the "nntp-host" setting); a ":port" suffix picks the port.
std::string NntpHostText();
