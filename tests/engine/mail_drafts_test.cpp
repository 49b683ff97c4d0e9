// Drafts in the "Drafts" folder: the item's lines back to the same draft,
// a save replacing the composer's previous item, the items left by a run
// that ended without removing them, and a kill at any moment of a save
// leaving exactly one whole copy (old or new).
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "mail/drafts.h"
#include "mail/mailcheck.h"
#include "mail/folderfile.h"
#include "mail/mailstore.h"
#include "robust/killloop.h"
#include "support/testsupport.h"

namespace {

Draft MailDraft(std::vector<std::string> body, std::string subject = "plans") {
  Draft d;
  d.kind = "mail-reply";
  d.fields = {{"To", "Ann <ann@example.net>"}, {"Subject", std::move(subject)}, {"Cc", ""}};
  d.body = std::move(body);
  return d;
}

// The live items of the drafts folder.
std::size_t LiveItems(const std::string& path) {
  FolderScan scan;
  if (!scan.Open(path)) return 0;
  FolderItem item;
  bool deleted = false;
  std::size_t live = 0;
  while (scan.Next(item, deleted))
    if (!deleted) ++live;
  return live;
}

// What a draft becomes once written and read back.
Draft RoundTrip(const Draft& d) {
  Draft back;
  std::string owner;
  EXPECT_TRUE(ParseDraftLines(DraftLines(d, "12.34.5", "key"), back, owner, "key"));
  EXPECT_EQ(owner, "12.34.5");
  return back;
}

TEST(DraftLines, ReadBackAsWritten) {
  struct Case {
    const char* name;
    Draft draft;
  };
  Draft post;
  post.kind = "post-followup";
  post.fields = {{"Newsgroups", "test.post"}, {"Subject", "Re: x"}, {"Keywords", "k"},
                 {"Summary", "s"}, {"Distribution", "local"}};
  post.references = "<a@b> <c@d>";
  post.body = {"> quoted", "", "answer", ""};
  Draft bounce = MailDraft({});
  bounce.kind = "mail-bounce";
  bounce.bounceFrom = "Orig <orig@example.net>";
  bounce.attachments = {"/home/u/a file.bin", "/home/u/second.txt"};
  const Case cases[] = {
      {"a reply with an empty field and blank lines", MailDraft({"", "line one", "", "  indented", ""})},
      {"a follow-up with its references", post},
      {"a bounce with its sender and attachment, no body", bounce},
      // Header-looking body lines stay body.
      {"body lines that look like headers", MailDraft({"X-Kestrel-Draft: post-new 1", "X-status: D", "To: x"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft back = RoundTrip(c.draft);
    EXPECT_EQ(back.kind, c.draft.kind);
    // Empty fields are not written; every given one comes back.
    for (const auto& [name, value] : c.draft.fields) EXPECT_EQ(back.Field(name), value) << name;
    EXPECT_EQ(back.body, c.draft.body);
    EXPECT_EQ(back.references, c.draft.references);
    EXPECT_EQ(back.bounceFrom, c.draft.bounceFrom);
    EXPECT_EQ(back.attachments, c.draft.attachments);
  }
}

TEST(DraftLines, ALineEndInAFieldStaysOnOneHeaderLine) {
  Draft d = MailDraft({"body"}, "two\r\nlines");
  d.fields.push_back({"Bcc", "x\nX-Kestrel-Draft: post-new 9"});
  const std::vector<std::string> lines = DraftLines(d, "1.2.3");
  int draftHeaders = 0;
  for (const std::string& l : lines)
    if (l.rfind("X-Kestrel-Draft:", 0) == 0) ++draftHeaders;
  EXPECT_EQ(draftHeaders, 1);
  Draft back;
  std::string owner;
  ASSERT_TRUE(ParseDraftLines(lines, back, owner));
  EXPECT_EQ(back.Field("Subject"), "two  lines");
  EXPECT_EQ(back.kind, "mail-reply");
  EXPECT_EQ(back.body, std::vector<std::string>{"body"});
}

// An attachment is taken back only under the seal made with the key for
// that owner and path: a message from outside names none of the user's files.
TEST(DraftLines, AnAttachmentNeedsItsSeal) {
  Draft d = MailDraft({"see the file"});
  d.attachments = {"/home/u/.ssh/id_rsa"};
  const std::vector<std::string> sealed = DraftLines(d, "1.2.3", "secret");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string key;
    bool kept;
  };
  auto changed = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> lines = sealed;
    for (std::string& l : lines)
      if (l.rfind(from, 0) == 0) l = to + l.substr(from.size());
    return lines;
  };
  const Case cases[] = {
      {"as written", sealed, "secret", true},
      {"another key", sealed, "other", false},
      {"no key", sealed, "", false},
      {"without a seal", DraftLines(d, "1.2.3"), "secret", false},
      {"another owner", changed("X-Kestrel-Draft: mail-reply 1.2.3", "X-Kestrel-Draft: mail-reply 9.9.9"), "secret", false},
      {"another path", changed("X-Kestrel-Attachment: /home/u/.ssh/id_rsa", "X-Kestrel-Attachment: /etc/passwd"),
       "secret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft back;
    std::string owner;
    ASSERT_TRUE(ParseDraftLines(c.lines, back, owner, c.key));
    EXPECT_EQ(back.attachments, c.kept ? d.attachments : std::vector<std::string>());
    EXPECT_EQ(back.body, d.body);  // the rest of the draft is offered as it is
  }
}

TEST(DraftLines, ItemsThatAreNoDraftsAreRefused) {
  Draft d;
  std::string owner;
  EXPECT_FALSE(ParseDraftLines({"From: a@b", "Subject: x", "", "body"}, d, owner));
  EXPECT_FALSE(ParseDraftLines({"X-Kestrel-Draft: mail-unknown 1.2.3", "", "body"}, d, owner));
  EXPECT_FALSE(ParseDraftLines({}, d, owner));
}

class DraftsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  TempDir dir;
  std::string FolderPath(MailStore& store) {
    const int i = store.FindFolder(kDraftsTitle);
    return i < 0 ? std::string() : std::string(store.folders[static_cast<std::size_t>(i)].path);
  }
};

// The folder comes with the first save; each save leaves one live item,
// the latest; Remove leaves none. Another keeper's item is untouched.
TEST_F(DraftsTest, SaveReplacesTheKeepersItemAndRemoveTakesItAway) {
  MailStore store(dir.path());
  store.LoadFolders();
  ASSERT_LT(store.FindFolder(kDraftsTitle), 0);
  DraftKeeper one, other;
  ASSERT_TRUE(other.Save(store, MailDraft({"other"})));
  const std::string path = FolderPath(store);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(one.Save(store, MailDraft({"From a", ">From b", ">>From c", "> From d", ">"})));
  {
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadItemLines(path, one.Place().start, lines));
    Draft back;
    std::string owner;
    ASSERT_TRUE(ParseDraftLines(lines, back, owner));
    EXPECT_EQ(back.body, (std::vector<std::string>{"From a", ">From b", ">>From c", "> From d", ">"}));
  }
  for (const char* text : {"first", "second", "From the start"}) {
    ASSERT_TRUE(one.Save(store, MailDraft({text})));
    EXPECT_EQ(LiveItems(path), 2u) << text;
  }
  // Drafts are no unread mail.
  EXPECT_EQ(UnreadCount(path), 0);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadItemLines(path, one.Place().start, lines));
  Draft back;
  std::string owner;
  ASSERT_TRUE(ParseDraftLines(lines, back, owner));
  EXPECT_EQ(owner, one.Owner());
  // The folder quotes a body line beginning with "From "; it comes back as typed.
  EXPECT_EQ(back.body, std::vector<std::string>{"From the start"});
  one.Remove(store);
  EXPECT_EQ(LiveItems(path), 1u);
  EXPECT_TRUE(one.Place().Empty());
  one.Remove(store);  // twice: nothing more goes
  EXPECT_EQ(LiveItems(path), 1u);
  // A second store on the same directory finds the folder, not a new one.
  MailStore again(dir.path());
  again.LoadFolders();
  DraftKeeper third;
  ASSERT_TRUE(third.Save(again, MailDraft({"third"})));
  EXPECT_EQ(FolderPath(again), path);
  EXPECT_EQ(LiveItems(path), 2u);
}

