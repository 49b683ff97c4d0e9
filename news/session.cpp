#include "news/session.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "base/busy.h"
#include "base/lowmem.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "net/plainlogin.h"
#include "news/headercache.h"
#include "news/nntpio.h"
#include "text/dates.h"

std::string NntpHostText() { return Settings.nntpHost; }

NntpSession::NntpSession(LineConnection& c) : connection(c) {}

NntpSession::~NntpSession() {
  subscribedGroups.Clear();
  articleText.Clear();
  summaries.Clear();
  allGroups.Clear();
}

// ------------------------------------------------------------ connection

namespace {

// RFC 4642: STARTTLS right after the greeting, before anything else (a
// login above all) is sent. A server that does not take it is refused: no
// plain-text session follows silently.
bool UpgradeNews(LineConnection& connection, std::string& failure) {
  std::string reply = Command(connection, "STARTTLS");
  if (ReplyCode(reply) != 382) {
    failure = reply;
    connection.Close();
    ReportError("The news server does not offer TLS (STARTTLS): " + reply);
    return false;
  }
  if (!connection.StartTls()) {
    failure.clear();
    return false;
  }
  return true;
}

// RFC 3977 CAPABILITIES: whether the list names STARTTLS. A server that
// does not know the command (500) offers nothing; a list that does not end
// in reason is not a reply to go on from, and ends the connection.
bool NewsOffersTls(LineConnection& connection) {
  constexpr int kCapabilityLines = 500;
  std::string reply = Command(connection, "CAPABILITIES");
  if (ReplyCode(reply) != 101) return false;
  bool offered = false;
  for (int lines = 0;; ++lines) {
    std::string line;
    bool end = false;
    if (lines > kCapabilityLines || !ReadNntpLine(connection, line, end)) {
      connection.Close();
      return false;
    }
    if (end) break;
    std::string_view rest = line;
    if (ToLowerAscii(TakeWord(rest)) == "starttls") offered = true;
  }
  return offered;
}

}  // namespace

bool NntpSession::Connect(std::string& failure) {
  failure.clear();
  std::string host = NntpHostText();
  TlsMode tls = TlsModeOf(Settings.nntpTls);
  connection.SetTlsMode(tls);
  if (!connection.Open(host, DefaultPortFor(tls, kNntpPort, kNntpsPort)) || !connection.IsConnected()) {
    failure = "Not allowed to connect";
    return false;
  }
  StatusText("Connected to NNTP host " + host);
  // A greeting that does not end in time, or not at all, closes the
  // connection: the line is then empty and refused.
  std::string greeting;
  ReadStatusLine(connection, greeting, DeadlineSeconds(Settings.timeout));
  failure = greeting;
  StatusText(greeting);
  if (ReplyClass(greeting) != 2) return false;
  if (!connection.IsConnected()) return false;
  if (tls == TlsMode::Upgrade && !UpgradeNews(connection, failure)) return false;
  if (!Settings.nntpUsername.empty()) {
    // The password only over TLS or to this machine.
    LoginGuard guard{"news server", "News login", "nntp-tls", host,
                     [this] { return NewsOffersTls(connection); },
                     [this, &failure] { return UpgradeNews(connection, failure); }};
    std::string why;
    if (!GuardLogin(connection, guard, why)) {
      if (!why.empty()) {
        failure = why;
        ReportError(why);
      }
      return false;
    }
    std::string reply = Command(connection, "AUTHINFO USER " + Settings.nntpUsername);
    if (ReplyClass(reply) == 3) {
      std::string pass = "AUTHINFO PASS " + Settings.nntpPassword;
      reply = Command(connection, pass);
      // A line that could not be written comes back as the (masked)
      // command itself: it is neither shown nor kept.
      bool unsent = reply == MaskedCommand(pass);
      if (!unsent) StatusText(reply);
      if (unsent || ReplyClass(reply) != 2) {
        connection.Close();
        failure = unsent ? std::string() : reply;
        return false;
      }
    }
  }
  return true;
}

