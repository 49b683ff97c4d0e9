// The header cache in SQLite: one row per group and server, one per cached
// overview line, one per cached article.
#include "news/headercache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/settings.h"
#include "text/textsearch.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS groups(id INTEGER PRIMARY KEY, server TEXT NOT NULL, name TEXT NOT NULL,"
    " lo INTEGER NOT NULL DEFAULT 1, hi INTEGER NOT NULL DEFAULT 0, used INTEGER NOT NULL DEFAULT 0,"
    " checked INTEGER NOT NULL DEFAULT 0, UNIQUE(server, name));"
    "CREATE TABLE IF NOT EXISTS headers(gid INTEGER NOT NULL, number INTEGER NOT NULL,"
    " subject TEXT NOT NULL, author TEXT NOT NULL, date TEXT NOT NULL, lines TEXT NOT NULL,"
    " msgid TEXT NOT NULL DEFAULT '', refs TEXT NOT NULL DEFAULT '', sender TEXT NOT NULL DEFAULT '',"
    " xref TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY(gid, number)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS articles(gid INTEGER NOT NULL, number INTEGER NOT NULL,"
    " used INTEGER NOT NULL, body BLOB NOT NULL, PRIMARY KEY(gid, number));"
    "CREATE INDEX IF NOT EXISTS articles_used ON articles(used);";

// The words of the kept articles' bodies (what follows the header's empty
// line), for the search of cached news. The index holds no copy of the
// text: it is kept in step with the articles by the two triggers, which
// give the words taken out exactly as they were put in.
#define KESTREL_BODY_OF(b) "CASE WHEN instr(" b ", x'0a0a') > 0 THEN substr(" b ", instr(" b ", x'0a0a') + 2) ELSE x'' END"
constexpr const char* kSearchSchema =
    "CREATE VIRTUAL TABLE article_words USING fts5(body, content='');"
    "CREATE TRIGGER article_words_in AFTER INSERT ON articles BEGIN"
    " INSERT INTO article_words(rowid, body) VALUES(new.rowid, " KESTREL_BODY_OF("new.body") ");"
    " END;"
    "CREATE TRIGGER article_words_out AFTER DELETE ON articles BEGIN"
    " INSERT INTO article_words(article_words, rowid, body) VALUES('delete', old.rowid, "
    KESTREL_BODY_OF("old.body") ");"
    " END;"
    // A cache kept before the index existed: its articles are indexed once.
    "INSERT INTO article_words(rowid, body) SELECT rowid, " KESTREL_BODY_OF("body") " FROM articles;";
#undef KESTREL_BODY_OF

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  bool Row() {
    rc_ = stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE;
    return rc_ == SQLITE_ROW;
  }
  // The last Row() found the end of the rows (no error).
  bool Finished() const { return rc_ == SQLITE_DONE; }
  bool Run() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  void Reset() { sqlite3_reset(stmt_); }
  std::int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
  std::string Text(int c) const {
    const void* p = sqlite3_column_blob(stmt_, c);
    int n = sqlite3_column_bytes(stmt_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  std::string_view View(int c) const {
    const void* p = sqlite3_column_blob(stmt_, c);
    int n = sqlite3_column_bytes(stmt_, c);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
  }
  void TextInto(int c, std::string& out) const {
    const void* p = sqlite3_column_blob(stmt_, c);
    int n = sqlite3_column_bytes(stmt_, c);
    if (p)
      out.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
    else
      out.clear();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// A file of the mail directory made owner-only before SQLite opens it, and
// the journal files beside it too (SQLite gives them the file's mode).
bool PrepareFile(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + path;
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!ok) error = path + " is no plain file";
  return ok;
}

}  // namespace

std::string HeaderCachePath() { return MailDir + "HEADERS.DB"; }

HeaderCache::~HeaderCache() { Close(); }

void HeaderCache::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  counted_ = {};
}

