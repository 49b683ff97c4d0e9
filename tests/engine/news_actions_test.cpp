// The news commands and posting against scripted peers: Subscribe's fetch
// sequence, the catch-up, zap and discard confirmations, the POST dialogue
// with its header, stuffing, log and failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "text/messageid.h"
#include "news/cancellock.h"
#include "news/post.h"
#include "news/session.h"
#include "support/scriptedpeer.h"
#include "support/testsupport.h"
#include "text/dates.h"
#include "text/replies.h"

namespace {

// A peer that records the commands and answers from a list of replies, one
// per command line; a POST is followed by the article, answered by the
// next reply after its ".".
class NewsActions : public ::testing::Test {
 protected:
  // Settings and MailDir are global, so both are saved before anything is changed and restored in
  // TearDown. The empty name and signature keep the From line and the body free of anything a test
  // did not set.
  void SetUp() override {
    saved_ = Settings;
    savedMailDir_ = MailDir;
    MailDir = dir.path();
    Settings.user = "me";
    Settings.site = "here.test";
    Settings.fullname = "";
    Settings.organization = "";
    Settings.signame = "";
    Settings.timeout = 5;
    oldError_ = SetReportErrorHook([this](std::string_view t) { errors.emplace_back(t); });
    oldPrompter_ = SetPrompter(&prompter);
  }
  // The order matters: the session says goodbye while the peer can still answer, then the peer
  // ends, and only then are the hooks taken away, so a message reported on the way still lands in
  // `errors`. Some tests make no session, hence the check.
  void TearDown() override {
    if (session) session->Quit();
    session.reset();
    peer.reset();
    SetPrompter(oldPrompter_);
    SetReportErrorHook(oldError_);
    Settings = saved_;
    MailDir = savedMailDir_;
  }
  // `replies` answer the command lines in order; "<drop>" closes instead.
  void Start(std::vector<std::string> replies) {
    // The script runs on the peer's thread and fills `commands` and `article`, so tests read them
    // only after Finish has joined it. The replies are copied because the parameter is gone by
    // then.
    peer = std::make_unique<ScriptedPeer>([this, replies](PeerLink& link) {
      link.Send("200 ok\r\n");
      std::size_t next = 0;
      bool inArticle = false;
      for (;;) {
        bool ok = false;
        std::string line = link.ReadLine(&ok);
        if (!ok) return;
        if (inArticle) {
          // The final dot is stored too, and the lines before it use up no reply. With {"340
          // send", "240 ok"}, POST takes the first reply and the dot takes the second.
          article.push_back(line);
          if (line != ".") continue;
          inArticle = false;
        } else {
          commands.push_back(line);
        }
        // When the replies run out the script returns without answering. A QUIT that follows the
        // listed replies ends this way: recorded, but not answered.
        if (next >= replies.size()) return;
        const std::string& r = replies[next++];
        if (r == "<drop>") return;
        link.Send(r + "\r\n");
        // Only an accepted POST switches to article mode. After "440 posting not allowed" the next
        // line is a command again.
        if (line == "POST" && r.rfind("340", 0) == 0) inArticle = true;
      }
    });
    Settings.nntpHost = peer->HostText();
    session = std::make_unique<NntpSession>(connection);
    // An ASSERT here leaves only Start, so the calling test continues even if the connect failed.
    std::string failure;
    ASSERT_TRUE(session->Connect(failure));
  }
  // Quit has to come before Join, because the script is waiting for a line and ends only when it
  // gets one or the connection closes.
  void Finish() {
    if (session) session->Quit();
    peer->Join();
  }
  // Gives the value of the first line that starts with the name, a colon and a blank. "<absent>"
  // keeps a missing header apart from one with an empty value. The header is sent before the body,
  // so it is found first.
  std::string Header(const std::string& name) {
    for (const auto& l : article)
      if (l.rfind(name + ": ", 0) == 0) return l.substr(name.size() + 2);
    return "<absent>";
  }