std::string NntpSession::Quit() {
  std::string reply = SendQuit(connection);
  connection.Close();
  return reply;
}

bool NewsConnectNeeded(const NntpSession& session, bool connected) {
  return !connected || session.connection.Abandoned();
}

std::string NewsOpenFailureText(const std::string& failure, const std::vector<std::string>& reports,
                                LineConnection& connection) {
  std::string text = "Unable to open NNTP";
  if (!reports.empty()) {
    // The lookup, the secure connection or a write said why.
    for (const std::string& r : reports) text += "\n" + r;
  } else if (failure == "Not allowed to connect") {
    const std::string why = ErrorText(connection.Socket().lastError);
    text += "\nConnecting to " + connection.Target() + (why.empty() ? " failed" : ": " + why);
  } else if (!failure.empty()) {
    text += "\nThe server answered: " + failure;
  }
  return text;
}

bool OpenNews(NntpSession& session, bool& connected) {
  if (session.lastOpenFailed && session.openFailedPeriod != 0 && BusyNesting() > 0 &&
      session.openFailedPeriod == BusyPeriod())
    return false;
  // A connection abandoned in the middle of a reply is opened again for the
  // article list on show: the new one has no group selected yet.
  const bool resume = connected && session.connection.Abandoned();
  std::string text;
  std::vector<std::string> reports;
  bool opened = false;
  {
    CollectReports collect;
    opened = session.Connect(text);
    reports = collect.Texts();
  }
  session.lastOpenFailed = !opened;
  session.openFailedPeriod = !opened && BusyNesting() > 0 ? BusyPeriod() : 0;
  if (!opened) {
    ReportError(NewsOpenFailureText(text, reports, session.connection));
    DiscardQueuedInput();
    session.CountsFromCache();
    return false;
  }
  StatusText(text);
  connected = true;
  // The unread counts of the group list; the current group is selected last.
  const bool selected = session.FetchCounts();
  if (resume && !selected && session.currentGroup && session.summaries.Count() > 0)
    ExpectReply(Command(session.connection, "GROUP " + session.currentGroup->name), 211);
  return true;
}

bool NntpSession::ReopenAbandoned() {
  if (!connection.Abandoned()) return true;
  std::string text;
  if (!Connect(text)) {
    ReportError("Unable to open NNTP");
    return false;
  }
  StatusText(text);
  return !currentGroup || !ExpectReply(Command(connection, "GROUP " + currentGroup->name), 211);
}

void EnsureNewsConnected(NntpSession& session, bool& connected) {
  if (NewsConnectNeeded(session, connected)) OpenNews(session, connected);
}

void CloseNews(NntpSession& session) { StatusText(session.Quit()); }

// ------------------------------------------------------------ selection

void NntpSession::DisposeSummaries() {
  summaries.Clear();
  currentSummary = nullptr;
  currentSummaryIndex = -1;
}

void NntpSession::SelectGroup(int index) {
  NewsGroup* previous = currentGroup;
  if (index >= 0 && static_cast<std::size_t>(index) < subscribedGroups.Count()) {
    currentGroup = subscribedGroups.At(static_cast<std::size_t>(index));
    currentGroupIndex = static_cast<std::int32_t>(index);
  } else {
    currentGroup = nullptr;
    currentGroupIndex = -1;
  }
  DisposeSummaries();
  articleText.Clear();
  // Leaving a group keeps what was read in it.
  if (previous && previous != currentGroup && dirty) SaveDuringRun();
}

void NntpSession::SelectSummary(int index) {
  if (index >= 0 && static_cast<std::size_t>(index) < summaries.Count()) {
    currentSummary = &summaries.At(static_cast<std::size_t>(index));
    currentSummaryIndex = static_cast<std::int32_t>(index);
  } else {
    currentSummary = nullptr;
    currentSummaryIndex = -1;
  }
  articleText.Clear();
}

int NntpSession::FindSubscribed(std::string_view name) const {
  return subscribedGroups.IndexOf(name);
}