bool HeaderCache::Exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool HeaderCache::DropOldHeaders() {
  // Lines cached before they kept the thread ids and the score fields:
  // dropped with the ranges they covered, so the next scan fetches them whole.
  {
    // Finalized before the drop: a statement still open locks the table.
    Statement old(db_, "SELECT count(*) FROM pragma_table_info('headers') WHERE name='msgid'");
    Statement any(db_, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='headers'");
    if (!old.Ok() || !any.Ok()) return false;
    if (!any.Row() || any.Int(0) == 0 || !old.Row() || old.Int(0) != 0) return true;
  }
  if (Exec("BEGIN") && Exec("DROP TABLE headers") && Exec("UPDATE groups SET lo=1, hi=0") && Exec("COMMIT"))
    return true;
  Exec("ROLLBACK");
  return false;
}

bool HeaderCache::Open(const std::string& path, std::string& error) {
  Close();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!PrepareFile(path, error)) return false;
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db_, 2000);
      if (Exec("PRAGMA auto_vacuum=INCREMENTAL") && Exec("PRAGMA journal_mode=WAL") &&
          Exec("PRAGMA synchronous=NORMAL") && DropOldHeaders() && Exec(kSchema) && EnsureSearchIndex()) {
        Statement used(db_, "SELECT coalesce(max(used), 0) FROM groups");
        clock_ = used.Row() ? used.Int(0) : 0;
        return true;
      }
    }
    error = db_ ? sqlite3_errmsg(db_) : "cannot open " + path;
    Close();
    // No cache of ours (or a damaged one): it only holds what the server
    // gives again, so it is started afresh.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
  }
  return false;
}

