#include "mail/pop3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/filters.h"
#include "mail/mailstore.h"
#include "mail/mailtext.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/plainlogin.h"

namespace {

constexpr std::uint16_t kPopPort = 110;
constexpr std::uint16_t kPop3sPort = 995;  // TLS from the first byte ("pop-tls" 2)
// A hostile server could send one message forever: beyond
// ServerLimits.mailMessage the message is abandoned (it stays on the
// server).
constexpr long long kHeaderLineLimit = 100000;
// Sessions of one fetch: each message that has to be abandoned in the
// middle costs the connection, and the fetch goes on with a new one.
constexpr int kSessionLimit = 5;

bool Good(std::string_view reply) {
  std::string_view rest = reply;
  return TakeWord(rest) == "+OK";
}

// Writes the temporary file in large blocks.
class TempWriter {
 public:
  bool Create(const std::string& path) {
    // A fresh file rather than a truncated one: truncating a file that has
    // data makes the file system flush it on close, once per message.
    // (Nor anything planted under its name: it is never followed.)
    fd_ = CreateFresh(path);
    return fd_ >= 0;
  }
  bool Put(std::string_view bytes, bool lineEnd) {
    buffer_.append(bytes);
    if (lineEnd) buffer_.append("\r\n");
    size_ += static_cast<long long>(bytes.size()) + 2;
    if (buffer_.size() >= 65536) return Flush();
    return !failed_;
  }
  bool Close() {
    if (fd_ < 0) return false;
    Flush();
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
  }
  ~TempWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  long long Size() const { return size_; }

