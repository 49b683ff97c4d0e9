#include "news/session.h"

#include <climits>
#include <functional>

#include "app/lowmem.h"
#include "app/safefile.h"
#include "app/settings.h"
#include "app/shortstring.h"
#include "app/textfile.h"
#include "net/hooks.h"
#include "net/lineconnection.h"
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
  std::string greeting;
  bool end = false;
  bool complete = false;
  connection.ReadLine(greeting, 255, complete);
  if (!complete) {
    // The rest of an overlong greeting is not the next reply.
    std::string rest;
    while (connection.ReadLine(rest, 255, complete) && !complete) {
    }
  }
  (void)end;
  failure = greeting;
  StatusText(greeting);
  if (ReplyClass(greeting) != 2) return false;
  if (!connection.IsConnected()) return false;
  if (tls == TlsMode::Upgrade && !UpgradeNews(connection, failure)) return false;
  if (!Settings.nntpUsername.empty()) {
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
  std::string line;
  if (connection.IsConnected() && connection.ReadFailed()) {
    // The server timed out or went away before: QUIT goes out, but it is
    // not waited for a second time.
    DebugLog("QUIT");
    connection.WriteLine("QUIT");
  } else if (connection.IsConnected() && connection.WriteLine("QUIT") && connection.IsConnected()) {
    bool complete = false;
    if (!connection.ReadLine(line, 255, complete)) line.clear();
  }
  connection.Close();
  return line;
}

bool OpenNews(NntpSession& session, bool& connected) {
  std::string text;
  if (!session.Connect(text)) {
    ReportError("Unable to open NNTP");
    return false;
  }
  StatusText(text);
  connected = true;
  return true;
}

void EnsureNewsConnected(NntpSession& session, bool& connected) {
  if (!connected) OpenNews(session, connected);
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
    currentSummaryIndex = static_cast<std::int16_t>(index);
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
  dirty = true;
}

void NntpSession::MarkAllRead() {
  if (currentGroup && currentGroup->readState) {
    currentGroup->readState->ClearSet();
    dirty = true;
  }
}

void NntpSession::UnreadLast(int count) {
  if (!currentGroup || !currentGroup->readState) return;
  dirty = true;
  ReadState& s = *currentGroup->readState;
  if (count <= 0) {
    s.ClearSet();
    s.readTo = 0;
    return;
  }
  std::int32_t old = s.readTo;
  long long fresh = s.Empty() ? static_cast<long long>(s.readTo) - count
                              : static_cast<long long>(s.Lowest()) - count - 1;
  if (fresh < 0) fresh = 0;
  s.readTo = static_cast<std::int32_t>(fresh);
  s.AddRange(static_cast<std::int32_t>(fresh + 1), old);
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
  dirty = false;
  dirtySince_.reset();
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
  if (!dirtySince_) {
    dirtySince_ = now;
    return false;
  }
  if (now - *dirtySince_ < delay) return false;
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
// when a read failed before the "." (what was read is still merged).
bool MergeGroupNames(LineConnection& connection, GroupList& groups, bool markNew, bool& added,
                     bool& memoryFlag) {
  GroupGatherer gatherer(groups);
  std::string line;
  bool end = false;
  bool ok = true;
  for (;;) {
    if (!ReadNntpLine(connection, line, end)) {
      ok = false;
      break;
    }
    if (end) break;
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

bool NntpSession::ReadGroupReply(std::string& reply, long long numbers[4]) {
  reply = Command(connection, "GROUP " + currentGroup->name);
  if (ExpectReply(reply, 211)) return false;
  std::string_view rest = reply;
  for (int i = 0; i < 4; ++i) {
    std::string_view word = TakeWord(rest);
    long long value = 0;
    if (!ParseWholeNumber(word, value)) value = 0;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    numbers[i] = value;
  }
  return true;
}

void NntpSession::CatchUp() {
  dirty = true;
  if (!currentGroup) return;
  ReadState& s = currentGroup->State();
  s.ClearSet();
  std::string reply;
  long long numbers[4] = {0, 0, 0, 0};
  if (!ReadGroupReply(reply, numbers)) return;
  s.readTo = static_cast<std::int32_t>(numbers[3]);
}

void NntpSession::DiscardUnsubscribed(bool all) {
  dirty = true;
  groupListLoaded = false;
  allGroups.RemoveIf([&](const NewsGroup& g) { return !g.subscribed && (!g.readState || all); },
                     [&](NewsGroup* g) {
                       if (g == currentGroup) {
                         currentGroup = nullptr;
                         currentGroupIndex = -1;
                       }
                     });
}

void NntpSession::Zap() {
  for (std::size_t i = 0; i < subscribedGroups.Count(); ++i) subscribedGroups.At(i)->subscribed = false;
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
