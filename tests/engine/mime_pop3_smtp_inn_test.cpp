// MIME messages against the real servers: fixtures made by Python's email
// package, mpack, uuenview and python3-yenc go through INN and Dovecot and
// are read back (list lines, display lines, Extract); what Kestrel sends
// goes through INN and the SMTP server and is read by Python's email parser.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/prompts.h"
#include "base/settings.h"
#include "mail/mailstore.h"
#include "mail/pop3.h"
#include "mail/smtp.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "news/extract.h"
#include "news/post.h"
#include "news/session.h"
#include "support/testsupport.h"
#include "text/uudecode.h"

namespace {

// Joins the process id and the steady clock's tick count modulo 100000000, so each run's subjects
// can be told from those of earlier runs still on the servers. Process 4321 at tick 987654321012
// gives "4321x54321012".
std::string Unique() {
  return std::to_string(getpid()) + "x" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

// Splits at newlines and keeps blank lines, which the header/body split relies on; a final newline
// adds no empty line. "a\r\n\r\nb\n" gives "a", "", "b".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    // Drops one CR, so CRLF text from a server and LF text from a file compare alike.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

// Lists the names in a directory, leaving out those that begin with a dot, "." and ".." among
// them. A directory that cannot be opened gives an empty list, not an error.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // readdir promises no order. Sorting makes the fixtures come in name order, which the reversal
  // of the yEnc parts later depends on.
  std::sort(names.begin(), names.end());
  return names;
}

// One fixture: the message and what a reader must see of it.
struct Fixture {
  // The file name without its ending, shared by the .eml and .expect files.
  std::string name;
  std::string message;
  std::string subject, author;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> files;  // name, path of the original bytes
};

// Runs the generator into `dir` and reads what it wrote.
std::vector<Fixture> MakeFixtures(const TempDir& dir, const std::string& tag) {
  // KESTREL_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at compile
  // time. The single quotes hold each argument together in the shell.
  std::string cmd = "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/fixtures/mime_fixtures.py '" + dir.path() +
                    "' '" + tag + "'";
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one. The callers check the number of fixtures instead.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<Fixture> out;
  for (const std::string& file : Files(dir.path())) {
    // ".expect" is 7 characters long; the length test comes first because substr would throw if
    // the subtraction wrapped round on a shorter name.
    if (file.size() < 7 || file.substr(file.size() - 7) != ".expect") continue;
    Fixture f;
    f.name = file.substr(0, file.size() - 7);
    f.message = ReadFileBytes(dir / (f.name + ".eml"));
    for (const std::string& line : LinesOf(ReadFileBytes(dir / file))) {
      // Each line is a kind, a tab and a value. Only the first tab splits, so a value may hold
      // tabs of its own.
      std::size_t tab = line.find('\t');
      std::string kind = line.substr(0, tab), value = line.substr(tab + 1);
      if (kind == "subject") f.subject = value;
      if (kind == "author") f.author = value;
      if (kind == "line") f.lines.push_back(value);
      if (kind == "file") {
        // A file line has a second tab: "file", the name, then the path of the original bytes.
        std::size_t t2 = value.find('\t');
        f.files.emplace_back(value.substr(0, t2), value.substr(t2 + 1));
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The header without the lines a server makes itself (a stale Date would be
// refused by INN, a Message-ID may be one posted before).
std::string WithoutDateAndId(const std::string& message) {
  std::string out;
  // Only lines before the first blank one are dropped; a body line that starts with "Date:" stays.
  bool header = true;
  for (const std::string& line : LinesOf(message)) {
    if (header && line.empty()) header = false;
    if (header && (line.rfind("Date:", 0) == 0 || line.rfind("Message-ID:", 0) == 0)) continue;
    out += line + "\n";
  }
  return out;
}

// The expected lines, in order, among the display lines.
void ExpectLinesInOrder(const std::vector<std::string>& shown, const std::vector<std::string>& want,
                        const std::string& what) {
  // Index of the first display line not yet used up. Each search starts after the last match, so
  // other lines may stand between, but a line wanted twice must be shown twice: {A, B, A}
  // satisfies {A, A} and fails {B, B}.
  std::size_t at = 0;
  for (const std::string& line : want) {
    auto it = std::find(shown.begin() + static_cast<long>(at), shown.end(), line);
    if (it == shown.end()) {
      std::string all;
      for (const auto& s : shown) all += "  [" + s + "]\n";
      // Reports the first line not found along with everything shown, then gives up, since later
      // lines have no position to be searched from. The failure is not fatal, so the caller goes
      // on.
      ADD_FAILURE() << what << ": no display line [" << line << "] in\n" << all;
      return;
    }
    at = static_cast<std::size_t>(it - shown.begin()) + 1;
  }
}

// What Python's email parser reads of a message file.
std::map<std::string, std::vector<std::string>> PythonReads(const std::string& path, const std::string& outDir) {
  // The script's standard output goes to check.txt inside outDir, which must therefore exist
  // before the call.
  std::string cmd = "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/fixtures/mime_check.py '" + path + "' '" +
                    outDir + "' > '" + outDir + "/check.txt'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& line : LinesOf(ReadFileBytes(outDir + "/check.txt"))) {
    std::size_t tab = line.find('\t');
    // Values of the same kind gather in the order printed, so a whole body can be compared as one
    // vector. A kind that was not printed reads as an empty vector through operator[].
    out[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return out;
}

// Lets a test hand ExtractItems its messages through a function: `count` says how many there are
// and `load` is called with an index. Both must be set before extraction starts.
class ListSource : public ExtractItemSource {
 public:
  // The text returned stays the property of whoever supplied the function. The mail test returns
  // the same store.itemText each time, so one item's text lasts only until the next load.
  std::function<const ArticleText*(int)> load;
  int count = 0;
  int ItemCount() override { return count; }
  const ArticleText* LoadItem(int i) override { return load(i); }
  bool Cancelled() override { return false; }
};

// Settings, MailDir and the prompter are global. SetUp saves them before changing anything and
// TearDown puts them back, so one test's values do not leak into the next.
class MimeServers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings;
    savedMailDir_ = MailDir;
    // Folders and temporary bodies go below the test's own directory, away from real mail.
    MailDir = dir.path();
    oldPrompter_ = SetPrompter(&prompter);
    Settings.nntpHost = RequireEnv("KESTREL_NNTP_HOST") + ":" + RequireEnv("KESTREL_NNTP_PORT");
    Settings.user = "mime" + std::to_string(getpid());
    Settings.site = "kestrel.test";
    // Letters beyond ASCII in the name make each From line sent go through header encoding as
    // well.
    Settings.fullname = "Zo\xc3\xab T\xc3\xa9ster";
    Settings.timeout = 30;
    tag = Unique();
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the global never points at a dead
    // `prompter`.
    SetPrompter(oldPrompter_);
    Settings = saved_;
    MailDir = savedMailDir_;
  }

  TempDir dir;
  ScriptedPrompter prompter;
  std::string tag;

 private:
  SettingsRecord saved_;
  std::string savedMailDir_;
  Prompter* oldPrompter_ = nullptr;
};

}  // namespace

TEST_F(MimeServers, FixturesThroughInnReadAndExtracted) {
  // Must live to the end of the test: the original bytes are read from it after the articles have
  // come back.
  TempDir fx;
  std::vector<Fixture> fixtures = MakeFixtures(fx, tag);
  // Stops here if the generator failed or wrote too little, as MakeFixtures itself only records a
  // failure.
  ASSERT_GE(fixtures.size(), 15u);
  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  ASSERT_TRUE(session.Connect(failure)) << failure;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    // NNTP answers POST with 340 when it wants the article, and the closing lone dot with 240 once
    // it has accepted it.
    ASSERT_EQ(Command(connection, "POST").substr(0, 3), "340");
    // A line that starts with a dot gets a second one, or a lone "." in a body would end the
    // article early: ".dot" travels as "..dot". Empty lines are tested first because they have no
    // first character.
    for (const std::string& line : LinesOf(WithoutDateAndId(f.message)))
      ASSERT_TRUE(connection.WriteLine(!line.empty() && line[0] == '.' ? "." + line : line));
    ASSERT_EQ(Command(connection, ".").substr(0, 3), "240");
  }
  if (!session.allGroups.Find("test.post")) session.allGroups.Insert(new NewsGroup{"test.post"});
  session.SetSubscribed("test.post", true);
  session.SelectGroup(session.FindSubscribed("test.post"));
  // currentGroup is set by selecting, so the group is selected once to reach its read state and
  // again after that state has been dropped.
  session.currentGroup->readState.reset();
  session.SelectGroup(session.FindSubscribed("test.post"));
  session.summaries.sortMode = kSortUnsorted;
  session.ScanGroup();
  // The list shows decoded subjects and author names.
  std::map<std::string, int> bySubject;
  for (std::size_t i = 0; i < session.summaries.Count(); ++i)
    bySubject[std::string(session.summaries.At(i).Subject())] = static_cast<int>(i);
  // List positions of the yEnc parts. Each article holds just a piece of one file, so they skip
  // the extraction below and are extracted together at the end.
  std::vector<int> yparts;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto it = bySubject.find(f.subject);
    ASSERT_NE(it, bySubject.end()) << "no list line with subject [" << f.subject << "]";
    EXPECT_EQ(session.summaries.At(static_cast<std::size_t>(it->second)).author, f.author);
    // The positions in bySubject hold only while the list is neither scanned nor sorted again, so
    // the loop does neither.
    session.SelectSummary(it->second);
    ASSERT_TRUE(session.LoadArticle({false, false, false, 80}));
    std::vector<std::string> shown(session.articleText.textLines.begin(), session.articleText.textLines.end());
    ExpectLinesInOrder(shown, f.lines, f.name);
    if (f.name.rfind("ypart", 0) == 0) {
      yparts.push_back(it->second);
      continue;
    }
    if (f.files.empty()) continue;
    // Extract saves the attachments under their names, byte for byte.
    // News reads each article as it comes (not through the display lines).
    TempDir out;
    NewsExtractItems source(session, {it->second}, false);
    ExtractResult r = ExtractItems(out.path(), source, nullptr);
    ASSERT_TRUE(r.done) << r.message;
    for (const auto& [name, original] : f.files) EXPECT_EQ(ReadFileBytes(out / name), ReadFileBytes(original)) << name;
  }
  // The yEnc parts selected last first.
  ASSERT_GE(yparts.size(), 2u);
  // The fixtures came in name order, so reversing hands over the last part first: positions 7 and
  // 8 go in as 8, 7. The file comes out right only if extraction orders the parts by itself.
  std::reverse(yparts.begin(), yparts.end());
  TempDir out;
  NewsExtractItems source(session, yparts, false);
  ExtractResult r = ExtractItems(out.path(), source, nullptr);
  ASSERT_TRUE(r.done) << r.message;
  EXPECT_EQ(ReadFileBytes(out / "ypic.bin"), ReadFileBytes(fx / "ypic.bin"));
  session.Quit();
}

// The same fixtures as mail: they are written straight into the maildir, fetched over POP3 into a
// local store, then checked for list line, display lines and extracted bytes.
TEST_F(MimeServers, FixturesThroughDovecotReadAndExtracted) {
  TempDir fx;
  std::vector<Fixture> fixtures = MakeFixtures(fx, tag);
  const std::string maildir = RequireEnv("KESTREL_POP_MAILDIR");
  Settings.popHost = RequireEnv("KESTREL_POP_HOST") + ":" + RequireEnv("KESTREL_POP_PORT");
  Settings.popUsername = RequireEnv("KESTREL_POP_USER");
  Settings.popPassword = RequireEnv("KESTREL_POP_PASS");
  Settings.popReadonly = 0;
  // Both directories are emptied, because a maildir server moves messages from new to cur once it
  // has seen them. Leftovers in either would upset the exact count of retrieved messages below.
  for (const char* sub : {"/new/", "/cur/"})
    for (auto& name : Files(maildir + sub)) ::unlink((maildir + sub + name).c_str());
  // Gives each message file its own name. At time 1700000000, process 4321 starts from
  // 170000000000000 + 321 * 100 = 170000000032100, and the first file gets ...101. Each process
  // number has room for 99 fixtures before it meets the next one's range.
  long long serial = static_cast<long long>(std::time(nullptr)) * 100000 + getpid() % 1000 * 100;
  for (const Fixture& f : fixtures) {
    ++serial;
    std::string path = maildir + "/new/" + std::to_string(serial) + ".M" + std::to_string(serial) + ".mime";
    std::string message = f.message;
    // A From: on the very first line has no newline before it, hence two tests. Messages without
    // one get it put in front, where it is sure to be part of the header.
    if (message.rfind("From:", 0) != 0 && message.find("\nFrom:") == std::string::npos)
      message = "From: nobody@example.org\n" + message;
    WriteFileBytes(path, message);
    ::chmod(path.c_str(), 0644);
  }
  MailStore store;
  store.LoadFolders();
  store.EnsureStandardFolders();
  FetchResult fetched = FetchMail(store, false);
  // Every fixture must arrive; a lower count would show up later as a puzzling missing subject.
  ASSERT_EQ(fetched.retrieved, static_cast<int>(fixtures.size())) << fetched.text;
  store.SelectFolder(store.FindFolder("Incoming Mail"));
  store.SetSortMode(ItemSortMode::Unsorted);
  store.ScanFolder();
  std::map<std::string, int> bySubject;
  for (std::size_t i = 0; i < store.items.Count(); ++i) bySubject[store.items[i].subject] = static_cast<int>(i);
  std::vector<int> yparts;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto it = bySubject.find(f.subject);
    ASSERT_NE(it, bySubject.end()) << "no item with subject [" << f.subject << "]";
    EXPECT_EQ(store.items[static_cast<std::size_t>(it->second)].from, f.author);
    store.SelectItem(it->second);
    store.LoadItemText();
    std::vector<std::string> shown(store.itemText.textLines.begin(), store.itemText.textLines.end());
    ExpectLinesInOrder(shown, f.lines, f.name);
    if (f.name.rfind("ypart", 0) == 0) yparts.push_back(it->second);
    if (f.files.empty() || f.name.rfind("ypart", 0) == 0) continue;
    TempDir out;
    ListSource source;
    source.count = 1;
    int index = it->second;
    // The index is ignored since there is one item. The captured variables outlive the function,
    // as ExtractItems is done before the loop body ends.
    source.load = [&](int) {
      store.SelectItem(index);
      store.LoadItemText();
      return &store.itemText;
    };
    ExtractResult r = ExtractItems(out.path(), source, nullptr);
    ASSERT_TRUE(r.done) << r.message;
    for (const auto& [name, original] : f.files) EXPECT_EQ(ReadFileBytes(out / name), ReadFileBytes(original)) << name;
  }
  TempDir out;
  ListSource source;
  std::reverse(yparts.begin(), yparts.end());
  source.count = static_cast<int>(yparts.size());
  // Turns the extractor's index 0, 1, ... into a list position, last yEnc part first because
  // yparts was reversed.
  source.load = [&](int i) {
    store.SelectItem(yparts[static_cast<std::size_t>(i)]);
    store.LoadItemText();
    return &store.itemText;
  };
  ExtractResult r = ExtractItems(out.path(), source, nullptr);
  ASSERT_TRUE(r.done) << r.message;
  EXPECT_EQ(ReadFileBytes(out / "ypic.bin"), ReadFileBytes(fx / "ypic.bin"));
}

TEST_F(MimeServers, WhatIsSentReadsBackAsTyped) {
  const std::string spool = RequireEnv("KESTREL_SMTP_SPOOL") + "/";
  Settings.smtpHost = RequireEnv("KESTREL_SMTP_HOST") + ":" + RequireEnv("KESTREL_SMTP_PORT");
  // The literal is split after \x9f because a hex escape takes in all hex digits that follow, and
  // "e" is one. The tag lets the posted article be found among others in the group.
  const std::string subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe6\x97\xa5\xe6\x9c\xac " + tag;
  // Each line tries something: "=" and a trailing space, which quoted-printable must escape; text
  // wholly beyond ASCII; a leading dot, which SMTP and NNTP double; and a line longer than the 76
  // characters quoted-printable allows, which needs soft breaks.
  const std::vector<std::string> body = {"Liebe J\xc3\xb6rg,", "na\xc3\xafve caf\xc3\xa9 = 5 \xe2\x82\xac ",
                                         "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf", ".dot",
                                         std::string(120, 'x') + "\xc3\xa4"};
  std::string text;
  for (const std::string& l : body) text += l + "\n";
  WriteFileBytes(dir / "body.txt", text);
  std::string attachment = RandomBytes(5000, 21);
  WriteFileBytes(dir / "d\xc3\xa4ta.bin", attachment);
  MailStore store;
  store.LoadFolders();
  store.EnsureStandardFolders();

  // The first pass sends the text alone, the second adds the attachment as a MIME part.
  for (int mimeAttach : {0, 1}) {
    SCOPED_TRACE(mimeAttach);
    // With the spool emptied before each send, the .eml files found afterwards belong to that
    // send.
    for (auto& n : Files(spool)) ::unlink((spool + n).c_str());
    Settings.mimeAttach = static_cast<std::uint8_t>(mimeAttach);
    OutgoingMail mail;
    mail.to = "J\xc3\xb6rg M\xc3\xbcller <joerg@example.net>";
    mail.cc = "plain@example.net";
    mail.subject = subject;
    mail.bodyPath = dir / "body.txt";
    if (mimeAttach) mail.attachmentPath = dir / "d\xc3\xa4ta.bin";
    ASSERT_TRUE(SendMail(mail, store));
    std::vector<std::string> eml;
    for (const std::string& n : Files(spool))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".eml") eml.push_back(n);
    ASSERT_EQ(eml.size(), 1u);
    std::string sent = ReadFileBytes(spool + eml[0]);
    // The loop variable has to be unsigned: where char is signed, bytes from 0x80 up would be
    // negative and pass the test.
    for (unsigned char c : sent) ASSERT_LT(c, 0x80) << "quoted-printable and encoded words only";
    TempDir parsed;
    auto seen = PythonReads(spool + eml[0], parsed.path());
    EXPECT_EQ(seen["subject"], std::vector<std::string>{subject});
    EXPECT_EQ(seen["fromtext"], std::vector<std::string>{Settings.user + "@kestrel.test (" + Settings.fullname + ")"});
    EXPECT_EQ(seen["to"], std::vector<std::string>{"J\xc3\xb6rg M\xc3\xbcller"});
    EXPECT_EQ(seen["body"], body);
    if (mimeAttach) {
      EXPECT_EQ(seen["file"], std::vector<std::string>{"d\xc3\xa4ta.bin"});
      EXPECT_EQ(ReadFileBytes(parsed / "d\xc3\xa4ta.bin"), attachment);
    }
    ASSERT_FALSE(::access((store.Directory() + "mime.bdy").c_str(), F_OK) == 0) << "temporary body left";
  }