 private:
  bool Flush() {
    if (!failed_ && !buffer_.empty() && !WriteAll(fd_, buffer_)) failed_ = true;
    buffer_.clear();
    return !failed_;
  }
  int fd_ = -1;
  std::string buffer_;
  long long size_ = 0;
  bool failed_ = false;
};

// The index of "Incoming Mail", made again when it has been deleted.
int IncomingFolder(MailStore& store) {
  int index = store.FindFolder(kIncomingMailTitle);
  if (index < 0 && store.CreateFolder(kIncomingMailTitle)) index = store.FindFolder(kIncomingMailTitle);
  return index;
}

// A Status header marks a message read when its value holds an R
// (mailbox flags such as "RO" or "OR").
bool StatusMarksRead(std::string_view line) {
  if (line.size() < 7 || ToLowerAscii(line.substr(0, 7)) != "status:") return false;
  std::string_view value = line.substr(7);
  return value.find_first_of("Rr") != std::string_view::npos;
}

// TOP i 0: true when the header marks the message as already read.
bool HeaderMarkedRead(LineConnection& connection, long long i, bool& ok) {
  std::string reply = CommandShown(connection, "TOP " + DecimalText(i) + " 0");
  if (!Good(reply)) {
    ok = false;
    return false;
  }
  ProgressBegin("Scanning headers " + DecimalText(i) + ":");
  bool seen = false, lineStart = true, complete = false;
  std::string piece;
  long long lines = 0;
  for (;;) {
    if (!ReadDataPiece(connection, piece, complete) || ++lines > kHeaderLineLimit) {
      ok = false;
      break;
    }
    if (lineStart) {
      if (UnstuffDataLine(piece)) break;
      if (StatusMarksRead(piece)) seen = true;
    }
    lineStart = complete;
    ProgressStep();
  }
  ProgressEnd();
  return seen;
}

// RETR i into the temporary file, with the changes the folder format asks
// for. False when the message did not arrive whole.
bool Retrieve(LineConnection& connection, long long i, TempWriter& temp, std::string& from,
              std::string& date) {
  if (!Good(CommandShown(connection, "RETR " + DecimalText(i)))) return false;
  from.clear();
  date.clear();
  ProgressBegin("Retrieving document " + DecimalText(i) + ":");
  bool ok = true, inHeader = true, lineStart = true, complete = false, skipRest = false;
  std::string piece;
  for (;;) {
    if (!ReadDataPiece(connection, piece, complete)) {
      ok = false;
      break;
    }
    if (lineStart) {
      if (UnstuffDataLine(piece)) break;
      skipRest = false;
      if (inHeader) {
        if (piece.empty() && complete) {
          inHeader = false;
        } else if (StartsWith(piece, "From:")) {
          if (from.empty()) from = piece.substr(5);
        } else if (StartsWith(piece, "Date:")) {
          if (date.empty()) date = piece.substr(5);
        } else if (StartsWith(piece, "X-status:")) {
          piece = "X-status: N";
          skipRest = !complete;
        }
      }
      if (StartsWith(piece, "From ")) piece.insert(0, ">");
    } else if (skipRest) {
      lineStart = complete;
      if (complete && !temp.Put("", true)) ok = false;
      if (!ok) break;
      continue;
    }
    if (!temp.Put(piece, complete)) {
      ok = false;
      break;
    }
    if (temp.Size() > ServerLimits.mailMessage) {
      // The rest is not read: the connection is out of step from here on.
      connection.Abandon("larger than " + SizeText(ServerLimits.mailMessage), false, true);
      ok = false;
      break;
    }
    lineStart = complete;
    ProgressStep();
  }
  ProgressEnd();
  return ok;
}

// UIDL: the unique id of every message, by number (index 0 is message 1).
// False when the server does not offer the command; a failed read sets `ok`
// false.
bool ReadUniqueIds(LineConnection& connection, long long total, std::vector<std::string>& ids, bool& ok) {
  ids.assign(static_cast<std::size_t>(total), std::string());
  if (!Good(CommandShown(connection, "UIDL"))) {
    // "-ERR": an older server; a synthetic reply: the connection is gone.
    if (connection.ReadFailed()) ok = false;
    return false;
  }
  std::string piece;
  bool complete = false, lineStart = true;
  for (long long lines = 0;; ++lines) {
    if (!ReadDataPiece(connection, piece, complete) || lines > total + kHeaderLineLimit) {
      ok = false;
      return false;
    }
    if (lineStart) {
      if (UnstuffDataLine(piece)) break;
      std::string_view rest = piece;
      std::string_view number = TakeWord(rest);
      long long n = 0;
      std::string_view id = TakeWord(rest);
      if (!ParseWholeNumber(number, n)) n = 0;
      if (n >= 1 && n <= total && !id.empty() && id.size() <= 70) ids[static_cast<std::size_t>(n - 1)] = id;
    }
    lineStart = complete;
  }
  return true;
}

// What read-only fetches took from each mailbox, kept in "pop.uid" in the
// mail directory: one line per message, the mailbox (user "@" host) and the
// message's unique id separated by a blank.
class FetchedIds {
 public:
  FetchedIds(std::string path, std::string mailbox) : path_(std::move(path)), mailbox_(std::move(mailbox)) {
    std::vector<std::string> lines;
    if (!ReadAllLines(path_, lines, 4096)) return;
    for (std::string& line : lines) {
      std::size_t blank = line.find_last_of(' ');
      if (blank == std::string::npos) continue;
      if (std::string_view(line).substr(0, blank) == mailbox_) mine_.insert(line.substr(blank + 1));
      else others_.push_back(std::move(line));
    }
  }
  bool Contains(const std::string& id) const { return mine_.count(id) != 0; }
  // Adds one id at the end of the file and syncs it: once this returns
  // true the id survives a kill or a power cut. Never through a link.
  bool Append(const std::string& id) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = mailbox_ + " " + id + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) mine_.insert(id);
    return ok;
  }
  // Rewrites the file without the ids the server has deleted (`gone`) and
  // without those no longer on it (not in `current`).
  void Forget(const std::vector<std::string>& current, const std::set<std::string>& gone) {
    std::set<std::string> keep;
    for (const std::string& id : current)
      if (!id.empty() && mine_.count(id) && !gone.count(id)) keep.insert(id);
    if (keep.empty() && others_.empty()) {
      ::unlink(path_.c_str());
      return;
    }
    FileReplacer out;
    if (!out.Begin(path_, FileMode::OwnerOnly)) return;
    for (const std::string& line : others_) out.WriteLine(line);
    for (const std::string& id : keep) out.WriteLine(mailbox_ + " " + id);
    out.Commit();
  }
  // Rewrites the file: the other mailboxes' lines, and of this one the ids
  // still on the server (`current`) that were fetched before or now.
  void Save(const std::vector<std::string>& current, const std::set<std::string>& fetchedNow) {
    FileReplacer out;
    if (!out.Begin(path_)) return;
    for (const std::string& line : others_) out.WriteLine(line);
    std::set<std::string> written;
    for (const std::string& id : current)
      if (!id.empty() && (mine_.count(id) || fetchedNow.count(id)) && written.insert(id).second)
        out.WriteLine(mailbox_ + " " + id);
    out.Commit();
  }

 private:
  std::string path_, mailbox_;
  std::set<std::string> mine_;
  std::vector<std::string> others_;
};

