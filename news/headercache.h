// The header cache: the overview lines of each group as the scan saw them,
// per news server, kept in "HEADERS.DB" in the mail directory (SQLite,
// owner-only), so a group opens from its cached lines and only what is new
// is asked of the server. A bounded store of articles already read sits
// beside them for reading without a connection. Everything in it can be
// fetched again: a file that cannot be opened or read only costs a full scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

struct CachedHeader {
  std::int32_t number = 0;
  std::string subject;  // decoded, as the list shows it
  std::string author;   // the display name
  std::string date;     // empty for "(none)"
  std::string lines;    // empty for "(none)"
  // For the threads and the score rules: the Message-ID, the References
  // ids kept (ThreadReferencesKept), the From text as it came, the Xref.
  std::string messageId;
  std::string references;
  std::string sender;
  std::string xref;
};

// One article the search of cached news found.
struct CachedHit {
  std::string group;
  std::int32_t number = 0;
  std::string subject, author, date;  // from its cached line (empty when gone)
  bool inBody = false;                // found in the kept article's body
};

// The numbers a group's cached lines cover: every article from `lo` to `hi`
// the server listed then is in the cache. Empty when hi < lo.
struct CachedRange {
  std::int32_t lo = 1;
  std::int32_t hi = 0;
  bool Empty() const { return hi < lo; }
};

class HeaderCache {
 public:
  static constexpr std::int64_t kDefaultLimitMb = 200;
  // The most bytes of one cached article; longer ones are not kept.
  static constexpr std::size_t kArticleMax = 4 * 1024 * 1024;

  HeaderCache() = default;
  ~HeaderCache();
  HeaderCache(const HeaderCache&) = delete;
  HeaderCache& operator=(const HeaderCache&) = delete;

  // Opens or creates the file (mode 0600, no symbolic link followed). False
  // with `error` set when it cannot be used; a file that is no cache of
  // ours is replaced by an empty one.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return db_ != nullptr; }
  void Close();
  // The most bytes the file may take; past it the least recently opened
  // groups' lines and the oldest articles go.
  void SetLimit(std::int64_t bytes) { limit_ = bytes; }

  // Whether the group's cached lines are due for the check against the
  // server's list of numbers (cancelled articles leave no other trace on
  // some servers); a true answer starts the next interval.
  bool CheckDue(const std::string& server, const std::string& group, std::int64_t now);
  void SetCheckInterval(std::int64_t seconds) { checkInterval_ = seconds; }
  static constexpr std::int64_t kCheckInterval = 6 * 3600;

  CachedRange Covered(const std::string& server, const std::string& group);
  // The server's numbers are now `low`-`high`: lines below `low` expired;
  // a group whose numbers went below what was cached was renumbered and
  // is dropped whole.
  void Expire(const std::string& server, const std::string& group, std::int32_t low, std::int32_t high);
  // Every cached line of the group in number order.
  void ForEach(const std::string& server, const std::string& group,
               const std::function<void(const CachedHeader&)>& each);
  std::int64_t Count(const std::string& server, const std::string& group);
  // Adds the lines a scan of `scanned` listed and widens the covered range
  // by it (when it does not join the old one, the old lines go). One
  // transaction: a crash leaves the cache as before or as after.
  bool Store(const std::string& server, const std::string& group, const std::vector<CachedHeader>& headers,
             CachedRange scanned);
  // Drops article `number`: its line and its kept copy (the server said
  // it has it no more).
  void DropArticle(const std::string& server, const std::string& group, std::int32_t number);
  // Drops the cached lines of `range` whose number is not in `present`
  // (ascending): articles cancelled on the server.
  void KeepOnly(const std::string& server, const std::string& group, CachedRange range,
                const std::vector<std::int32_t>& present);

  // The article store: an article's data lines as the server sent them
  // (dot-stuffing kept, each line ended by LF, without the terminating
  // "."), so reading it back goes through the very steps of the first load.
  bool PutArticle(const std::string& server, const std::string& group, std::int32_t number,
                  const std::string& text);
  bool GetArticle(const std::string& server, const std::string& group, std::int32_t number, std::string& text);

  // The search of cached news: the articles of `groups` (on `server`) whose
  // cached subject or author holds every word of `line` (letter case
  // ignored, text/textsearch), or whose kept copy's body has every word
  // (as words or their beginnings, through the full-text index). In the
  // order of `groups`, then by number; at most `limit` (`more` then set).
  static constexpr std::size_t kSearchLimit = 2000;
  std::vector<CachedHit> Search(const std::string& server, const std::vector<std::string>& groups,
                                std::string_view line, bool* more = nullptr, std::size_t limit = kSearchLimit);

  // Everything removed (the file stays).
  void Clear();
  std::int64_t FileBytes();

 private:
  // What marks a change of the file: this connection's changed rows, and
  // the version other connections' commits move on.
  struct Written {
    std::int64_t changes = -1;
    std::int64_t version = -1;
    bool operator==(const Written&) const = default;
  };
  Written LastWritten();
  std::int64_t GroupId(const std::string& server, const std::string& group, bool create);
  bool Exec(const char* sql);
  bool EnsureSearchIndex();
  bool DropOldHeaders();
  void Trim();
  sqlite3* db_ = nullptr;
  std::int64_t limit_ = kDefaultLimitMb * 1024 * 1024;
  std::int64_t clock_ = 0;
  std::int64_t checkInterval_ = kCheckInterval;  // use counter for least-recently-opened
  // The rows of a group as its last full ForEach found them, while nothing
  // was written since.
  struct Counted {
    std::int64_t gid = 0;
    std::int64_t rows = 0;
    Written written;
  } counted_;
};

// The cache file in the mail directory.
std::string HeaderCachePath();