  TempDir dir;
  // Declared before the session, which refers to it, so that it is destroyed after it.
  LineConnection connection;
  std::unique_ptr<ScriptedPeer> peer;
  std::unique_ptr<NntpSession> session;
  std::vector<std::string> commands, article, errors;
  ScriptedPrompter prompter;

 private:
  SettingsRecord saved_;
  std::string savedMailDir_;
  TextHook oldError_;
  Prompter* oldPrompter_ = nullptr;
};

TEST_F(NewsActions, PostSendsTheFixedHeaderStuffedBodyAndLog) {
  // The first reply answers the POST, the second the dot that ends the article.
  Start({"340 send", "240 ok"});
  // A 410-byte line goes out whole, a 1500-byte one as 998 + 502 bytes.
  WriteFileBytes(dir / "body.txt",
                 ".\n..x\nplain\n" + std::string(410, 'b') + "\n" + std::string(1500, 'c') + "\n");
  WriteFileBytes(dir / "sig", ".sig\n");
  Settings.signame = dir / "sig";
  PostHeader h;
  h.newsgroups = "test.post";
  // CR and LF each turn into a blank, which is why two blanks stand in the expected subject. If
  // the line break went out, the rest would become a header of its own.
  h.subject = "Hello\r\nInjected: yes";
  h.references = " <a@b>";  // as an older composer made it: one blank only goes out
  // An empty result means the article was accepted; otherwise the text says what went wrong.
  EXPECT_EQ(PostArticle(h, dir / "body.txt", "", *session), "");
  Finish();
  std::vector<std::string> names;
  std::size_t blank = 0;
  // The first empty line divides header from body. Its position is kept so that the body can be
  // compared separately below.
  for (std::size_t i = 0; i < article.size(); ++i) {
    if (article[i].empty()) {
      blank = i;
      break;
    }
    names.push_back(article[i].substr(0, article[i].find(':')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Path", "Newsgroups", "From", "Subject", "Date", "Message-ID",
                                              "Lines", "References", "Cancel-Lock", "X-Newsreader"}));
  // The lock is computed again from the Message-ID that was actually sent, so the two headers must
  // belong together.
  EXPECT_EQ(Header("Cancel-Lock"), CancelLockFor(Header("Message-ID")));
  EXPECT_EQ(Header("From"), "me@here.test");
  EXPECT_EQ(Header("Subject"), "Hello  Injected: yes") << "a header value stays one line";
  // The lines counted are ".", "..x", "plain", the 410 letters, the two pieces of 998 and 502, and
  // ".sig". That makes 7: a split line counts as two, the signature is included, the final dot is
  // not.
  EXPECT_EQ(Header("Lines"), "7");
  EXPECT_EQ(Header("References"), "<a@b>");
  EXPECT_EQ(Header("Path").substr(Header("Path").size() - 3), "!me");
  std::vector<std::string> body(article.begin() + static_cast<long>(blank) + 1, article.end());
  // A line that starts with a dot gets one more, since a lone dot would end the article: "."
  // becomes "..", "..x" becomes "...x". The signature is treated the same way.
  EXPECT_EQ(body, (std::vector<std::string>{"..", "...x", "plain", std::string(410, 'b'), std::string(998, 'c'),
                                             std::string(502, 'c'), "..sig", "."}));
  // The log holds the same lines without the final ".".
  std::vector<std::string> log;
  ASSERT_TRUE(ReadAllLines(MailDir + "news.log", log, 2000));
  // The log therefore keeps the doubled dots, the lines being the ones that went over the wire.
  EXPECT_EQ(log, std::vector<std::string>(article.begin(), article.end() - 1));
}

TEST_F(NewsActions, LongHeaderValuesAreSentWhole) {
  // A deep thread's References go out whole in one line however long the
  // value is; other values keep their 255 bytes.
  Start({"340 send", "240 ok"});
  std::string refs;
  // Twelve ids with their blanks come to 434 bytes, well past the 255 at which other values are
  // cut.
  for (int i = 0; i < 12; ++i) refs += "<thread" + std::to_string(i) + ".20240305@news.example.org> ";
  std::string value = FollowUpReferences(refs, "<answered.42@far.example>");
  // If the value were short, the comparison below would hold even with a cut, so the length is
  // checked first.
  ASSERT_GT(value.size(), 300u);
  PostHeader h;
  h.newsgroups = "test.post";
  h.subject = std::string(300, 's');
  h.references = value;
  EXPECT_EQ(PostArticle(h, "", "", *session), "");
  Finish();
  EXPECT_EQ(Header("References"), value);
  EXPECT_EQ(Header("Subject"), std::string(255, 's'));
}

// The three cases fail at different points: at the POST command, after the article has been sent,
// and by a closed connection in place of the final reply.
TEST_F(NewsActions, PostFailuresReturnTheReply) {
  struct Case {
    std::vector<std::string> replies;
    std::string result;
  } cases[] = {
      {{"440 posting not allowed"}, "440 posting not allowed"},
      {{"340 send", "441 duplicate"}, "441 duplicate"},
      {{"340 send", "<drop>"}, "599 Command time out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    commands.clear();
    article.clear();
    Start(c.replies);
    PostHeader h;
    h.newsgroups = "g";
    h.subject = "s";
    std::string result = PostArticle(h, "", "", *session);
    // For the dropped connection any non-empty result will do; the exact text is compared only for
    // replies that the server sent.
    if (c.result.rfind("599", 0) == 0)
      EXPECT_FALSE(result.empty());
    else
      EXPECT_EQ(result, c.result);
    // Closing the client's side first lets the script's waiting ReadLine end before the peer is
    // destroyed. The session goes before a new one is made on the same connection.
    connection.Close();
    session.reset();
    peer.reset();
  }
  // After the line is gone, POST comes back as the command itself.
  Settings.nntpHost = "127.0.0.1:1";
  session = std::make_unique<NntpSession>(connection);
  PostHeader h;
  EXPECT_EQ(PostArticle(h, "", "", *session), "POST");
}

TEST_F(NewsActions, PostDroppedWhileSendingTheBody) {
  // This test needs its own script, because the one in Start reads an article to its end and here
  // the line must break in the middle.
  peer = std::make_unique<ScriptedPeer>([](PeerLink& link) {
    link.Send("200 ok\r\n");
    link.ReadLine();
    link.Send("340 send\r\n");
    for (int i = 0; i < 3; ++i) link.ReadLine();
    link.Reset();
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  std::string failure;
  ASSERT_TRUE(session->Connect(failure));
  std::string body;
  // The lines add up to about 2.2 MB, while the peer reads three and resets. The writer is
  // therefore still busy when the connection goes.
  for (int i = 0; i < 50000; ++i) body += "a body line that keeps the writer busy " + std::to_string(i) + "\n";
  WriteFileBytes(dir / "body.txt", body);
  PostHeader h;
  h.newsgroups = "g";
  h.subject = "s";
  EXPECT_EQ(PostArticle(h, dir / "body.txt", "", *session), "580 Not connected");
  // The working file must be removed on the failure path as well, not only after a successful
  // post.
  EXPECT_FALSE(FileExists(dir / "news.$$$"));
}

TEST_F(NewsActions, MissingAttachmentSendsNothing) {
  Start({});
  PostHeader h;
  // The attachment has to be opened before the POST command goes out. Otherwise the server would
  // be left waiting for an article that cannot be completed; the record shows QUIT alone.
  EXPECT_EQ(PostArticle(h, "", dir / "no-such-file", *session), "I/O error on open");
  Finish();
  EXPECT_EQ(commands, (std::vector<std::string>{"QUIT"}));
}

TEST_F(NewsActions, MessageIdsCountUp) {
  std::string a = NewMessageId();
  std::string b = NewMessageId();
  EXPECT_EQ(a.substr(0, 6), "<me.1.");
  EXPECT_EQ(b.substr(0, 6), "<me.2.");
  // The digits in the sample only hold the place: the part between the counter and the @ has eight
  // characters, and just the total length is compared.
  EXPECT_EQ(a.size(), std::string("<me.1.12345678@here.test>").size());
  EXPECT_EQ(a.substr(a.size() - 11), "@here.test>");
  // A counter file that cannot be read as a number starts the count again at 1, with no error for
  // the caller.
  WriteFileBytes(MailDir + "NEWS.ID", "garbage\n");
  EXPECT_EQ(NewMessageId().substr(0, 6), "<me.1.");
}

TEST_F(NewsActions, SubscribeFetchesListOrNewGroups) {
  // No NEWS.GRP: the whole list, written with today's date.
  peer = std::make_unique<ScriptedPeer>([this](PeerLink& link) {
    link.Send("200 ok\r\n");
    for (;;) {
      bool ok = false;
      std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      commands.push_back(cmd);
      // The groups are sent out of order, so the sorted file expected below shows that sorting
      // takes place on the client's side.
      if (cmd == "LIST") link.Send("215 list\r\nalt.b 5 1 y\r\nalt.a 3 1 y\r\n.\r\n");
      else if (cmd.rfind("NEWGROUPS", 0) == 0) link.Send("231 new\r\nalt.a 3 1 y\r\nnew.one 1 1 y\r\n.\r\n");
      else if (cmd == "QUIT") link.Send("205 bye\r\n");
    }
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  int connects = 0;
  NewsActionHooks hooks;
  hooks.ensureConnected = [&] {
    // The hook may be called on every Subscribe, but only the first call connects.
    if (connects++ == 0) {
      std::string f;
      session->Connect(f);
    }
  };
  EXPECT_FALSE(PrepareSubscribe(*session, hooks));
  std::vector<std::string> file;
  ASSERT_TRUE(ReadAllLines(MailDir + "NEWS.GRP", file));
  // The first line is the date of the fetch, the rest are bare names; the article numbers and the
  // posting flag from the reply are not stored.
  EXPECT_EQ(file, (std::vector<std::string>{std::to_string(TodayYymmddGmt()), "alt.a", "alt.b"}));
  // Later in the run nothing is asked.
  EXPECT_FALSE(PrepareSubscribe(*session, hooks));
  // A later run with a stored date asks for the groups since then.
  WriteFileBytes(MailDir + "NEWS.GRP", "51231\r\nalt.a\r\nalt.b\r\n");
  // Clearing the flag stands in for a new run of the program. With it set, as in the call before,
  // the server is not asked.
  session->groupListLoaded = false;
  EXPECT_TRUE(PrepareSubscribe(*session, hooks));
  EXPECT_TRUE(session->allGroups.Find("new.one")->isNew);
  ASSERT_TRUE(ReadAllLines(MailDir + "NEWS.GRP", file));
  // The date, alt.a, alt.b and new.one make four lines. The reply named alt.a again, and it must
  // not be entered twice.
  EXPECT_EQ(file.size(), 4u);
  // The "never" date 700101, or one that is no date, forces the whole list.
  for (const char* stored : {"700101", "0", "991340", "abc"}) {
    WriteFileBytes(MailDir + "NEWS.GRP", std::string(stored) + "\r\nalt.a\r\n");
    session->groupListLoaded = false;
    PrepareSubscribe(*session, hooks);
  }
  Finish();
  // The first LIST is for the missing file and the last four are for the four unusable dates. The
  // repeated call with the list already loaded leaves no trace here.
  EXPECT_EQ(commands, (std::vector<std::string>{"LIST", "NEWGROUPS 051231 000000 GMT", "LIST", "LIST", "LIST", "LIST", "QUIT"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(NewsActions, CatchUpZapAndDiscardAskFirst) {
  peer = std::make_unique<ScriptedPeer>([this](PeerLink& link) {
    link.Send("200 ok\r\n");
    for (;;) {
      bool ok = false;
      std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      commands.push_back(cmd);
      if (cmd == "GROUP a.1") link.Send("211 10 1 100 a.1\r\n");
      else if (cmd == "GROUP a.2") link.Send("211 10 1 200 a.2\r\n");
      else if (cmd == "GROUP a.3") link.Send("411 gone\r\n");
      else if (cmd == "QUIT") link.Send("205 bye\r\n");
    }
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  std::string f;
  ASSERT_TRUE(session->Connect(f));
  // b.unsub is left out of the subscriptions below, which gives the discard command something to
  // remove.
  for (const char* n : {"a.1", "a.2", "a.3", "b.unsub"}) session->allGroups.Insert(new NewsGroup{n});
  for (const char* n : {"a.1", "a.2", "a.3"}) session->SetSubscribed(n, true);
  // Numbers up to readTo count as read except those in the set. With readTo 7, adding 5 makes
  // article 5 unread, and the checks on IsRead(5) below rely on that.
  session->allGroups.Find("a.3")->State().readTo = 7;
  session->allGroups.Find("a.3")->readState->Add(5);

  prompter.answers = {Answer::Cancel};
  EXPECT_FALSE(CatchUpAllCommand(*session, 3, {}));
  // Cancel after the second group leaves the third untouched.
  int polls = 0;
  // The first two polls say no and the third says yes, so the run is stopped after a.1 and a.2.
  auto oldCancel = SetCancelRequestedHook([&] { return ++polls > 2; });
  prompter.answers = {Answer::Ok};
  EXPECT_TRUE(CatchUpAllCommand(*session, 3, {}));
  // The hook refers to the local counter and would go on cancelling whatever runs later, so it is
  // taken out straight away.
  SetCancelRequestedHook(oldCancel);
  // 100 is the last article number in the reply "211 10 1 100 a.1"; catching up moves the read
  // mark to it.
  EXPECT_EQ(session->allGroups.Find("a.1")->readState->readTo, 100);
  EXPECT_EQ(session->allGroups.Find("a.2")->readState->readTo, 200);
  EXPECT_FALSE(session->allGroups.Find("a.3")->IsRead(5));
  // Catching up a group the server no longer has: no raw reply, its set
  // emptied, the group noted for the offer to unsubscribe.
  session->SelectGroup(2);
  CatchUpCommand(*session, {});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(session->vanishedGroups, std::vector<std::string>{"a.3"});
  EXPECT_TRUE(session->allGroups.Find("a.3")->IsRead(5));
  // With no article range from the server the mark stays at 7. Article 5 became read only because
  // the set of exceptions was emptied.
  EXPECT_EQ(session->allGroups.Find("a.3")->readState->readTo, 7);
  session->vanishedGroups.clear();

  // The answers are used in order: the first discard is declined and changes nothing, the second
  // goes ahead.
  prompter.answers = {Answer::No, Answer::Yes};
  EXPECT_FALSE(DiscardCommand(*session));
  EXPECT_TRUE(DiscardCommand(*session));
  EXPECT_EQ(session->allGroups.Find("b.unsub"), nullptr);
  prompter.answers = {Answer::Yes};
  EXPECT_TRUE(ZapCommand(*session));
  EXPECT_EQ(session->subscribedGroups.Count(), 0u);
  // Zap takes away the subscriptions, but the three groups stay in the full list.
  EXPECT_EQ(session->allGroups.Count(), 3u);
  EXPECT_EQ(prompter.asked.front(), "Catch up All|Do you really wish to Catch up all groups.");
  EXPECT_EQ(prompter.asked.back(), "Zap Groups|Do you really want to zap (delete) all news groups?");
  // After Zap and a save, the next start subscribes nothing.
  session->SaveReadState(MailDir + "NEWS.INI");
  // The second session does not connect. It only loads the file, which shows what a restart would
  // find.
  NntpSession next(connection);
  next.LoadReadState(MailDir + "NEWS.INI");
  EXPECT_EQ(next.subscribedGroups.Count(), 0u);
  Finish();
  // a.3 appears once, from the single catch-up. The cancelled run over all groups stopped before
  // asking for it.
  EXPECT_EQ(commands, (std::vector<std::string>{"GROUP a.1", "GROUP a.2", "GROUP a.3", "QUIT"}));
}

TEST_F(NewsActions, ScanAndLoadThroughTheBusyIndicator) {
  int articles = 0;
  peer = std::make_unique<ScriptedPeer>([this, &articles](PeerLink& link) {
    link.Send("200 ok\r\n");
    for (;;) {
      bool ok = false;
      std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      commands.push_back(cmd);
      // One article, number 5. The overview line further down carries the same number, and the
      // later ARTICLE and XHDR requests are built on it.
      if (cmd == "GROUP g") link.Send("211 1 5 5 g\r\n");
      else if (cmd == "XOVER 0") link.Send("224 x\r\n.\r\n");
      else if (cmd == "XOVER 5-5") link.Send("224 x\r\n5\tSubj\ta@b\td\t<m>\t\t1\t1\r\n.\r\n");
      else if (cmd == "ARTICLE 5" && ++articles == 1) link.Send("430 gone\r\n");
      else if (cmd == "ARTICLE 5") link.Send("220 5 <m>\r\nSubject: Subj\r\n\r\nbody\r\n.\r\n");
      else if (cmd == "XHDR XREF 5") link.Send("221 x\r\n5 (none)\r\n.\r\n");
      else if (cmd == "QUIT") link.Send("205 bye\r\n");
    }
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  bool connected = false;
  std::vector<std::string> busy;
  NewsActionHooks hooks;
  hooks.ensureConnected = [&] { EnsureNewsConnected(*session, connected); };
  // The hook has to run `work` itself, or neither the scan nor the load would happen. The suffix
  // records whether the indicator was offered with a cancel button.
  hooks.busy = [&](std::string_view text, bool cancel, const std::function<void()>& work) {
    busy.push_back(std::string(text) + (cancel ? "+cancel" : ""));
    work();
  };
  session->allGroups.Insert(new NewsGroup{"g"});
  session->SetSubscribed("g", true);
  session->SelectGroup(0);
  ScanCommand(*session, hooks);
  ASSERT_EQ(session->summaries.Count(), 1u);
  // Only index 0 exists. The bad index is turned down before the busy indicator starts, so it
  // leaves no entry in `busy`.
  EXPECT_FALSE(LoadArticleCommand(*session, 4, hooks));
  // A failed load leaves the article unread; once it comes it is read.
  EXPECT_TRUE(LoadArticleCommand(*session, 0, hooks));
  EXPECT_FALSE(session->IsSummaryRead(0));
  EXPECT_EQ(errors, (std::vector<std::string>{"430 gone"}));
  EXPECT_TRUE(LoadArticleCommand(*session, 0, hooks));
  EXPECT_TRUE(session->IsSummaryRead(0));
  EXPECT_EQ(busy, (std::vector<std::string>{"Scanning group+cancel", "Loading article+cancel",
                                            "Loading article+cancel"}));
  Finish();
  // The connect asks for the unread counts (GROUP g), the scan for its own
  // numbers; the article has no Xref header, so the server is asked for it.
  EXPECT_EQ(commands, (std::vector<std::string>{"GROUP g", "GROUP g", "XOVER 0", "XOVER 5-5", "ARTICLE 5",
                                                 "ARTICLE 5", "XHDR XREF 5", "QUIT"}));
}

// A group the server answers 411 for: said plainly, with the offer to
// unsubscribe; No keeps it (and asks again next time), Yes unsubscribes it.
TEST_F(NewsActions, VanishedGroupIsOfferedForUnsubscribing) {
  peer = std::make_unique<ScriptedPeer>([this](PeerLink& link) {
    link.Send("200 ok\r\n");
    for (;;) {
      bool ok = false;
      std::string cmd = link.ReadLine(&ok);
      if (!ok) return;
      commands.push_back(cmd);
      // Every command but QUIT is answered with 411, so the scan cannot get past choosing the
      // group.
      link.Send(cmd == "QUIT" ? "205 bye\r\n" : "411 No such group test.vanished\r\n");
    }
  });
  Settings.nntpHost = peer->HostText();
  session = std::make_unique<NntpSession>(connection);
  std::string f;
  ASSERT_TRUE(session->Connect(f));
  session->allGroups.Insert(new NewsGroup{"test.vanished"});
  session->SetSubscribed("test.vanished", true);
  for (Answer answer : {Answer::No, Answer::Yes}) {
    // The group is chosen anew for each answer. After No it is still subscribed, so index 0 is
    // valid in the second round too.
    session->SelectGroup(0);
    ScanCommand(*session, {});
    // The 411 must not show up as an error, as it is put to the user as a question instead.
    EXPECT_TRUE(errors.empty());
    prompter.answers = {answer};
    prompter.asked.clear();
    const std::vector<std::string> gone = OfferToUnsubscribeVanished(*session);
    EXPECT_EQ(prompter.asked, std::vector<std::string>{"Newsgroup gone|The newsgroup test.vanished no longer exists "
                                                       "on the server.  Unsubscribe from it?"});
    EXPECT_EQ(gone, answer == Answer::Yes ? std::vector<std::string>{"test.vanished"} : std::vector<std::string>{});
    EXPECT_EQ(session->allGroups.Find("test.vanished")->subscribed, answer == Answer::No);
    // The list is emptied after either answer, so a No is asked about again only when another scan
    // finds the group missing.
    EXPECT_TRUE(session->vanishedGroups.empty());
  }
  EXPECT_EQ(session->subscribedGroups.Count(), 0u);
  // With nothing noted there is nothing to ask, and the result is empty.
  EXPECT_TRUE(OfferToUnsubscribeVanished(*session).empty());
  Finish();
}

// A server that is down: each command reports its failed connect once and
// sends nothing on the closed line (no "Write:" box, no echoed command).
TEST_F(NewsActions, CommandsStopAtAFailedConnect) {
  Settings.nntpHost = "127.0.0.1:1";
  session = std::make_unique<NntpSession>(connection);
  bool connected = false;
  std::vector<std::string> busy;
  NewsActionHooks hooks;
  hooks.ensureConnected = [&] { EnsureNewsConnected(*session, connected); };
  hooks.busy = [&](std::string_view text, bool, const std::function<void()>& work) {
    busy.emplace_back(text);
    work();
  };
  session->allGroups.Insert(new NewsGroup{"g"});
  session->SetSubscribed("g", true);
  session->SelectGroup(0);
  // Two lines in one message: what was attempted, then the cause. The same text is expected once
  // for each of the three commands.
  const std::string box = "Unable to open NNTP\nConnecting to 127.0.0.1:1: [10061] Connection refused";
  ScanCommand(*session, hooks);
  CatchUpCommand(*session, hooks);
  EXPECT_FALSE(SendComposedArticle(*session, {"body"}, PostHeader{}, "", nullptr, hooks));
  EXPECT_EQ(errors, (std::vector<std::string>{box, box, box}));
  // The connect is tried before the busy indicator comes up, so a failure leaves no indicator
  // behind. The message is built only if the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(busy.empty()) << busy.front();
  EXPECT_FALSE(connected);
  // CatchUpCommand must give up before it asks its question, since a confirmation would be
  // pointless without a server.
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(NewsActions, ReconnectKeepsGroupAndMarks) {
  session = std::make_unique<NntpSession>(connection);
  session->allGroups.Insert(new NewsGroup{"g"});
  session->SetSubscribed("g", true);
  session->SelectGroup(0);
  session->currentGroup->MarkArticle(9, true);
  auto s = std::make_unique<ArticleSummary>();
  s->number = 9;
  session->summaries.Insert(std::move(s));
  session->SelectSummary(0);
  session->articleText.AddLine("x");
  // What came from the old connection goes: the overview list, the article text and the pointer to
  // the chosen summary, which would otherwise refer to a removed entry. The chosen group and its
  // read marks stay.
  PrepareReconnect(*session);
  EXPECT_EQ(session->summaries.Count(), 0u);
  EXPECT_TRUE(session->articleText.Empty());
  EXPECT_EQ(session->currentSummary, nullptr);
  ASSERT_NE(session->currentGroup, nullptr);
  EXPECT_EQ(session->currentGroup->readState->readTo, 9);
}

}  // namespace

// The title formats go round 1, 2, 3, 4; a value from a damaged parameter
// file comes back into the round.
TEST(NewsListRules, TitleFormatCycle) {
  // The rule is the remainder by 4, taken as non-negative, plus 1. So 5 leaves 1 and gives 2, -1
  // counts as 3 and gives 4, -6 counts as 2 and gives 3. C++ alone would give -1 % 4 as -1, so
  // negative values need an adjustment.
  const std::pair<int, int> cases[] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {0, 1}, {5, 2}, {-1, 4}, {-6, 3}, {32767, 4}};
  for (const auto& [format, next] : cases) EXPECT_EQ(NextTitleFormat(format), next) << format;
}

TEST(NewsListRules, SortModeOnlyFromTheRange) {
  LineConnection connection;
  NntpSession session(connection);
  for (int mode : {kSortByDate, kSortByName, kSortBySubject, kSortUnsorted, kSortByThread}) {
    EXPECT_TRUE(SetArticleSortMode(session, mode));
    EXPECT_EQ(session.summaries.sortMode, mode);
  }
  // 256 + kSortByDate would turn into kSortByDate if it were cut to one byte before the check. A
  // refused value leaves the mode as the loop above last set it.
  for (int mode : {-1, 5, 256 + kSortByDate}) {
    EXPECT_FALSE(SetArticleSortMode(session, mode)) << mode;
    EXPECT_EQ(session.summaries.sortMode, kSortByThread);
  }
}

// A full pane showed only the first lines: the rest leaves the session's
// lists (the groups stay subscribed in the group list; no article stays
// selected, the ones shown keep their order).
TEST(NewsListRules, WhatAFullPaneDrops) {
  LineConnection connection;
  NntpSession session(connection);
  for (const char* name : {"a.one", "b.two", "c.three"}) {
    session.allGroups.Insert(new NewsGroup{name});
    session.SetSubscribed(name, true);
  }
  // All three groups fit, so nothing may be dropped. The next call is the one that cuts.
  KeepShownGroups(session, 3);
  EXPECT_EQ(session.subscribedGroups.Count(), 3u);
  KeepShownGroups(session, 1);
  ASSERT_EQ(session.subscribedGroups.Count(), 1u);
  EXPECT_EQ(session.subscribedGroups.At(0)->name, "a.one");
  ASSERT_NE(session.allGroups.Find("c.three"), nullptr);
  EXPECT_TRUE(session.allGroups.Find("c.three")->subscribed);

  // Set before the inserts, so the articles stay in the order they arrive and the positions used
  // below are predictable.
  session.summaries.sortMode = kSortUnsorted;
  for (std::int32_t n : {5, 6, 7, 8}) {
    auto summary = std::make_unique<ArticleSummary>();
    summary->number = n;
    session.summaries.Insert(std::move(summary));
  }
  // Position 3 is article 8, the last one. Keeping four leaves it chosen; keeping two removes it,
  // so both the index and the pointer have to be reset.
  session.SelectSummary(3);
  KeepShownArticles(session, 4);
  EXPECT_EQ(session.currentSummaryIndex, 3);
  KeepShownArticles(session, 2);
  ASSERT_EQ(session.summaries.Count(), 2u);
  EXPECT_EQ(session.summaries.At(0).number, 5);
  EXPECT_EQ(session.summaries.At(1).number, 6);
  EXPECT_EQ(session.currentSummaryIndex, -1);
  EXPECT_EQ(session.currentSummary, nullptr);
}