  // A uuencoded attachment after text beyond ASCII: the server is greeted
  // with HELO and so offers no 8BITMIME; the text goes quoted-printable in
  // a part of its own, the uuencoded lines as they are in a second one.
  {
    for (auto& n : Files(spool)) ::unlink((spool + n).c_str());
    Settings.mimeAttach = 0;
    std::vector<std::string> fromBody = body;
    // Mailbox software may take a line starting with "From " for the beginning of a new message
    // and alter it.
    fromBody.push_back("From the start of a line");
    std::string fromText;
    for (const std::string& l : fromBody) fromText += l + "\n";
    WriteFileBytes(dir / "from.txt", fromText);
    OutgoingMail mail;
    mail.to = "uu@example.net";
    mail.subject = subject;
    mail.bodyPath = dir / "from.txt";
    mail.attachmentPath = dir / "d\xc3\xa4ta.bin";
    ASSERT_TRUE(SendMail(mail, store));
    std::vector<std::string> eml;
    for (const std::string& n : Files(spool))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".eml") eml.push_back(n);
    ASSERT_EQ(eml.size(), 1u);
    std::string sent = ReadFileBytes(spool + eml[0]);
    for (unsigned char c : sent) ASSERT_LT(c, 0x80) << "no 8bit without 8BITMIME";
    // 0x46 is "F", so "=46rom" decodes to "From" while the line no longer begins with the risky
    // word.
    EXPECT_NE(sent.find("\r\n=46rom the start of a line\r\n"), std::string::npos);
    TempDir parsed;
    auto seen = PythonReads(spool + eml[0], parsed.path());
    EXPECT_EQ(seen["body"], fromBody);
    ASSERT_EQ(seen["file"], std::vector<std::string>{"unnamed-1"});
    const std::string decodedPath = parsed / "decoded.bin";
    // The part comes out of the parser still uuencoded, so it is decoded here. -o overrides the
    // name given in the begin line.
    ASSERT_EQ(std::system(("uudecode -o '" + decodedPath + "' '" + (parsed / "unnamed-1") + "'").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(decodedPath), attachment);

    // Too long to go with the text: the text message closes its multipart,
    // the parts are plain uuencoded text (quoted-printable text when the
    // begin line names the file beyond ASCII).
    for (const std::string name : {"big.bin", "b\xc3\xafg.bin"}) {
      SCOPED_TRACE(name);
      for (auto& n : Files(spool)) ::unlink((spool + n).c_str());
      // Uuencoding puts 45 bytes on a line of 62 characters with its newline, so 70000 bytes
      // become 1556 lines, about 96 kB. The send must then give the text message and at least two
      // parts.
      WriteFileBytes(dir / name, RandomBytes(70000, 22));
      // Subject, body and recipient stay as set above; only the attachment changes.
      mail.attachmentPath = dir / name;
      ASSERT_TRUE(SendMail(mail, store));
      eml.clear();
      for (const std::string& n : Files(spool))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".eml") eml.push_back(n);
      ASSERT_GE(eml.size(), 3u);
      // The names start with a number and are compared by it, since as text "10.eml" would come
      // before "9.eml". The checks below need the text message at index 0 and the parts after it.
      std::sort(eml.begin(), eml.end(),
                [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
      TempDir parsedText;
      seen = PythonReads(spool + eml[0], parsedText.path());
      EXPECT_EQ(seen["body"], fromBody);
      EXPECT_TRUE(seen["file"].empty());
      // A plain ASCII name leaves nothing to encode, so those parts must carry no MIME header at
      // all; the other name must bring in both headers.
      const bool quoted = name != "big.bin";
      for (std::size_t i = 1; i < eml.size(); ++i) {
        std::string part = ReadFileBytes(spool + eml[i]);
        EXPECT_EQ(part.find("Content-Transfer-Encoding: quoted-printable\r\n") != std::string::npos, quoted) << i;
        EXPECT_EQ(part.find("MIME-Version") != std::string::npos, quoted) << i;
        for (unsigned char c : part) ASSERT_LT(c, 0x80);
      }
    }
    EXPECT_FALSE(::access((store.Directory() + "mime.bdy").c_str(), F_OK) == 0) << "temporary body left";
  }

  // News: INN takes the article; read back raw, Python sees what was typed,
  // and Kestrel's own list and viewer show it.
  LineConnection connection;
  NntpSession session(connection);
  std::string failure;
  ASSERT_TRUE(session.Connect(failure)) << failure;
  PostHeader h;
  h.newsgroups = "test.post";
  h.subject = subject;
  // PostArticle returns an error text, and an empty one means the article was posted.
  ASSERT_EQ(PostArticle(h, dir / "body.txt", "", session), "");
  if (!session.allGroups.Find("test.post")) session.allGroups.Insert(new NewsGroup{"test.post"});
  session.SetSubscribed("test.post", true);
  session.SelectGroup(session.FindSubscribed("test.post"));
  session.currentGroup->readState.reset();
  session.SelectGroup(session.FindSubscribed("test.post"));
  session.ScanGroup();
  int index = -1;
  // `index` stays -1 if the subject is not in the list, which the next check catches.
  for (std::size_t i = 0; i < session.summaries.Count(); ++i)
    if (session.summaries.At(i).Subject() == subject) index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  EXPECT_EQ(session.summaries.At(static_cast<std::size_t>(index)).author, Settings.fullname);
  session.SelectSummary(index);
  ASSERT_TRUE(session.LoadArticle({false, false, false, 80}));
  std::vector<std::string> shown(session.articleText.textLines.begin(), session.articleText.textLines.end());
  ExpectLinesInOrder(shown, {"Subject: " + subject, body[0], body[1], body[2], body[3], body[4]}, "posted");
  std::string raw;
  // The article is asked for again over the session's own connection, past Kestrel's decoding. 220
  // announces that its header and body follow.
  ASSERT_EQ(Command(connection, "ARTICLE " + std::to_string(session.currentSummary->number)).substr(0, 3), "220");
  for (;;) {
    std::string line;
    bool complete = false;
    ASSERT_TRUE(connection.ReadLine(line, 100000, complete));
    // The lone dot is tested before the doubled one is undone. A body line "." arrives as ".." and
    // so becomes "." again without ending the loop.
    if (line == ".") break;
    if (line.rfind("..", 0) == 0) line.erase(0, 1);
    raw += line + "\n";
  }
  // Unlike the mail above, the article is posted as 8bit. The search ends in a bare LF because
  // `raw` was put together with "\n".
  EXPECT_NE(raw.find("Content-Transfer-Encoding: 8bit\n"), std::string::npos);
  WriteFileBytes(dir / "article.txt", raw);
  TempDir parsed;
  auto seen = PythonReads(dir / "article.txt", parsed.path());
  EXPECT_EQ(seen["subject"], std::vector<std::string>{subject});
  EXPECT_EQ(seen["fromtext"], std::vector<std::string>{Settings.user + "@kestrel.test (" + Settings.fullname + ")"});
  EXPECT_EQ(seen["body"], body);
  session.Quit();
}