void NntpSession::SetSubscribed(std::string_view name, bool subscribed) {
  NewsGroup* group = allGroups.Find(name);
  if (!group) return;
  group->subscribed = subscribed;
  std::size_t index = 0;
  bool listed = subscribedGroups.Search(name, index);
  if (subscribed && !listed) {
    if (!subscribedGroups.Insert(group) && subscribedGroups.TakeOverflow())
      ReportError("Memory low - unable to subscribe");
  } else if (!subscribed && listed) {
    if (currentGroup == group) {
      currentGroup = nullptr;
      currentGroupIndex = -1;
    }
    subscribedGroups.RemoveAt(index);
  }
  // The index of the current group may have moved.
  if (currentGroup) currentGroupIndex = static_cast<std::int32_t>(FindSubscribed(currentGroup->name));
  NoteChanged(group);
}

void NntpSession::MarkAllRead() {
  if (currentGroup && currentGroup->readState) {
    MarkUndo::Step undoStep(markUndo);
    NoteChanging(currentGroup);
    currentGroup->readState->ClearSet();
    NoteChanged(currentGroup);
  }
}

std::vector<NewsGroup*> NntpSession::UndoLastMark() {
  std::vector<NewsGroup*> changed = markUndo.Undo(allGroups);
  for (NewsGroup* group : changed) NoteChanged(group);
  return changed;
}

void NntpSession::UnreadLast(int count) {
  if (!currentGroup || !currentGroup->readState) return;
  ReadState& s = *currentGroup->readState;
  if (count <= 0) {
    s.ClearSet();
    s.readTo = 0;
    NoteChanged(currentGroup);
    return;
  }
  std::int32_t old = s.readTo;
  long long fresh = s.Empty() ? static_cast<long long>(s.readTo) - count
                              : static_cast<long long>(s.Lowest()) - count - 1;
  if (fresh < 0) fresh = 0;
  s.readTo = static_cast<std::int32_t>(fresh);
  s.AddRange(static_cast<std::int32_t>(fresh + 1), old);
  NoteChanged(currentGroup);
}

// ------------------------------------------------------------ files

namespace {

// Offers one group of a long list to the gatherer: taken unless its name is
// known; once the list is full or memory is low the memory flag is set and
// nothing more is taken.
void OfferGroup(GroupGatherer& gatherer, std::string_view name, bool markNew, bool& memoryFlag,
                std::unique_ptr<NewsGroup> parsed = nullptr) {
  if (memoryFlag || name.empty() || gatherer.Knows(name)) return;
  NewsGroup* group = nullptr;
  try {
    group = parsed ? parsed.release() : new NewsGroup(std::string(name));
  } catch (const std::bad_alloc&) {
    memoryFlag = true;
    return;
  }
  group->isNew = markNew;
  if (!gatherer.Take(group)) memoryFlag = true;
  if (MemoryLow()) memoryFlag = true;
}

// Merges the gathered groups; true when any was added.
bool FinishGathering(GroupGatherer& gatherer, bool& memoryFlag) {
  long long added = gatherer.Finish();
  if (added < 0) memoryFlag = true;
  return added > 0;
}

}  // namespace

void NntpSession::LoadReadState(const std::string& path) {
  TextReader reader(4096);
  if (!reader.Open(path)) return;
  ProgressBegin("Reading newsgroups");
  bool memoryFlag = false;
  auto source = [&](std::string& piece, bool& complete) {
    return reader.ReadPiece(piece, 128, complete);
  };
  while (!reader.AtEnd() && !reader.Failed()) {
    std::unique_ptr<NewsGroup> group = ParseReadStateLine(source, true);
    ProgressStep();
    if (memoryFlag || group->name.empty()) continue;
    NewsGroup* raw = group.get();
    if (allGroups.Insert(raw)) {
      group.release();
      if (raw->subscribed && !subscribedGroups.Insert(raw) && subscribedGroups.TakeOverflow())
        memoryFlag = true;
    } else if (allGroups.TakeOverflow()) {
      memoryFlag = true;
    }
    if (MemoryLow()) memoryFlag = true;
  }
  if (reader.Failed()) ReportError("Error - Unable to read sess groups");
  if (memoryFlag) ReportError("Memory is low - too many groups");
  ProgressEnd();
  reader.Close();
  dirty = false;
}