bool HeaderCache::EnsureSearchIndex() {
  Statement has(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='article_words'");
  if (has.Row()) return true;
  if (!has.Finished() || !Exec("BEGIN")) return false;
  if (Exec(kSearchSchema) && Exec("COMMIT")) return true;
  Exec("ROLLBACK");
  return false;
}

std::int64_t HeaderCache::GroupId(const std::string& server, const std::string& group, bool create) {
  Statement find(db_, "SELECT id FROM groups WHERE server=?1 AND name=?2");
  find.Bind(1, server).Bind(2, group);
  if (find.Row()) return find.Int(0);
  if (!create) return 0;
  // The scan that fills it has just seen the server's list.
  Statement add(db_, "INSERT INTO groups(server, name, checked) VALUES(?1, ?2, ?3)");
  add.Bind(1, server).Bind(2, group).Bind(3, static_cast<std::int64_t>(std::time(nullptr)));
  if (!add.Run()) return 0;
  return sqlite3_last_insert_rowid(db_);
}

bool HeaderCache::CheckDue(const std::string& server, const std::string& group, std::int64_t now) {
  std::int64_t id = GroupId(server, group, false);
  if (!id) return false;
  Statement get(db_, "SELECT checked FROM groups WHERE id=?1");
  get.Bind(1, id);
  if (!get.Row()) return false;
  std::int64_t checked = get.Int(0);
  if (checked > now) checked = 0;  // the clock went back
  if (checkInterval_ > 0 && now - checked < checkInterval_) return false;
  Statement stamp(db_, "UPDATE groups SET checked=?2 WHERE id=?1");
  stamp.Bind(1, id).Bind(2, now).Run();
  return true;
}

CachedRange HeaderCache::Covered(const std::string& server, const std::string& group) {
  CachedRange range;
  std::int64_t id = GroupId(server, group, false);
  if (!id) return range;
  Statement get(db_, "SELECT lo, hi FROM groups WHERE id=?1");
  get.Bind(1, id);
  if (get.Row()) {
    range.lo = static_cast<std::int32_t>(get.Int(0));
    range.hi = static_cast<std::int32_t>(get.Int(1));
  }
  Statement touch(db_, "UPDATE groups SET used=?2 WHERE id=?1");
  touch.Bind(1, id).Bind(2, ++clock_).Run();
  return range;
}

void HeaderCache::DropArticle(const std::string& server, const std::string& group, std::int32_t number) {
  std::int64_t id = GroupId(server, group, false);
  if (!id) return;
  Exec("BEGIN");
  Statement drop(db_, "DELETE FROM headers WHERE gid=?1 AND number=?2");
  drop.Bind(1, id).Bind(2, number).Run();
  Statement drop2(db_, "DELETE FROM articles WHERE gid=?1 AND number=?2");
  drop2.Bind(1, id).Bind(2, number).Run();
  Exec("COMMIT");
}

void HeaderCache::Expire(const std::string& server, const std::string& group, std::int32_t low,
                         std::int32_t high) {
  std::int64_t id = GroupId(server, group, false);
  if (!id) return;
  CachedRange range = Covered(server, group);
  if (!range.Empty() && (high < range.hi || high < low)) {
    // Renumbered or emptied: nothing cached fits the server's numbers.
    Statement drop(db_, "DELETE FROM headers WHERE gid=?1");
    drop.Bind(1, id).Run();
    Statement drop2(db_, "DELETE FROM articles WHERE gid=?1");
    drop2.Bind(1, id).Run();
    Statement reset(db_, "UPDATE groups SET lo=1, hi=0 WHERE id=?1");
    reset.Bind(1, id).Run();
    return;
  }
  if (range.Empty() || low <= range.lo) return;
  Exec("BEGIN");
  Statement drop(db_, "DELETE FROM headers WHERE gid=?1 AND number<?2");
  drop.Bind(1, id).Bind(2, low).Run();
  Statement drop2(db_, "DELETE FROM articles WHERE gid=?1 AND number<?2");
  drop2.Bind(1, id).Bind(2, low).Run();
  Statement move(db_, "UPDATE groups SET lo=?2 WHERE id=?1");
  move.Bind(1, id).Bind(2, std::min<std::int64_t>(low, std::int64_t{range.hi} + 1)).Run();
  Exec("COMMIT");
}

namespace {

// The rows of a listing read by a second thread a batch ahead of the
// caller, which takes each batch while the next is read: a big group costs
// the longer of reading and listing, not both. The statement is only
// stepped by the reader; the caller's `each` may use the connection too
// (SQLite serializes its calls; with a library built without that, or no
// thread to be had, the caller reads the rows itself).
class RowReader {
 public:
  static constexpr std::size_t kBatch = 2048;

  explicit RowReader(Statement& get) : get_(get) {
    for (Batch& b : batches_) b.rows.resize(kBatch);
    if (sqlite3_threadsafe() != 1) return;
    try {
      thread_ = std::thread([this] { Read(); });
    } catch (const std::system_error&) {
      // No thread to be had: the rows are read in turn.
    }
  }
  ~RowReader() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Calls `each` on every row in order; the number of rows.
  std::int64_t Run(const std::function<void(const CachedHeader&)>& each) {
    std::int64_t rows = 0;
    for (std::size_t next = 0;; next = (next + 1) % kBatches) {
      Batch& b = batches_[next];
      if (!thread_.joinable()) {
        Fill(b);
      } else {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return b.full; });
      }
      for (std::size_t i = 0; i < b.count; ++i) each(b.rows[i]);
      rows += static_cast<std::int64_t>(b.count);
      const bool last = b.count < kBatch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        b.full = false;
      }
      changed_.notify_all();
      if (last) return rows;
    }
  }
  // Every row was read (no error cut the listing short).
  bool Finished() const { return get_.Finished(); }

 private:
  static constexpr std::size_t kBatches = 3;
  struct Batch {
    std::vector<CachedHeader> rows;  // their strings kept from batch to batch
    std::size_t count = 0;
    bool full = false;
  };

  void Read() {
    for (std::size_t next = 0;; next = (next + 1) % kBatches) {
      Batch& b = batches_[next];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !b.full; });
        if (stop_) return;
      }
      const std::size_t n = Fill(b);
      changed_.notify_all();
      if (n < kBatch) return;
    }
  }

  std::size_t Fill(Batch& b) {
    std::size_t n = 0;
    while (n < kBatch && get_.Row()) {
      CachedHeader& h = b.rows[n++];
      // Into the same strings each time: no allocation once they are long enough.
      h.number = static_cast<std::int32_t>(get_.Int(0));
      get_.TextInto(1, h.subject);
      get_.TextInto(2, h.author);
      get_.TextInto(3, h.date);
      get_.TextInto(4, h.lines);
      get_.TextInto(5, h.messageId);
      get_.TextInto(6, h.references);
      get_.TextInto(7, h.sender);
      get_.TextInto(8, h.xref);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    b.count = n;
    b.full = true;
    return n;
  }

  Statement& get_;
  Batch batches_[kBatches];
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

void HeaderCache::ForEach(const std::string& server, const std::string& group,
                          const std::function<void(const CachedHeader&)>& each) {
  std::int64_t id = GroupId(server, group, false);
  if (!id) return;
  Statement get(db_, "SELECT number, subject, author, date, lines, msgid, refs, sender, xref FROM headers"
                     " WHERE gid=?1 ORDER BY number");
  if (!get.Ok()) return;
  get.Bind(1, id);
  const HeaderCache::Written before = LastWritten();
  std::int64_t rows = 0;
  bool finished = false;
  {
    RowReader reader(get);
    rows = reader.Run(each);
    finished = reader.Finished();
  }
  // Counted on the way: the next Count of the group needs no walk of its own.
  if (finished && LastWritten() == before) counted_ = {id, rows, before};
}

std::int64_t HeaderCache::Count(const std::string& server, const std::string& group) {
  std::int64_t id = GroupId(server, group, false);
  if (!id) return 0;
  if (counted_.gid == id && counted_.written == LastWritten()) return counted_.rows;
  Statement count(db_, "SELECT count(*) FROM headers WHERE gid=?1");
  count.Bind(1, id);
  return count.Row() ? count.Int(0) : 0;
}

bool HeaderCache::Store(const std::string& server, const std::string& group,
                        const std::vector<CachedHeader>& headers, CachedRange scanned) {
  if (!db_ || scanned.Empty()) return false;
  if (!Exec("BEGIN")) return false;
  std::int64_t id = GroupId(server, group, true);
  bool ok = id != 0;
  CachedRange old;
  if (ok) {
    Statement get(db_, "SELECT lo, hi FROM groups WHERE id=?1");
    get.Bind(1, id);
    if (get.Row()) {
      old.lo = static_cast<std::int32_t>(get.Int(0));
      old.hi = static_cast<std::int32_t>(get.Int(1));
    }
  }
  CachedRange now = scanned;
  bool joins = !old.Empty() && std::int64_t{scanned.lo} <= std::int64_t{old.hi} + 1 &&
               std::int64_t{old.lo} <= std::int64_t{scanned.hi} + 1;
  if (joins) {
    now.lo = std::min(old.lo, scanned.lo);
    now.hi = std::max(old.hi, scanned.hi);
  } else if (ok) {
    Statement drop(db_, "DELETE FROM headers WHERE gid=?1");
    ok = drop.Bind(1, id).Run();
  }
  if (ok) {
    // What the scan went over is as the scan saw it.
    Statement clear(db_, "DELETE FROM headers WHERE gid=?1 AND number BETWEEN ?2 AND ?3");
    ok = clear.Bind(1, id).Bind(2, scanned.lo).Bind(3, scanned.hi).Run();
  }
  Statement put(db_, "INSERT OR REPLACE INTO headers VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  for (const CachedHeader& h : headers) {
    if (!ok) break;
    if (h.number < scanned.lo || h.number > scanned.hi) continue;
    put.Bind(1, id).Bind(2, h.number).Bind(3, h.subject).Bind(4, h.author).Bind(5, h.date).Bind(6, h.lines);
    put.Bind(7, h.messageId).Bind(8, h.references).Bind(9, h.sender).Bind(10, h.xref);
    ok = put.Run();
  }
  if (ok) {
    Statement range(db_, "UPDATE groups SET lo=?2, hi=?3, used=?4 WHERE id=?1");
    ok = range.Bind(1, id).Bind(2, now.lo).Bind(3, now.hi).Bind(4, ++clock_).Run();
  }
  if (!ok) {
    Exec("ROLLBACK");
    return false;
  }
  ok = Exec("COMMIT");
  Trim();
  return ok;
}

void HeaderCache::KeepOnly(const std::string& server, const std::string& group, CachedRange range,
                           const std::vector<std::int32_t>& present) {
  std::int64_t id = GroupId(server, group, false);
  if (!id || range.Empty()) return;
  std::vector<std::int32_t> gone;
  ForEach(server, group, [&](const CachedHeader& h) {
    if (h.number >= range.lo && h.number <= range.hi &&
        !std::binary_search(present.begin(), present.end(), h.number))
      gone.push_back(h.number);
  });
  if (gone.empty()) return;
  Exec("BEGIN");
  Statement drop(db_, "DELETE FROM headers WHERE gid=?1 AND number=?2");
  Statement drop2(db_, "DELETE FROM articles WHERE gid=?1 AND number=?2");
  for (std::int32_t n : gone) {
    drop.Bind(1, id).Bind(2, n).Run();
    drop2.Bind(1, id).Bind(2, n).Run();
  }
  Exec("COMMIT");
}

bool HeaderCache::PutArticle(const std::string& server, const std::string& group, std::int32_t number,
                             const std::string& text) {
  if (!db_ || text.size() > kArticleMax) return false;
  std::int64_t id = GroupId(server, group, true);
  if (!id) return false;
  // The old copy goes first, so its words leave the search index with it.
  if (!Exec("BEGIN")) return false;
  Statement drop(db_, "DELETE FROM articles WHERE gid=?1 AND number=?2");
  Statement put(db_, "INSERT INTO articles VALUES(?1, ?2, ?3, ?4)");
  bool ok = drop.Bind(1, id).Bind(2, number).Run() &&
            put.Bind(1, id).Bind(2, number).Bind(3, ++clock_).BindBlob(4, text).Run();
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return false;
  }
  Trim();
  return ok;
}

