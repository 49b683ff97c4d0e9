// The address book (vCard reading and writing, the book file, completion,
// the fill from sent mail) and the Cc of a reply to all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/choosefile.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/addressbook.h"
#include "mail/recipients.h"
#include "support/testsupport.h"

namespace {

std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "[" + s + "]";
  return out;
}

std::string Shown(const std::vector<const AddressEntry*>& v) {
  std::string out;
  for (const AddressEntry* e : v) out += "[" + AddressFieldText(*e) + "]";
  return out;
}

}  // namespace

TEST(ReplyAll, ElementsKeepQuotedCommasAndDropGroupNames) {
  EXPECT_EQ(Joined(AddressElements(" \"Doe, J\" <j@x.org>, a@b (A, B),, friends: c@d, e@f; g@h ")),
            "[\"Doe, J\" <j@x.org>][a@b (A, B)][c@d][e@f][g@h]");
  EXPECT_EQ(Joined(AddressElements("")), "");
  EXPECT_EQ(Joined(AddressElements("x@y, \"open")), "[x@y][\"open]");
}

TEST(ReplyAll, CcHoldsTheOthersOnceWithoutOwnOrReplyAddress) {
  struct Case {
    const char* to;
    const char* cc;
    const char* replyTo;
    const char* cc_expected;
  } cases[] = {
      // The user's own address goes, in any case; names are kept.
      {"Me <ME@Kestrel.Test>, Ann <ann@x.org>", "bob@y.org", "Author <au@z.org>", "Ann <ann@x.org>, bob@y.org"},
      // The author (the reply's To) is not repeated in Cc.
      {"AU@z.org, ann@x.org", "", "Author <au@z.org>", "ann@x.org"},
      // Duplicates across To and Cc, letter case aside: the first stays.
      {"Ann <ann@x.org>", "ANN@X.ORG, bob@y.org, Bob B <Bob@y.org>", "au@z.org", "Ann <ann@x.org>, bob@y.org"},
      // Nothing else: an empty Cc.
      {"me@kestrel.test", "", "au@z.org", ""},
      // A group's members are recipients; the group name is not.
      {"team: ann@x.org, me@kestrel.test;", "", "au@z.org", "ann@x.org"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyAllCc(c.to, c.cc, c.replyTo, "me@kestrel.test"), c.cc_expected) << c.to << " | " << c.cc;
}

TEST(VCard, RoundTripKeepsNamesAddressesAndFoldsLongLines) {
  const std::vector<AddressEntry> entries = {
      {"Doe, John; Jr\\", "john@example.org"},
      {"Zoë Ünal", "zoe@example.net"},
      {"", "bare@example.com"},
      {std::string(40, 'x') + "é" + std::string(60, 'y'), "long@example.com"},
  };
  const std::string text = WriteVCards(entries);
  EXPECT_NE(text.find("FN:Doe\\, John\\; Jr\\\\\r\n"), std::string::npos);
  EXPECT_NE(text.find("VERSION:4.0\r\n"), std::string::npos);
  for (std::string line : SplitLines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 75u) << line;
  }
  VCardContents back = ReadVCards(text);
  EXPECT_TRUE(back.problems.empty());
  ASSERT_EQ(back.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].address, entries[i].address);
    EXPECT_EQ(back.entries[i].name, entries[i].name.empty() ? entries[i].address : entries[i].name);
  }
}

TEST(VCard, OlderVersionsFoldsAndQuotedPrintableAreRead) {
  const std::string text =
      "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\nochen\n"
      "EMAIL;INTERNET;PREF:jm@example.de\nEND:VCARD\n"
      "begin:vcard\r\nversion:3.0\r\nitem1.EMAIL;TYPE=\"work,pref\":a@ex\r\n ample.org\r\n"
      "EMAIL:mailto:b@example.org\r\nFN:Two\r\n  Mails\r\nend:vcard\r\n";
  VCardContents got = ReadVCards(text);
  EXPECT_TRUE(got.problems.empty()) << got.problems[0].reason;
  ASSERT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(got.entries[0].name, "Jochen Müller");
  EXPECT_EQ(got.entries[0].address, "jm@example.de");
  EXPECT_EQ(got.entries[1].name, "Two Mails");
  EXPECT_EQ(got.entries[1].address, "a@example.org");
  EXPECT_EQ(got.entries[2].address, "b@example.org");
}

