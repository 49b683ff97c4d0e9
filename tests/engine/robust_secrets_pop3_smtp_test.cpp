// A whole session with the protocol trace on (news with AUTHINFO, a POP3
// fetch, an SMTP send, a failed login with a wrong password, the settings
// saved): no password appears in the trace, in any status text, error or
// question shown, or in any file the engine wrote; and every file it wrote
// is readable by its owner only.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/actions.h"
#include "news/session.h"
#include "support/testsupport.h"

namespace {

// It gathers text from the prompter, both hooks and the strings the session returns, so one search
// at the end covers them all.
std::string shown;  // every text the user could see

// Declines whatever it is asked, so the session runs on with nobody at the keyboard, and logs the
// wording first. Input also logs the value the field holds on entry: a prompt that came up already
// filled with a password would count as a hit.
class RecordingPrompter : public Prompter {
 public:
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown += "ask: " + std::string(caption) + " / " + std::string(text) + "\n";
    return Answer::Cancel;
  }
  bool Input(std::string_view caption, std::string_view prompt, std::string& text, std::size_t,
             bool) override {
    shown += "input: " + std::string(caption) + " / " + std::string(prompt) + " / " + text + "\n";
    return false;
  }
};

// Puts one message straight into the server's maildir, so the good fetch has something to
// retrieve. Its text holds no password, so a hit in the stored folder cannot come from the seed.
void SeedMailbox() {
  std::string dir = RequireEnv("KESTREL_POP_MAILDIR") + "/new/";
  std::string path = dir + std::to_string(::time(nullptr)) + ".M1P" + std::to_string(::getpid()) +
                     ".secrets";
  WriteFileBytes(path,
                 "From: A Sender <a@example.org>\nTo: tester@example.org\nSubject: trace check\n"
                 "Date: Mon, 1 Mar 1999 10:00:00 +0000\n\nA body without passwords.\n");
  ::chown(path.c_str(), 65534, 65534);
}

// Adds at most one entry per secret, however often it occurs: a text with the POP password twice
// gives one hit, a text with two different secrets gives two.
std::vector<std::string> Hits(const std::string& where, const std::string& text,
                              const std::vector<std::string>& secrets) {
  std::vector<std::string> hits;
  for (const std::string& s : secrets)
    if (text.find(s) != std::string::npos) hits.push_back(where + " holds \"" + s + "\"");
  return hits;
}