bool NntpSession::WriteReadState(const std::string& path) {
  FileReplacer out;
  if (!out.Begin(path)) return false;
  ProgressBegin("Saving");
  for (std::size_t i = 0; i < allGroups.Count(); ++i) {
    std::string line = ReadStateLineText(*allGroups.At(i));
    if (line.empty()) continue;
    out.WriteLine(line);
    ProgressStep();
  }
  ProgressEnd();
  if (!out.Commit()) return false;
  // "NEWS.INI" now holds everything the journal recorded.
  if (path == readStatePath) journal_.Remove();
  dirty = false;
  dirtySince_.reset();
  return true;
}

void NntpSession::NoteChanged(NewsGroup* group) {
  dirty = true;
  if (!group || journal_.Path().empty()) return;
  std::string line = ReadStateLineText(*group);
  // A group that has no line in "NEWS.INI" (unsubscribed, nothing read).
  if (line.empty()) line = group->name + " N";
  // Only appended here: this runs inside walks over the group lists, where
  // no save may run (SaveReadStateWhenDue folds a large journal).
  journal_.Append(line);
}

void NntpSession::ApplyJournalLine(std::string_view line) {
  std::unique_ptr<NewsGroup> parsed = ParseReadStateText(line, true);
  if (!parsed || parsed->name.empty()) return;
  NewsGroup* group = allGroups.Find(parsed->name);
  if (!group) {
    if (!parsed->subscribed && !parsed->readState) return;
    group = parsed.get();
    if (!allGroups.Insert(group)) {
      allGroups.TakeOverflow();
      return;
    }
    parsed.release();
  } else {
    group->readState = std::move(parsed->readState);
  }
  std::size_t index = 0;
  const bool listed = subscribedGroups.Search(group->name, index);
  group->subscribed = parsed ? parsed->subscribed : group->subscribed;
  if (group->subscribed && !listed) {
    if (!subscribedGroups.Insert(group)) subscribedGroups.TakeOverflow();
  } else if (!group->subscribed && listed) {
    subscribedGroups.RemoveAt(index);
  }
}

bool NntpSession::StartJournal(const std::string& path) {
  // Without saves during the run there is no file for it to be folded into.
  journal_.SetPath(readStatePath.empty() ? std::string() : path);
  const std::vector<std::string> lines = journal_.ReadBack();
  if (lines.empty()) {
    journal_.Remove();  // nothing sound in it
    return false;
  }
  for (const std::string& line : lines) ApplyJournalLine(line);
  dirty = true;
  if (SaveDuringRun()) return true;
  // Not saved: the journal is written again from what was recovered, so
  // that no damaged record stands before the next ones.
  journal_.Remove();
  for (const std::string& line : lines) {
    std::unique_ptr<NewsGroup> parsed = ParseReadStateText(line, true);
    if (parsed) NoteChanged(allGroups.Find(parsed->name));
  }
  return true;
}

void NntpSession::SaveReadState(const std::string& path) {
  // A save that cannot even start is reported like any other failed save:
  // otherwise the read state of the whole run would be lost unseen. The
  // changes then count as unsaved.
  if (WriteReadState(path)) {
    runSaveFailed_ = false;
    return;
  }
  ReportError("Error - Unable to save news groups.");
}

bool NntpSession::SaveDuringRun() {
  if (readStatePath.empty() || holdSaves_) return false;
  if (WriteReadState(readStatePath)) {
    runSaveFailed_ = false;
    return true;
  }
  // Reported once: a disk that stays full does not bring a box every few
  // minutes. The save at exit reports again.
  if (!runSaveFailed_) ReportError("Error - Unable to save news groups.");
  runSaveFailed_ = true;
  return false;
}