// The message a "pop-once" fetch is storing, in "pop.pnd": the mailbox, its
// id, the folder file and the folder's length before the append. Written
// (and synced) before the append, removed once the id is in "pop.del". A
// record left by a fetch that was cut short tells the next one whether the
// append was whole: an interrupted append is cut back to that length by the
// folder's own journal, so a longer folder holds the whole message.
struct PendingStore {
  std::string mailbox, id, folder;
  long long length = 0;

  static std::string Path(const std::string& dir) { return dir + "pop.pnd"; }
  bool Write(const std::string& dir) const {
    FileReplacer out;
    if (!out.Begin(Path(dir), FileMode::OwnerOnly)) return false;
    out.WriteLine(mailbox);
    out.WriteLine(id);
    out.WriteLine(DecimalText(length));
    out.WriteLine(folder);
    return out.Commit();
  }
  static bool Read(const std::string& dir, PendingStore& p) {
    std::vector<std::string> lines;
    if (!ReadAllLines(Path(dir), lines, 4096) || lines.size() != 4) return false;
    p.mailbox = lines[0];
    p.id = lines[1];
    p.folder = lines[3];
    std::string_view n = lines[2];
    return ParseWholeNumber(n, p.length) && !p.id.empty();
  }
  static void Remove(const std::string& dir) { ::unlink(Path(dir).c_str()); }
};

// The length of a folder file once an append cut short has been undone (0
// for one not made yet); -1 when it cannot be looked at.
long long FolderLength(const std::string& path) {
  RecoverInterruptedAppend(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  return static_cast<long long>(st.st_size);
}

// RFC 2595: STLS after the greeting, before USER and PASS. A server that
// does not take it is refused; the password never goes out in plain text.
bool UpgradePop(LineConnection& connection) {
  std::string reply = CommandShown(connection, "STLS");
  if (!Good(reply)) {
    connection.Close();
    ReportError("The mail server does not offer TLS (STLS): " + reply);
    return false;
  }
  return connection.StartTls();
}

// RFC 2449 CAPA: whether the list names STLS. "-ERR" (an older server)
// offers nothing; a list that does not end in reason ends the connection.
bool PopOffersTls(LineConnection& connection) {
  constexpr int kCapabilityLines = 500;
  if (!Good(CommandShown(connection, "CAPA"))) return false;
  bool offered = false, lineStart = true, complete = false;
  std::string piece;
  for (int lines = 0;; ++lines) {
    if (lines > kCapabilityLines || !ReadDataPiece(connection, piece, complete)) {
      connection.Close();
      return false;
    }
    if (lineStart) {
      if (UnstuffDataLine(piece)) break;
      std::string_view rest = piece;
      if (ToLowerAscii(TakeWord(rest)) == "stls") offered = true;
    }
    lineStart = complete;
  }
  return offered;
}

// The sizes LIST gives, by number (index 0 is message 1; -1 for a message
// not listed). False when the list did not come whole.
bool ReadSizes(LineConnection& connection, long long total, std::vector<long long>& sizes) {
  sizes.assign(static_cast<std::size_t>(total), -1);
  if (!Good(CommandShown(connection, "LIST"))) return false;
  std::string piece;
  bool complete = false, lineStart = true;
  for (long long lines = 0;; ++lines) {
    if (!ReadDataPiece(connection, piece, complete) || lines > total + kHeaderLineLimit) return false;
    if (lineStart) {
      if (UnstuffDataLine(piece)) return true;
      std::string_view rest = piece;
      long long n = 0, size = 0;
      if (ParseWholeNumber(TakeWord(rest), n) && ParseWholeNumber(TakeWord(rest), size) && n >= 1 &&
          n <= total && size >= 0)
        sizes[static_cast<std::size_t>(n - 1)] = size;
    }
    lineStart = complete;
  }
}

// The greeting and the login, on an open connection.
bool LogIn(LineConnection& connection, TlsMode tls, std::string_view password) {
  bool ok = false;
  if (connection.IsConnected()) {
    StatusText("Connected to POP host " + Settings.popHost);
    std::string greeting = ReadReply(connection);
    ok = Good(greeting);
    StatusText(greeting);
  }
  if (ok && tls == TlsMode::Upgrade) ok = UpgradePop(connection);
  if (ok) {
    // The password only over TLS or to this machine.
    LoginGuard guard{"mail server", "Fetch Mail", "pop-tls", Settings.popHost,
                     [&connection] { return PopOffersTls(connection); },
                     [&connection] { return UpgradePop(connection); }};
    std::string why;
    ok = GuardLogin(connection, guard, why);
    if (!why.empty()) ReportError(why);
  }
  if (ok) ok = Good(CommandShown(connection, "USER " + Settings.popUsername));
  if (ok) {
    std::string reply = Command(connection, "PASS " + std::string(password));
    StatusText(reply);
    ok = Good(reply);
  }
  return ok;
}

}  // namespace