TEST(RobustSecrets, NoPasswordShownTracedOrStored) {
  const std::string nntpPass = RequireEnv("KESTREL_NNTP_PASS");
  const std::string popPass = RequireEnv("KESTREL_POP_PASS");
  // Must differ from both real passwords, since the first login is expected to fail, and be odd
  // enough not to turn up in ordinary text by chance.
  const std::string wrongPass = "Wr0ng-Passw0rd-7731";
  const std::vector<std::string> secrets = {nntpPass, popPass, wrongPass};

  TempDir dir;
  ResetSettings();
  MailDir = dir.path();
  // Both paths point into the temporary directory, so the walk at the end also checks these files.
  ParameterFilePath = dir / "NEWS.PRM";
  GroupFileWritePath = dir / "NEWS.INI";
  Settings.debug = true;
  // Opened before the first connection, so that the failed login is traced too.
  ASSERT_TRUE(OpenTraceFile(dir / "trace.log"));
  RecordingPrompter prompter;
  Prompter* oldPrompter = SetPrompter(&prompter);
  auto oldStatus = SetStatusTextHook([](std::string_view t) { shown += std::string(t) + "\n"; });
  auto oldError = SetReportErrorHook([](std::string_view t) { shown += "error: " + std::string(t) + "\n"; });

  // News: a wrong password first, then the right one; scan and read.
  Settings.nntpHost = RequireEnv("KESTREL_NNTP_HOST") + ":" + RequireEnv("KESTREL_NNTP_AUTH_PORT");
  Settings.nntpUsername = RequireEnv("KESTREL_NNTP_USER");
  std::string failure;
  {
    // The inner scope ends the failed session and its connection before the real login starts with
    // fresh ones.
    Settings.nntpPassword = wrongPass;
    LineConnection connection;
    NntpSession session(connection);
    EXPECT_FALSE(session.Connect(failure));
    // Connect hands its reason back in a string, so it has to be added to the shown text by hand.
    shown += failure + "\n";
    connection.Close();
  }
  Settings.nntpPassword = nntpPass;
  LineConnection connection;
  NntpSession session(connection);
  ASSERT_TRUE(session.Connect(failure)) << failure;
  // Built by hand and entered in both lists, so no group file has to be loaded first.
  auto* group = new NewsGroup;
  group->name = "test.small";
  group->subscribed = true;
  session.allGroups.Insert(group);
  session.subscribedGroups.Insert(group);
  session.SelectGroup(0);
  session.ScanGroup();
  ASSERT_GT(session.summaries.Count(), 0u);
  LoadArticleCommand(session, 0, NewsActionHooks{});
  session.SaveReadState(GroupFileWritePath);
  shown += session.Quit() + "\n";
  connection.Close();

  // Mail: a fetch with a wrong password, a good fetch, a send.
  SeedMailbox();
  Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv("KESTREL_POP_PORT");
  Settings.popUsername = RequireEnv("KESTREL_POP_USER");
  MailStore store(dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  // The wrong password goes first; the good fetch then also shows that a refused login does not
  // block the next one.
  Settings.popPassword = wrongPass;
  RunFetchCommand(store);
  Settings.popPassword = popPass;
  RunFetchCommand(store);
  EXPECT_NE(shown.find("retrieved"), std::string::npos) << "the fetch did not work:\n" << shown;

  Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_PORT");
  Settings.user = "tester";
  Settings.site = "example.org";
  WriteFileBytes(dir / "post.msg", "A message without passwords.\r\n");
  OutgoingMail mail;
  mail.to = "someone@example.org";
  mail.subject = "trace check";
  mail.bodyPath = dir / "post.msg";
  // The same mail is sent and then queued: sending puts the SMTP exchange in the trace, queueing
  // leaves files for the walk below.
  EXPECT_TRUE(SendMail(mail, store));
  ASSERT_TRUE(QueueMail(mail));

  // The settings, passwords included, saved.
  EXPECT_TRUE(SaveSetup());
  // Closed before it is read back, so that no buffered line is missing from the search.
  CloseTraceFile();
  SetPrompter(oldPrompter);
  SetStatusTextHook(oldStatus);
  SetReportErrorHook(oldError);

  std::string trace = ReadFileBytes(dir / "trace.log");
  // Finding no password proves something only if the login was traced at all, so the command
  // itself must be there.
  EXPECT_NE(trace.find("AUTHINFO PASS"), std::string::npos) << "the trace did not record the login";
  EXPECT_NE(trace.find("RETR"), std::string::npos) << "the trace did not record the fetch";
  std::vector<std::string> hits = Hits("the trace", trace, secrets);
  for (const std::string& h : Hits("a text shown", shown, secrets)) hits.push_back(h);

  // Every file written: no password, owner-only.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    std::string name = entry.path().string();
    if (entry.is_directory()) {
      EXPECT_EQ(st.st_mode & 077, 0u) << name << " is open to others";
      continue;
    }
    if (name == dir / "post.msg") continue;  // written by this test
    // The mask 077 picks the group and other bits: mode 0600 gives 0 and passes, 0644 gives 044
    // and fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << name << " is readable by others (mode "
                                    << std::oct << (st.st_mode & 0777) << ")";
    // The walk meets trace.log as well, so a password in it is reported twice, as "the trace" and
    // under its path.
    for (const std::string& h : Hits(name, ReadFileBytes(name), secrets)) hits.push_back(h);
  }
  for (const std::string& h : hits) ADD_FAILURE() << h;
  EXPECT_TRUE(FileExists(ParameterFilePath));
}

}  // namespace