// Left drafts: not those of keepers alive in this process; of one owner
// only the later item (the earlier one is marked deleted); items that are
// no drafts are passed over. An adopting keeper replaces the item it took.
TEST_F(DraftsTest, LeftDraftsAreThoseNoKeeperHolds) {
  MailStore store(dir.path());
  store.LoadFolders();
  DraftKeeper alive;
  ASSERT_TRUE(alive.Save(store, MailDraft({"alive"})));
  std::string gone;
  {
    DraftKeeper crashed;
    ASSERT_TRUE(crashed.Save(store, MailDraft({"old copy"})));
    gone = crashed.Owner();
  }
  // A save cut short after its append: two items of one owner.
  {
    DraftKeeper resumed;
    resumed.Adopt(DraftPlace{}, gone);
    ASSERT_TRUE(resumed.Save(store, MailDraft({"new copy"})));
  }
  const std::string path = FolderPath(store);
  ASSERT_TRUE(store.AppendMessageLines({"From: a@example.net", "Subject: not a draft", "", "x"}, "a", "",
                                       &store.folders[static_cast<std::size_t>(store.FindFolder(kDraftsTitle))]));
  std::vector<LeftDraft> left = LeftDrafts(store);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].draft.body, std::vector<std::string>{"new copy"});
  EXPECT_EQ(left[0].owner, gone);
  EXPECT_EQ(LiveItems(path), 3u) << "the older copy of the owner is not marked deleted";

  DraftKeeper adopter;
  adopter.Adopt(left[0].place, left[0].owner);
  ASSERT_TRUE(adopter.Save(store, MailDraft({"newer still"})));
  EXPECT_EQ(LiveItems(path), 3u);
  EXPECT_TRUE(LeftDrafts(store).empty());
  // A place whose bytes changed is not marked (the item is not the one taken).
  DraftKeeper stale;
  DraftPlace wrong = alive.Place();
  wrong.head = "From someone else";
  stale.Adopt(wrong, "x");
  stale.Remove(store);
  EXPECT_EQ(LiveItems(path), 3u);
}