TEST(VCard, BadCardsAreNamedAndTheGoodOnesKept) {
  struct Case {
    std::string card;
    const char* reason;  // a part of the reason given
  } cases[] = {
      {"BEGIN:VCARD\nFN:No Mail\nEND:VCARD\n", "no e-mail address"},
      {"BEGIN:VCARD\nFN:X\nEMAIL:not an address\nEND:VCARD\n", "is no mail address"},
      {"BEGIN:VCARD\nFN:X\nEMAIL:a@b\r\nEMAIL:" + std::string(300, 'a') + "@b\nEND:VCARD\n", "is no mail address"},
      {"BEGIN:VCARD\nFN:\xff\xfe\nEMAIL:a@b\nEND:VCARD\n", "not UTF-8"},
      {"BEGIN:VCARD\nFN;CHARSET=ISO-8859-1:M\xfcller\nEMAIL:a@b\nEND:VCARD\n", "character set ISO-8859-1"},
      {"BEGIN:VCARD\nFN;ENCODING=BASE64:TQ==\nEMAIL:a@b\nEND:VCARD\n", "encoding BASE64"},
      {"BEGIN:VCARD\nFN X\nEMAIL:a@b\nEND:VCARD\n", "no property"},
      {"BEGIN:VCARD\nFN:Outer\nBEGIN:VCARD\nFN:Inner\nEMAIL:in@b\nEND:VCARD\n", "inside another card"},
      {"garbage line\n", "outside a card"},
      {"BEGIN:VCARD\nFN:Open\nEMAIL:open@b\n", "does not end"},
  };
  const std::string good = "BEGIN:VCARD\nFN:Good\nEMAIL:good@example.org\nEND:VCARD\n";
  for (const Case& c : cases) {
    VCardContents got = ReadVCards(good + c.card);
    ASSERT_FALSE(got.problems.empty()) << c.card;
    EXPECT_NE(got.problems[0].reason.find(c.reason), std::string::npos) << got.problems[0].reason;
    EXPECT_GE(got.problems[0].line, 5) << c.card;
    ASSERT_FALSE(got.entries.empty()) << c.card;
    EXPECT_EQ(got.entries[0].address, "good@example.org");
    // The bad text is kept as it was, for a book written back.
    EXPECT_FALSE(got.unreadable.empty()) << c.card;
  }
  // Nothing at all, or nonsense bytes, reads without a crash.
  EXPECT_TRUE(ReadVCards("").entries.empty());
  EXPECT_FALSE(ReadVCards(std::string("\0\r\n:;\\=\n \n", 10)).problems.empty());
}