bool HeaderCache::GetArticle(const std::string& server, const std::string& group, std::int32_t number,
                             std::string& text) {
  std::int64_t id = GroupId(server, group, false);
  if (!id) return false;
  Statement get(db_, "SELECT body FROM articles WHERE gid=?1 AND number=?2");
  get.Bind(1, id).Bind(2, number);
  if (!get.Row()) return false;
  text = get.Text(0);
  return true;
}

namespace {
// The words as a full-text query: each a quoted phrase (its own quotes
// doubled, so nothing typed is taken for the query syntax) matching the
// words that begin with it; all of them must be there.
std::string BodyQuery(const std::vector<std::string>& words) {
  std::string query;
  for (const std::string& w : words) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (char c : w) {
      if (c == '"') query += '"';
      query += c;
    }
    query += "\"*";
  }
  return query;
}
}  // namespace

std::vector<CachedHit> HeaderCache::Search(const std::string& server, const std::vector<std::string>& groups,
                                           std::string_view line, bool* more, std::size_t limit) {
  if (more) *more = false;
  std::vector<CachedHit> hits;
  const std::vector<std::string> words = SearchWords(line);
  if (!db_ || words.empty() || limit == 0) return hits;
  // The groups asked for, by id, and their place in the order asked.
  std::vector<std::pair<std::int64_t, std::size_t>> ids;
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (std::int64_t id = GroupId(server, groups[i], false)) ids.emplace_back(id, i);
  std::sort(ids.begin(), ids.end());
  auto placeOf = [&](std::int64_t gid) -> const std::pair<std::int64_t, std::size_t>* {
    auto it = std::lower_bound(ids.begin(), ids.end(), std::make_pair(gid, std::size_t{0}));
    return it != ids.end() && it->first == gid ? &*it : nullptr;
  };
  struct Found {
    std::size_t place;
    std::int32_t number;
    std::int64_t gid;
    bool inBody;
    bool operator<(const Found& o) const { return place != o.place ? place < o.place : number < o.number; }
  };
  std::vector<Found> found;
  bool cut = false;

  // The kept articles' bodies.
  {
    Statement match(db_,
                    "SELECT a.gid, a.number FROM article_words JOIN articles a ON a.rowid = article_words.rowid"
                    " WHERE article_words MATCH ?1");
    const std::string query = BodyQuery(words);  // bound without a copy
    match.Bind(1, query);
    while (match.Row()) {
      if (const auto* place = placeOf(match.Int(0))) {
        if (found.size() >= limit) {
          cut = true;
          break;
        }
        found.push_back({place->second, static_cast<std::int32_t>(match.Int(1)), place->first, true});
      }
    }
  }
  // The cached lines' subjects and authors.
  std::sort(found.begin(), found.end());
  const WordsFinder finder(words);
  std::string raw, folded;
  const std::size_t inBodies = found.size();
  Statement lines(db_, "SELECT number, subject, author FROM headers WHERE gid=?1");
  for (const auto& [gid, place] : ids) {
    if (cut) break;
    lines.Bind(1, gid);
    while (lines.Row()) {
      const std::int32_t number = static_cast<std::int32_t>(lines.Int(0));
      raw.assign(lines.View(1));
      raw += '\n';
      raw.append(lines.View(2));
      CaseFoldInto(raw, folded);
      if (!finder.AllIn(folded)) continue;
      const Found f{place, number, gid, false};
      if (std::binary_search(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(inBodies), f))
        continue;  // found in its body already
      if (found.size() >= limit) {
        cut = true;
        break;
      }
      found.push_back(f);
    }
    lines.Reset();
  }
  std::sort(found.begin(), found.end());
  if (more) *more = cut;

  Statement header(db_, "SELECT subject, author, date FROM headers WHERE gid=?1 AND number=?2");
  hits.reserve(found.size());
  for (const Found& f : found) {
    CachedHit hit;
    hit.group = groups[f.place];
    hit.number = f.number;
    hit.inBody = f.inBody;
    header.Bind(1, f.gid).Bind(2, f.number);
    if (header.Row()) {
      hit.subject = header.Text(0);
      hit.author = header.Text(1);
      hit.date = header.Text(2);
    }
    header.Reset();
    hits.push_back(std::move(hit));
  }
  return hits;
}