bool NntpSession::SaveReadStateWhenDue(std::chrono::steady_clock::time_point now,
                                       std::chrono::steady_clock::duration delay) {
  if (!dirty) {
    dirtySince_.reset();
    return false;
  }
  // A large journal is folded into the file at once.
  const bool journalLarge = journal_.Size() > kJournalFoldSize;
  if (!dirtySince_) {
    dirtySince_ = now;
    if (!journalLarge) return false;
  }
  if (now - *dirtySince_ < delay && !journalLarge) return false;
  if (SaveDuringRun()) return true;
  dirtySince_ = now;  // tried again after another delay
  return false;
}

bool NntpSession::LoadGroupList(const std::string& path) {
  TextReader reader(65536);
  if (!reader.Open(path)) return false;
  std::string line;
  if (reader.ReadLine(line, 255)) {
    long long value = 0;
    std::string_view rest = line;
    value = TakeLenientNumber(rest);
    groupListDate = (value > INT32_MAX || value < INT32_MIN) ? 0 : static_cast<std::int32_t>(value);
  }
  GroupGatherer gatherer(allGroups);
  bool memoryFlag = false;
  while (reader.ReadLine(line, 255)) {
    if (memoryFlag) continue;
    std::string_view probe = line;
    std::string_view word = TakeWord(probe);
    if (word.empty()) continue;
    if (word.size() == line.size()) {
      // The file's own lines hold a name alone.
      OfferGroup(gatherer, word, false, memoryFlag);
      continue;
    }
    std::unique_ptr<NewsGroup> group = ParseReadStateText(line, false);
    // The parser splits at tabs as well as spaces: judge by its name.
    std::string name = group->name;
    OfferGroup(gatherer, name, false, memoryFlag, std::move(group));
  }
  FinishGathering(gatherer, memoryFlag);
  reader.Close();
  if (memoryFlag) ReportError("Memory is low - too many groups");
  groupListLoaded = true;
  return true;
}

void NntpSession::SaveGroupList(const std::string& path) {
  FileReplacer out;
  if (!out.Begin(path)) {
    ReportError("Error - Unable to save news groups.");
    return;
  }
  out.WriteLine(DecimalText(groupListDate));
  for (std::size_t i = 0; i < allGroups.Count(); ++i) out.WriteLine(allGroups.At(i)->name);
  if (!out.Commit()) ReportError("Error - Unable to save news groups.");
}

// ------------------------------------------------------ group maintenance

namespace {

// Merges the group names of a LIST or NEWGROUPS reply into `groups`. False
// when a read failed before the "." (what was read is still merged). A
// list longer than the group list can hold is stopped there (the
// connection abandoned, the user told): it counts as read.
bool MergeGroupNames(LineConnection& connection, GroupList& groups, bool markNew, bool& added,
                     bool& memoryFlag) {
  GroupGatherer gatherer(groups);
  std::string line;
  bool end = false;
  bool ok = true;
  for (std::size_t count = 0;; ++count) {
    if (!ReadNntpLine(connection, line, end)) {
      ok = false;
      break;
    }
    if (end) break;
    if (count >= ServerLimits.groupListLines) {
      connection.Abandon("a group list of more than " + DecimalText(ServerLimits.groupListLines) +
                         " groups",
                         true, true);
      break;
    }
    ProgressStep();
    std::string_view rest = line;
    OfferGroup(gatherer, TakeWord(rest), markNew, memoryFlag);
  }
  if (FinishGathering(gatherer, memoryFlag)) added = true;
  return ok;
}

std::string SixDigits(std::int32_t value) {
  std::string text = DecimalText(value);
  while (text.size() < 6) text.insert(text.begin(), '0');
  return text;
}

}  // namespace

