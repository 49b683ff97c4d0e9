// The mail filter rules: reading the rules file, what the rules make of a
// message's header, and carrying the actions out on a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/textfile.h"
#include "mail/filters.h"
#include "mail/mailstore.h"
#include "support/testsupport.h"

namespace {

MailHeader Header(std::initializer_list<std::pair<const char*, const char*>> fields) {
  MailHeader h;
  for (const auto& [name, value] : fields) h.Add(name, value);
  return h;
}

std::string Outcome(const FilterAction& a) {
  std::string s = a.kind == FilterAction::Kind::kMove     ? "move " + a.folder
                  : a.kind == FilterAction::Kind::kDelete ? "delete"
                                                          : "none";
  if (a.read) s += "+read";
  return s;
}

}  // namespace

// Each bad line is named by its number with what is wrong; the good lines
// around it still count.
TEST(MailFilters, MalformedLinesAreNamedAndPassedOver) {
  const std::string text =
      "# comment\n"
      "\n"
      "Subject contains hello -> read\n"           // 3 good
      "Subject contains\n"                         // 4
      "Subject resembles x -> read\n"              // 5
      "Subject contains x read\n"                  // 6
      "Subject contains x -> mvoe Lists\n"         // 7
      "Subject contains x -> move\n"               // 8
      "Subject matches /a(b/ -> delete\n"          // 9
      "Subject matches /abc -> delete\n"           // 10
      "Subject matches /abc/x -> delete\n"         // 11
      "Subject contains /abc/ -> delete\n"         // 12
      "Subj:ect contains x -> read\n"              // 13
      "Subject contains \"open -> read\n"          // 14
      "Subject contains x -> delete now\n"         // 15
      "From matches /^boss@/i -> move \"Work Mail\"\n"  // 16 good
      "List-Id is \"<k.lists>\" -> move Lists of mine\r\n";  // 17 good
  std::vector<MailFilters::Problem> problems;
  MailFilters f = MailFilters::Parse(text, problems);
  EXPECT_EQ(f.Count(), 3u);
  std::vector<int> lines;
  for (const auto& p : problems) lines.push_back(p.line);
  EXPECT_EQ(lines, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  ASSERT_EQ(problems.size(), 12u);
  EXPECT_EQ(problems[0].text, "the pattern is missing");
  EXPECT_EQ(FilterProblemText(problems[3]),
            "FILTERS.TXT line 7: unknown action \"mvoe\" (move, read or delete); the rule is ignored.");
  EXPECT_NE(problems[5].text.find("the regular expression is not valid ("), std::string::npos) << problems[5].text;
  EXPECT_EQ(f.Apply(Header({{"List-Id", "<K.Lists>"}})).folder, "Lists of mine");
  EXPECT_EQ(Outcome(f.Apply(Header({{"From", "Boss@corp"}}))), "move Work Mail");
}

// Rules in order: the first move or delete decides, every read rule marks;
// contains/is ignore case (UTF-8 letters too), a regex only with /i or
// when bare; a header that occurs twice matches on either line; encoded
// words are matched decoded.
TEST(MailFilters, RulesDecideInOrder) {
  std::vector<MailFilters::Problem> problems;
  const MailFilters f = MailFilters::Parse(
      "Subject contains ÉTÉ -> move Summer\n"
      "Subject matches /^\\[ann\\]/ -> read\n"
      "Subject matches ^\\[list\\] -> move Lists\n"
      "From is spam@x -> delete\n"
      "Subject contains deal -> move Deals\n"
      "Received contains relay.bad -> delete\n"
      "X-Flag contains yes -> read\n",
      problems);
  ASSERT_TRUE(problems.empty()) << problems[0].text;
  struct Case {
    MailHeader header;
    const char* expected;
  };
  const Case cases[] = {
      {Header({{"Subject", "nothing here"}}), "none"},
      {Header({{"Subject", "Notes de l'été"}}), "move Summer"},
      {Header({{"Subject", "=?UTF-8?Q?Vacances_d'=C3=A9t=C3=A9?="}}), "move Summer"},
      {Header({{"subject", "[ann] release"}}), "none+read"},
      {Header({{"Subject", "[ANN] release"}}), "none"},                  // /re/ keeps case
      {Header({{"Subject", "[LIST] weekly deal"}}), "move Lists"},       // bare ignores case; first wins
      {Header({{"From", "SPAM@X"}, {"Subject", "deal"}}), "delete"},
      {Header({{"From", "spam@x.org"}, {"Subject", "deal"}}), "move Deals"},  // is: the whole value
      {Header({{"Received", "from a"}, {"Received", "from relay.bad"}}), "delete"},
      {Header({{"X-Flag", "yes"}, {"Subject", "[ann] x deal"}}), "move Deals+read"},
      {Header({{"Subject", "ÉTÉ"}, {"From", "spam@x"}}), "move Summer"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(f.Apply(c.header)), c.expected) << c.header.fields[0].second;
}

// A pattern that backtracks without end on a hostile header is stopped by
// the match limit and counts as no match.
TEST(MailFilters, RunawayRegexIsNoMatch) {
  std::vector<MailFilters::Problem> problems;
  const MailFilters f = MailFilters::Parse("Subject matches /^(a+)+$/ -> delete\n", problems);
  ASSERT_EQ(f.Count(), 1u);
  EXPECT_EQ(Outcome(f.Apply(Header({{"Subject", std::string(40, 'a').append("!").c_str()}}))), "none");
  EXPECT_EQ(Outcome(f.Apply(Header({{"Subject", "aaaa"}}))), "delete");
}

TEST(MailFilters, HeaderIsReadUnfoldedUpToTheBody) {
  TempDir dir;
  WriteFileBytes(dir / "m", "From: a@b\r\nSubject: one\r\n two\r\n\tthree\r\nX-Empty:\r\n no colon here\r\n"
                            "\r\nSubject: in the body\r\n");
  TextReader r;
  ASSERT_TRUE(r.Open(dir / "m"));
  MailHeader h;
  ASSERT_TRUE(MailHeader::Read(r, h));
  ASSERT_EQ(h.fields.size(), 3u);
  EXPECT_EQ(h.fields[1], (std::pair<std::string, std::string>{"subject", "one two three"}));
  EXPECT_EQ(h.fields[2].first, "x-empty");
}

TEST(MailFilters, LoadWithoutFileHasNoRulesAndNoProblem) {
  TempDir dir;
  std::vector<MailFilters::Problem> problems;
  EXPECT_TRUE(MailFilters::Load(dir.path(), problems).Empty());
  EXPECT_TRUE(problems.empty());
  ::mkdir((dir / "FILTERS.TXT").c_str(), 0700);  // not a plain file
  EXPECT_TRUE(MailFilters::Load(dir.path(), problems).Empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 0);
}

// The actions on stored messages: read, move (read too: the copy carries
// the mark) and delete, each message found by where it starts; a missing
// target folder is named once and leaves its messages where they are.
TEST(MailFilters, CarriedOutOnTheFolder) {
  TempDir dir;
  MailStore store(dir.path());
  store.LoadFolders();
  store.EnsureStandardFolders();
  ASSERT_TRUE(store.CreateFolder("Lists"));
  const int incoming = store.FindFolder(kIncomingMailTitle);
  const std::string path = store.folders[static_cast<std::size_t>(incoming)].path;
  std::vector<std::int64_t> starts;
  for (int i = 0; i < 5; ++i) {
    struct stat st {};
    starts.push_back(::stat(path.c_str(), &st) == 0 ? st.st_size : 0);
    WriteFileBytes(dir / "m", "From: s" + std::to_string(i) + "@h\r\nSubject: m" + std::to_string(i) +
                                  "\r\n\r\nbody\r\n");
    TextReader r;
    ASSERT_TRUE(r.Open(dir / "m"));
    ASSERT_TRUE(AppendMessageToFile(path, "s", "Mon, 1 Jan 2024 10:00:00 GMT", r));
  }
  auto act = [](FilterAction::Kind kind, const char* folder, bool read, int line) {
    FilterAction a;
    a.kind = kind;
    a.folder = folder;
    a.read = read;
    a.line = line;
    return a;
  };
  using K = FilterAction::Kind;
  const std::vector<FilteredMessage> done = {
      {starts[0], act(K::kNone, "", true, 1)},         {starts[1], act(K::kMove, "Lists", true, 2)},
      {starts[2], act(K::kDelete, "", false, 3)},      {starts[3], act(K::kMove, "Nowhere", false, 4)},
      {starts[4], act(K::kMove, "Nowhere", false, 4)},
  };
  const std::vector<std::string> notes = CarryOutFilters(store, kIncomingMailTitle, done);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "FILTERS.TXT line 4: there is no folder \"Nowhere\"; the mail stays in Incoming Mail.");
  store.SetSortMode(ItemSortMode::Unsorted);
  store.SelectFolder(store.FindFolder(kIncomingMailTitle));
  store.ScanFolder();
  std::string left;
  for (std::size_t i = 0; i < store.items.Count(); ++i)
    left += std::string(store.items[i].subject) + store.items[i].status + " ";
  EXPECT_EQ(left, "m0R m3N m4N ");
  store.SelectFolder(store.FindFolder("Lists"));
  store.ScanFolder();
  ASSERT_EQ(store.items.Count(), 1u);
  EXPECT_EQ(std::string(store.items[0].subject), "m1");
  EXPECT_EQ(store.items[0].status, 'R');
}