HeaderCache::Written HeaderCache::LastWritten() {
  Statement version(db_, "PRAGMA data_version");
  return {sqlite3_total_changes(db_), version.Row() ? version.Int(0) : -1};
}

void HeaderCache::Clear() {
  counted_ = {};
  Exec("BEGIN");
  Exec("DELETE FROM headers; DELETE FROM articles; DELETE FROM groups;");
  Exec("COMMIT");
  Exec("PRAGMA incremental_vacuum");
}

std::int64_t HeaderCache::FileBytes() {
  Statement pages(db_, "SELECT page_count * page_size - freelist_count * page_size FROM pragma_page_count(), pragma_page_size(), pragma_freelist_count()");
  return pages.Row() ? pages.Int(0) : 0;
}

void HeaderCache::Trim() {
  for (int round = 0; round < 64 && db_ && FileBytes() > limit_; ++round) {
    // The oldest quarter of the articles first, then the lines of the group
    // opened longest ago (never the last one opened).
    Statement count(db_, "SELECT count(*) FROM articles");
    std::int64_t articles = count.Row() ? count.Int(0) : 0;
    if (articles > 0) {
      Statement drop(db_,
                     "DELETE FROM articles WHERE rowid IN (SELECT rowid FROM articles ORDER BY used LIMIT ?1)");
      drop.Bind(1, std::max<std::int64_t>(1, articles / 4)).Run();
    } else {
      Statement oldest(db_,
                       "SELECT id FROM groups WHERE hi>=lo AND used < (SELECT max(used) FROM groups) ORDER BY used LIMIT 1");
      if (!oldest.Row()) break;
      std::int64_t id = oldest.Int(0);
      oldest.Reset();
      Statement drop(db_, "DELETE FROM headers WHERE gid=?1");
      drop.Bind(1, id).Run();
      Statement reset(db_, "UPDATE groups SET lo=1, hi=0 WHERE id=?1");
      reset.Bind(1, id).Run();
    }
  }
  Exec("PRAGMA incremental_vacuum");
}