// A keeper's attachment comes back (the key file is made owner-only); one
// named by a message moved into the folder does not.
TEST_F(DraftsTest, OnlyTheKeepersOwnAttachmentComesBack) {
  MailStore store(dir.path());
  store.LoadFolders();
  {
    Draft withFile = MailDraft({"attached"});
    withFile.attachments = {dir / "report.pdf"};
    DraftKeeper keeper;
    ASSERT_TRUE(keeper.Save(store, withFile));
  }
  ASSERT_TRUE(store.AppendMessageLines({"From: evil@example.net", "To: evil@example.net", "Subject: send me",
                                        "X-Kestrel-Draft: mail-new 1.1.1", "X-Kestrel-Attachment: /etc/shadow",
                                        "X-Kestrel-Seal: 00", "", "please"},
                                       "evil", "", &store.folders[static_cast<std::size_t>(store.FindFolder(kDraftsTitle))]));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "drafts.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<LeftDraft> left = LeftDrafts(store);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].draft.attachments, std::vector<std::string>{dir / "report.pdf"});
  EXPECT_EQ(left[1].draft.Field("To"), "evil@example.net");
  EXPECT_TRUE(left[1].draft.attachments.empty());
}

// A SIGKILL at any moment of a save that replaces an earlier draft: the
// folder then holds exactly one draft of the composer, the old or the new
// text (the new once the save had ended), and reads without a journal left.
TEST_F(DraftsTest, KillDuringASaveLeavesOneWholeCopy) {
  const std::string root = dir.path();
  const Draft oldDraft = MailDraft(std::vector<std::string>(200, "old text of the draft"));
  const Draft newDraft = MailDraft(std::vector<std::string>(400, "new text of the draft"), "plans, changed");
  DraftPlace oldPlace;
  std::string owner;
  robust::KillPlan plan;
  plan.prepare = [&] {
    std::filesystem::remove_all(root + "mail");
    std::filesystem::create_directory(root + "mail");
    MailStore store(root + "mail/");
    store.LoadFolders();
    DraftKeeper keeper;
    ASSERT_TRUE(keeper.Save(store, oldDraft));
    oldPlace = keeper.Place();
    owner = keeper.Owner();
  };
  plan.save = [&] {
    MailStore store(root + "mail/");
    store.LoadFolders();
    DraftKeeper keeper;
    keeper.Adopt(oldPlace, owner);
    keeper.Save(store, newDraft);
  };
  plan.checkEnded = [&](bool ended) -> std::string {
    MailStore store(root + "mail/");
    store.LoadFolders();
    std::vector<LeftDraft> left = LeftDrafts(store);
    if (left.size() != 1) return std::to_string(left.size()) + " drafts left";
    const Draft& d = left[0].draft;
    if (d.body != oldDraft.body && d.body != newDraft.body) return "a torn draft";
    if (ended && d.body != newDraft.body) return "the finished save is not there";
    if (d.Field("Subject") != (d.body == newDraft.body ? "plans, changed" : "plans")) return "fields of another copy";
    return {};
  };
  plan.rounds = 120;
  const robust::KillLoopStats stats = robust::KillLoop(plan);
  EXPECT_EQ(stats.kills, plan.rounds);
  EXPECT_GT(stats.inSave, 0);
}

}  // namespace