void NntpSession::FetchGroupList() {
  dirty = true;
  if (groupListLoaded) return;
  std::string reply = Command(connection, "LIST");
  if (ExpectReply(reply, 215)) return;
  ProgressBegin("Merging groups");
  bool added = false;
  bool memoryFlag = false;
  if (MergeGroupNames(connection, allGroups, false, added, memoryFlag)) {
    if (memoryFlag) ReportError("Memory is low - too many groups");
    groupListDate = TodayYymmddGmt();
    groupListLoaded = true;
  }
  ProgressEnd();
}

bool GroupListDateValid(std::int32_t d) {
  if (d <= 0 || d == 700101 || d > 991231) return false;
  int month = (d / 100) % 100, day = d % 100;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool NntpSession::FetchNewGroups() {
  dirty = true;
  if (!GroupListDateValid(groupListDate)) groupListDate = 700101;
  // The date of the last fetch in GMT, asked in GMT: a server in another
  // zone answers for the same moment.
  std::string reply = Command(connection, "NEWGROUPS " + SixDigits(groupListDate) + " 000000 GMT");
  if (ExpectReply(reply, 231)) return false;
  ProgressBegin("Merging new groups");
  bool added = false;
  bool memoryFlag = false;
  if (MergeGroupNames(connection, allGroups, true, added, memoryFlag)) {
    if (memoryFlag) ReportError("Memory is low - too many groups");
    groupListDate = TodayYymmddGmt();
    groupListLoaded = true;
  }
  ProgressEnd();
  return added;
}

namespace {

// The numbers of a 211 reply (code, count, first, last), each within the
// 32-bit range; a word that is no number counts as 0.
void ParseGroupNumbersOf(std::string_view reply, long long numbers[4]) {
  std::string_view rest = reply;
  for (int i = 0; i < 4; ++i) {
    std::string_view word = TakeWord(rest);
    long long value = 0;
    if (!ParseWholeNumber(word, value)) value = 0;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    numbers[i] = value;
  }
}

// A name that can go on a command line as it is: no blanks, no control
// characters (a line end in a name would put a command of its own on the
// wire and throw the pipelined replies out of step).
bool SendableGroupName(std::string_view name) {
  if (name.empty() || name.size() > 400) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

bool NntpSession::ReadGroupReply(std::string& reply, long long numbers[4]) {
  reply = Command(connection, "GROUP " + currentGroup->name);
  if (ReplyCode(reply) == 411) {
    // The group is gone from the server: not a raw reply in a box; the
    // window says so and offers to unsubscribe.
    if (std::find(vanishedGroups.begin(), vanishedGroups.end(), currentGroup->name) == vanishedGroups.end())
      vanishedGroups.push_back(currentGroup->name);
    currentGroup->server = {};  // no count for it any more
    return false;
  }
  if (ExpectReply(reply, 211)) return false;
  ParseGroupNumbersOf(reply, numbers);
  NoteServerRange(*currentGroup, numbers);
  return true;
}

void NntpSession::NoteServerRange(NewsGroup& group, const long long numbers[4]) {
  group.server.count = std::max<long long>(0, numbers[1]);
  group.server.first = numbers[2];
  group.server.last = numbers[3];
  group.server.known = true;
}

void NntpSession::CountsFromCache() {
  if (!showCounts || !headerCache || !headerCache->IsOpen()) return;
  const std::string server = NntpHostText();
  for (std::size_t i = 0; i < subscribedGroups.Count(); ++i) {
    NewsGroup& g = *subscribedGroups.At(i);
    if (g.server.known) continue;
    const CachedRange range = headerCache->Covered(server, g.name);
    if (range.Empty()) continue;
    g.server = {headerCache->Count(server, g.name), range.lo, range.hi, true};
  }
}

bool NntpSession::FetchCounts(bool onlyUnknown) {
  // "nobatch" (a server that cannot take commands ahead of their replies):
  // one round trip per group would hold up the connect, so the counts come
  // only from the groups opened.
  if (!showCounts || !Settings.batching) return false;
  // The current group goes last, so it is the one left selected on the
  // server, as the commands after a connect expect.
  std::vector<NewsGroup*> groups;
  groups.reserve(subscribedGroups.Count() + 1);
  for (std::size_t i = 0; i < subscribedGroups.Count(); ++i) {
    NewsGroup* g = subscribedGroups.At(i);
    if (g != currentGroup && SendableGroupName(g->name) && !(onlyUnknown && g->server.known))
      groups.push_back(g);
  }
  if (currentGroup && SendableGroupName(currentGroup->name) &&
      (!groups.empty() || !(onlyUnknown && currentGroup->server.known)))
    groups.push_back(currentGroup);
  if (groups.empty()) return false;
  // The commands go out in windows: the replies to a window are short, so
  // the server never waits on a reader that is still writing.
  constexpr std::size_t kWindowCommands = 512;
  constexpr std::size_t kWindowBytes = 16 * 1024;
  std::size_t next = 0;
  bool selected = false;
  bool broken = false;
  while (next < groups.size() && !broken) {
    const std::size_t from = next;
    std::string text;
    while (next < groups.size() && next - from < kWindowCommands &&
           (text.empty() || text.size() + groups[next]->name.size() + 8 <= kWindowBytes)) {
      std::string command = "GROUP " + groups[next]->name;
      DebugLog(command);
      if (!text.empty()) text += "\r\n";
      text += command;
      ++next;
    }
    if (!connection.WriteText(text)) break;
    for (std::size_t i = from; i < next; ++i) {
      // Every reply of the window is read, so the connection stays in step.
      std::string reply = ReadReply(connection);
      const int code = ReplyCode(reply);
      if (code == 599 || code == 580) {
        broken = true;
        break;
      }
      NewsGroup& g = *groups[i];
      if (code == 211) {
        long long numbers[4] = {0, 0, 0, 0};
        ParseGroupNumbersOf(reply, numbers);
        NoteServerRange(g, numbers);
        if (&g == currentGroup) selected = true;
      } else {
        g.server = {};
        if (&g == currentGroup) selected = false;
      }
    }
    if (CancelRequested()) break;
  }
  return selected && !broken && next == groups.size();
}

std::string UnreadCountText(const NewsGroup& group) {
  const std::int64_t unread = group.UnreadCount();
  return unread < 0 ? std::string() : DecimalText(unread);
}

void NntpSession::CatchUp() {
  if (!currentGroup) {
    dirty = true;
    return;
  }
  ReadState& s = currentGroup->State();
  s.ClearSet();
  std::string reply;
  long long numbers[4] = {0, 0, 0, 0};
  if (ReadGroupReply(reply, numbers)) s.readTo = static_cast<std::int32_t>(numbers[3]);
  NoteChanged(currentGroup);
}

void NntpSession::DiscardUnsubscribed(bool all) {
  dirty = true;
  groupListLoaded = false;
  allGroups.RemoveIf([&](const NewsGroup& g) { return !g.subscribed && (!g.readState || all); },
                     [&](NewsGroup* g) {
                       // Its line leaves "NEWS.INI".
                       if (g->readState) {
                         g->readState.reset();
                         NoteChanged(g);
                       }
                       if (g == currentGroup) {
                         currentGroup = nullptr;
                         currentGroupIndex = -1;
                       }
                     });
}

void NntpSession::Zap() {
  for (std::size_t i = 0; i < subscribedGroups.Count(); ++i) {
    subscribedGroups.At(i)->subscribed = false;
    NoteChanged(subscribedGroups.At(i));
  }
  subscribedGroups.Clear();
  currentGroup = nullptr;
  currentGroupIndex = -1;
  groupListDate = 0;
  dirty = true;
}

void NntpSession::CatchUpAll(std::size_t lineCount) {
  holdSaves_ = true;  // not once per group: once at the end
  for (std::size_t i = 0; i < lineCount && i < subscribedGroups.Count(); ++i) {
    if (CancelPressed()) break;
    SelectGroup(static_cast<int>(i));
    if (!currentGroup) break;
    StatusText("Catching up " + currentGroup->name);
    CatchUp();
  }
  holdSaves_ = false;
  if (dirty) SaveDuringRun();
}