TEST(AddressBookFile, OneEntryPerAddressSavedOwnerOnlyWithUnreadableCardsKept) {
  TempDir dir;
  const std::string path = dir / "ADDRESS.VCF";
  const std::string bad = "BEGIN:VCARD\r\nFN:Broken\r\nEND:VCARD\r\n";
  WriteFileBytes(path, WriteVCards({{"Ann", "ann@x.org"}}) + bad);
  ::chmod(path.c_str(), 0644);
  AddressBook book;
  std::string error;
  ASSERT_TRUE(book.Load(path, error)) << error;
  EXPECT_EQ(book.Size(), 1u);
  EXPECT_FALSE(book.Add("Someone", "ANN@X.ORG") && book.Size() != 1u);
  EXPECT_EQ(book.Size(), 1u);
  EXPECT_EQ(book.Sorted()[0].name, "Someone");  // the newer name
  EXPECT_FALSE(book.Add("", "ann@x.org"));       // an empty name keeps the old one
  EXPECT_FALSE(book.Add("No", "no address"));
  EXPECT_EQ(book.AddField("Bob <bob@y.org>, \"Doe, J\" <j@z.org>, bad@@, carl@w.org"), 3);
  ASSERT_TRUE(book.Save(error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string written = ReadFileBytes(path);
  EXPECT_NE(written.find(bad), std::string::npos);
  AddressBook again;
  ASSERT_TRUE(again.Load(path, error));
  EXPECT_EQ(again.Size(), 4u);
  EXPECT_EQ(Shown(again.Complete("d")), "[\"Doe, J\" <j@z.org>]");
  // A book file that is there but cannot be read is never written over.
  ::chmod(path.c_str(), 0);
  if (::geteuid() != 0) {
    AddressBook locked;
    EXPECT_FALSE(locked.Load(path, error));
    locked.Add("New", "new@x.org");
    EXPECT_FALSE(locked.Save(error));
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFileBytes(path), written);
  }
}

TEST(AddressBookFile, CompletesNameWordsAndAddressPrefixesInOrder) {
  AddressBook book;
  book.Add("Anna Berg", "ab@x.org");
  book.Add("Bert Anders", "bert@y.org");
  book.Add("", "anon@z.org");
  book.Add("Carla O'Neill-Smith", "cs@w.org");
  EXPECT_EQ(Shown(book.Complete("an")), "[Anna Berg <ab@x.org>][anon@z.org][Bert Anders <bert@y.org>]");
  EXPECT_EQ(Shown(book.Complete("BE")), "[Anna Berg <ab@x.org>][Bert Anders <bert@y.org>]");
  EXPECT_EQ(Shown(book.Complete("smi")), "[Carla O'Neill-Smith <cs@w.org>]");
  EXPECT_EQ(Shown(book.Complete("cs@")), "[Carla O'Neill-Smith <cs@w.org>]");
  EXPECT_EQ(Shown(book.Complete("x.org")), "");  // not a word start
  EXPECT_EQ(Shown(book.Complete("")), "");
  EXPECT_EQ(book.Complete("a", 2).size(), 2u);
  // The index follows changes.
  book.Add("Andy", "andy@v.org");
  EXPECT_EQ(Shown(book.Complete("and")), "[Andy <andy@v.org>][Bert Anders <bert@y.org>]");
}

TEST(AddressBookFile, SentRecipientsFillTheBookOnlyWithTheSetting) {
  TempDir dir;
  const std::string oldDir = MailDir;
  MailDir = dir.path();
  Settings.addressBook = 0;
  RememberRecipients("Ann <ann@x.org>", "bob@y.org");
  EXPECT_FALSE(FileExists(dir / "ADDRESS.VCF"));
  Settings.addressBook = 1;
  RememberRecipients("Ann <ann@x.org>", "bob@y.org, ANN@x.org");
  VCardContents got;
  std::string error;
  ASSERT_TRUE(ReadVCardFile(dir / "ADDRESS.VCF", got, error)) << error;
  ASSERT_EQ(got.entries.size(), 2u);
  EXPECT_EQ(got.entries[0].name, "Ann");
  EXPECT_EQ(got.entries[1].address, "bob@y.org");
  Settings.addressBook = 0;
  MailDir = oldDir;
}

TEST(AddressBookFile, TypedElementStartsAfterTheLastListComma) {
  struct Case {
    const char* before;
    const char* typed;
  } cases[] = {
      {"", ""},
      {"an", "an"},
      {"a@b,  Jo", "Jo"},
      {"\"Doe, J\" <j@x>, \"Sm", "\"Sm"},
      {"x@y (Doe, J), <a,", "<a,"},  // the comma in the angle bracket does not count
      {"x@y (a (b, c) d), ro", "ro"},
  };
  for (const Case& c : cases) {
    std::string_view before = c.before;
    EXPECT_EQ(before.substr(TypedElementStart(before)), c.typed) << c.before;
  }
}

namespace {
struct FixedChooser : FileChooser {
  std::string path;
  bool Choose(const FileChoiceRequest&, std::string& chosen) override {
    chosen = path;
    return true;
  }
};
}  // namespace

TEST(AddressBookFile, ImportNamesBadCardsAndKeepsTheBookExportWritesIt) {
  TempDir dir;
  const std::string oldDir = MailDir;
  MailDir = dir.path();
  WriteFileBytes(dir / "ADDRESS.VCF", WriteVCards({{"Old Friend", "old@x.org"}}));
  FixedChooser chooser;
  FileChooser* oldChooser = SetFileChooser(&chooser);
  ScriptedPrompter prompter;
  Prompter* oldPrompter = SetPrompter(&prompter);

  chooser.path = dir / "in.vcf";
  WriteFileBytes(chooser.path,
                 "BEGIN:VCARD\nFN:A\nEMAIL:a@x.org\nEND:VCARD\n"
                 "BEGIN:VCARD\nFN:Bad\nEMAIL:<script>\nEND:VCARD\n"
                 "BEGIN:VCARD\nFN:B\nEMAIL:b@x.org\nEND:VCARD\n");
  const std::string shown = ImportAddresses();
  EXPECT_NE(shown.find("Imported 2 of 2 addresses"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 entries were not read:\nline 7: \"<script>\" is no mail address"), std::string::npos) << shown;
  ASSERT_EQ(prompter.asked.size(), 1u);
  VCardContents book;
  std::string error;
  ASSERT_TRUE(ReadVCardFile(dir / "ADDRESS.VCF", book, error));
  EXPECT_EQ(book.entries.size(), 3u);

  chooser.path = dir / "missing.vcf";
  EXPECT_NE(ImportAddresses().find("Unable to open"), std::string::npos);

  chooser.path = dir / "out.vcf";
  EXPECT_NE(ExportAddresses().find("Exported 3 addresses"), std::string::npos);
  VCardContents out;
  ASSERT_TRUE(ReadVCardFile(chooser.path, out, error));
  ASSERT_EQ(out.entries.size(), 3u);
  EXPECT_EQ(out.entries[2].address, "old@x.org");

  SetFileChooser(oldChooser);
  SetPrompter(oldPrompter);
  MailDir = oldDir;
}