FetchResult FetchMail(MailStore& store, bool readOnly) {
  return FetchMail(store, readOnly, Settings.popPassword);
}

FetchResult FetchMail(MailStore& store, bool readOnly, std::string_view password) {
  FetchResult result;
  TlsMode tls = TlsModeOf(Settings.popTls);
  const std::string tempPath = store.Directory() + "pop.tmp";
  const std::string mailbox = Settings.popUsername + "@" + Settings.popHost;
  FetchedIds fetched(store.Directory() + "pop.uid", mailbox);
  // "pop-once": the ids of messages stored by a deleting fetch whose DELEs
  // the server has not yet carried out.
  const bool once = !readOnly && Settings.popOnce != 0;
  FetchedIds storedIds(store.Directory() + "pop.del", mailbox);
  std::set<std::string> deletedIds;
  if (once) {
    // A store cut short: whole, its id joins the stored ones; torn, the
    // folder's journal has undone it and the message is fetched again.
    // Only a record naming this mailbox and the incoming folder is taken: the
    // path in the file is never followed anywhere else.
    PendingStore pending;
    const int incoming = store.FindFolder(kIncomingMailTitle);
    if (PendingStore::Read(store.Directory(), pending) && pending.mailbox == mailbox && incoming >= 0 &&
        pending.folder == store.folders[static_cast<std::size_t>(incoming)].path) {
      const long long length = FolderLength(pending.folder);
      if (length > pending.length && !storedIds.Append(pending.id)) return result;
    }
    PendingStore::Remove(store.Directory());
  }
  std::set<std::string> fetchedNow;
  // The user's filter rules: what they make of each message stored is
  // carried out once the fetch is through (the messages are safe in the
  // folder by then).
  std::vector<MailFilters::Problem> filterProblems;
  const MailFilters filters = MailFilters::Load(store.Directory(), filterProblems);
  std::vector<FilteredMessage> filtered;
  bool ok = true;
  long long total = 0, octets = 0;  // STAT of the first session
  int retrieved = 0;
  bool stored = false;
  std::string folderPath;
  // A message that had to be abandoned in the middle of its RETR cost the
  // connection: the fetch goes on with a new one from `next` on. The DELEs
  // of the old one were never made good by a QUIT, so the new one repeats
  // them, provided the mailbox is still as it was (the same count and size
  // in STAT, so the numbers still name the same messages).
  long long next = 1;
  std::vector<long long> deleted;  // DELEs of the sessions that broke off
  for (int session = 0; ok; ++session) {
    LineConnection connection;
    connection.ReportAbandon(false);  // named in the result instead
    connection.SetTlsMode(tls);
    if (!connection.Open(Settings.popHost, DefaultPortFor(tls, kPopPort, kPop3sPort))) {
      if (session == 0) return result;
      ok = false;
      break;
    }
    ok = LogIn(connection, tls, password);
    long long count = 0, size = 0;
    if (ok) {
      std::string reply = CommandShown(connection, "STAT");
      ok = Good(reply);
      std::string_view rest = reply;
      TakeWord(rest);
      count = ok ? LeadingNumber(rest) : 0;
      rest = TrimLeadingBlanks(rest);
      TakeWord(rest);
      size = ok ? LeadingNumber(rest) : 0;
    }
    bool goOn = true;  // the numbers of this session name the messages of the first
    if (session == 0) {
      total = count;
      octets = size;
    } else if (ok && (count != total || size != octets)) {
      // Changed meanwhile: what was fetched stays on the server too, and
      // the rest waits for the next fetch.
      goOn = false;
      result.notes.push_back("The mailbox changed meanwhile: the other messages are left for the next fetch.");
    } else if (ok && !readOnly) {
      for (long long n : deleted)
        if (ok) ok = Good(CommandShown(connection, "DELE " + DecimalText(n)));
    }
    // Sizes only when some message may be over the limit.
    std::vector<long long> sizes;
    if (ok && goOn && size > ServerLimits.mailMessage && count > 0 && !ReadSizes(connection, count, sizes)) {
      sizes.clear();
      if (connection.ReadFailed()) ok = false;
    }
    // Read-only, a server that keeps unique ids tells what earlier fetches
    // took already; without them the Status header is all there is.
    std::vector<std::string> ids;
    bool haveIds = ok && goOn && (readOnly || once) && count > 0 && ReadUniqueIds(connection, count, ids, ok);
    bool brokeOff = false;
    for (long long i = next; ok && goOn && i <= count; ++i) {
      const std::string* id = haveIds ? &ids[static_cast<std::size_t>(i - 1)] : nullptr;
      if (id && id->empty()) id = nullptr;
      if (readOnly) {
        if (id && (fetched.Contains(*id) || fetchedNow.count(*id))) continue;
        bool seen = HeaderMarkedRead(connection, i, ok);
        if (!ok) break;
        if (seen) continue;
      }
      if (once && id && storedIds.Contains(*id)) {
        // Stored by a fetch that was cut short before the server deleted
        // it: deleted now, not stored again.
        ok = Good(CommandShown(connection, "DELE " + DecimalText(i)));
        if (ok) {
          deleted.push_back(i);
          deletedIds.insert(*id);
        }
        continue;
      }
      if (!sizes.empty() && sizes[static_cast<std::size_t>(i - 1)] > ServerLimits.mailMessage) {
        result.notes.push_back("message " + DecimalText(i) + ": " +
                               SizeText(sizes[static_cast<std::size_t>(i - 1)]) + ", larger than " +
                               SizeText(ServerLimits.mailMessage) + "; it was left on the server.");
        continue;
      }
      TempWriter temp;
      if (!temp.Create(tempPath)) {
        ok = false;
        break;
      }
      std::string from, date;
      ok = Retrieve(connection, i, temp, from, date);
      if (!temp.Close()) ok = false;
      if (!ok) {
        if (connection.Abandoned()) {
          result.notes.push_back("message " + DecimalText(i) + ": " + connection.AbandonReason() +
                                 "; it was left on the server.");
          // Too much of it: the server is alive, the others are fetched on a
          // new connection. A server that stalled is not waited for again.
          brokeOff = connection.AbandonedForTooMuch();
          if (brokeOff) {
            ok = true;
            next = i + 1;
          }
        }
        break;
      }

      int incoming = IncomingFolder(store);
      store.SelectFolder(incoming);
      TextReader source;
      if (incoming < 0 || !source.Open(tempPath)) {
        ok = false;
        break;
      }
      folderPath = store.folders[static_cast<std::size_t>(incoming)].path;
      if (once && id) {
        const PendingStore pending{mailbox, *id, folderPath, FolderLength(folderPath)};
        if (pending.length < 0 || !pending.Write(store.Directory())) {
          ok = false;
          break;
        }
      }
      const long long start = filters.Empty() ? -1 : FolderLength(folderPath);
      // DELE only marks the message: the server removes it at QUIT, which is
      // sent only once the folder is on disk.
      if (!AppendMessageToFile(folderPath, DisplayNameOf(from), TrimBlanks(date), source, false)) {
        ok = false;
        break;
      }
      stored = true;
      if (start >= 0) {
        TextReader message;
        MailHeader header;
        if (message.Open(tempPath) && MailHeader::Read(message, header)) {
          FilterAction action = filters.Apply(header);
          if (action.Any()) filtered.push_back({start, std::move(action)});
        }
      }
      if (id) fetchedNow.insert(*id);
      // Its id is kept only once the message is on disk, and before DELE.
      if (once && id) {
        if (!(SyncFolder(folderPath) && storedIds.Append(*id))) {
          ok = false;
          break;
        }
        PendingStore::Remove(store.Directory());
      }
      if (!readOnly) ok = Good(CommandShown(connection, "DELE " + DecimalText(i)));
      if (ok) {
        ++retrieved;
        if (!readOnly) deleted.push_back(i);
        if (once && id) deletedIds.insert(*id);
      }
    }
    if (brokeOff && session + 1 < kSessionLimit) {
      connection.Close();
      continue;
    }
    if (brokeOff) result.notes.push_back("The other messages are left for the next fetch.");
    // Without QUIT the server deletes nothing: a folder that cannot be
    // flushed (its data, and the removal of its append journals) keeps every
    // message on the server.
    bool durable = !stored || SyncFolder(folderPath);
    if (!durable) ok = false;
    const bool quit = durable && Good(SendQuit(connection));
    connection.Close();
    if (haveIds && durable && readOnly) fetched.Save(ids, fetchedNow);
    // The server has carried out the DELEs: their ids are not needed.
    // An empty mailbox holds none of the ids either.
    if (once && quit && (haveIds || (ok && goOn && count == 0))) storedIds.Forget(ids, deletedIds);
    break;
  }
  // The temporary file holds a message as received: it is not kept.
  ::unlink(tempPath.c_str());
  // The filters' work, and what is wrong in their file, once per fetch that
  // stored mail.
  if (stored) {
    for (const MailFilters::Problem& problem : filterProblems) result.notes.push_back(FilterProblemText(problem));
    for (std::string& note : CarryOutFilters(store, kIncomingMailTitle, filtered))
      result.notes.push_back(std::move(note));
  }
  result.retrieved = retrieved;
  result.total = static_cast<int>(total);
  if (ok) {
    ProgressEnd();
    result.text = retrieved > 0 ? DecimalText(retrieved) + " of " + DecimalText(total) + " articles retrieved."
                                : "You have no mail.";
  }
  return result;
}

bool RunFetchCommand(MailStore& store, const std::function<void(bool)>& busy) {
  std::string password = Settings.popPassword;
  if (password.empty()) {
    if (!Prompts().Input("POP password", "Enter Password", password, 80, true)) return false;
  }
  if (busy) busy(true);
  FetchResult result = FetchMail(store, Settings.popReadonly != 0, password);
  if (busy) busy(false);
  // The messages left on the server are named after the result.
  std::string notes;
  for (const std::string& note : result.notes) notes += "\n" + note;
  if (result.text.empty()) {
    Notice("Fetch Mail", "Error retrieving mail" + notes);
  } else if (result.retrieved > 0) {
    Notice("Fetch Mail", result.text + notes, Icon::Information);
    store.SelectFolder(store.FindFolder(kIncomingMailTitle));
    store.ScanFolder();
  } else if (!notes.empty()) {
    Notice("Fetch Mail", result.text + notes, Icon::Information);
  } else {
    StatusText(result.text);
  }
  return true;
}
