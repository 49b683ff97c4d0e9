// The search of mail folders: each live message's header and body as the
// viewer shows them (quoted-printable and base64 text decoded, encoded
// words decoded), letter case ignored; not the separator line, not a
// deleted message, not the bytes of an attachment; every folder in the
// folder list's order, bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mailsearch.h"
#include "mail/mailstore.h"
#include "support/testsupport.h"

namespace {

std::string Message(const std::string& subject, const std::string& body, const std::string& extraHeader = "",
                    const std::string& status = "N", const std::string& separatorFrom = "aw@h") {
  return "From " + separatorFrom + " Mon Jan  1 10:00:00 2024\r\nFrom: A. Writer <aw@h>\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Jan 2024 10:00:00 GMT\r\n" + extraHeader + "X-status: " + status + "\r\n\r\n" + body;
}

const std::string kMime = "MIME-Version: 1.0\r\n";

struct Folders {
  TempDir dir;
  MailStore store{dir.path()};
  std::vector<std::string> messages;

  Folders() {
    messages = {
        Message("plain one", "A kestrel hovers.\r\n"),                                               // 0
        Message("Quoted", "caf=C3=A9 au lait, soft=\r\nbreak\r\n",
                kMime + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
        Message("Based", "S3Jpc3RhbGwgTsOkY2h0ZQ==\r\n",  // "Kristall Nächte"
                kMime + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"),
        Message("=?UTF-8?B?w5xiZXIgYWxsZXM=?=", "nothing\r\n", kMime),                          // "Über alles"
        Message("gone", "A kestrel, deleted.\r\n", "", "D"),                                       // 4
        Message("Attached",
                "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n--b\r\nContent-Type: application/octet-stream; "
                "name=x.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nc2VjcmV0d29yZA==\r\n--b--\r\n",  // "secretword"
                kMime + "Content-Type: multipart/mixed; boundary=b\r\n"),
        Message("latin", "Gr\xfc\xdf Gott\r\n", kMime + "Content-Type: text/plain; charset=iso-8859-1\r\n"),
        Message("last", "no line end at the end", "", "N", "separatorword@h"),
    };
    std::string a = "/title Alpha\r\n";
    for (std::size_t i = 0; i < messages.size(); ++i) a += messages[i] + (i + 1 < messages.size() ? "\r\n" : "");
    WriteFileBytes(dir / "MAIL0001.MFL", a);
    WriteFileBytes(dir / "MAIL0002.MFL", "/title Beta\r\n" + Message("kestrel in Beta", "b\r\n"));
    store.LoadFolders();
  }

  std::vector<std::string> Found(const std::string& line, std::size_t limit = kMailSearchLimit) {
    std::vector<std::string> v;
    for (const MailHit& h : SearchMailFolders(store, line, limit).hits) v.push_back(h.folder + "|" + h.subject);
    return v;
  }
};

TEST(MailSearch, TextAsTheViewerShowsIt) {
  Folders f;
  using V = std::vector<std::string>;
  EXPECT_EQ(f.Found("KESTREL"), (V{"Alpha|plain one", "Beta|kestrel in Beta"}));  // not the deleted one
  EXPECT_EQ(f.Found("CAF\xc3\x89 softbreak"), (V{"Alpha|Quoted"}));
  EXPECT_EQ(f.Found("n\xc3\x84" "chte"), (V{"Alpha|Based"}));
  EXPECT_EQ(f.Found("\xc3\xbc" "ber"), (V{"Alpha|\xc3\x9c" "ber alles"}));
  EXPECT_EQ(f.Found("gr\xc3\xbc\xc3\x9f"), (V{"Alpha|latin"}));
  EXPECT_EQ(f.Found("writer hovers"), (V{"Alpha|plain one"}));  // a header word and a body word
  EXPECT_EQ(f.Found("end at the end"), (V{"Alpha|last"}));
  EXPECT_TRUE(f.Found("secretword").empty());      // inside an attachment
  EXPECT_TRUE(f.Found("separatorword").empty());   // the separator line
  EXPECT_TRUE(f.Found("kestrel nowhere").empty());  // every word must be there
  EXPECT_TRUE(f.Found(" ").empty());
}

TEST(MailSearch, HitsNameTheirItemAndAreBounded) {
  Folders f;
  const MailSearchResult all = SearchMailFolders(f.store, "writer");
  EXPECT_EQ(all.hits.size(), 8u);  // every live message
  EXPECT_EQ(all.status, "8 messages found");
  const MailSearchResult cut = SearchMailFolders(f.store, "writer", 3);
  EXPECT_EQ(cut.hits.size(), 3u);
  EXPECT_EQ(cut.status, "More than 3 found: the first 3 are listed");
  EXPECT_EQ(SearchMailFolders(f.store, "zzz").status, "Not found in the mail folders");
  // A hit leads back to its item in the folder's list.
  const MailHit hit = SearchMailFolders(f.store, "hovers").hits.at(0);
  f.store.SelectFolder(f.store.FindFolder("Alpha"));
  f.store.ScanFolder();
  const int index = ListedItemAt(f.store, hit.start);
  ASSERT_GE(index, 0);
  EXPECT_EQ(std::string(f.store.items[static_cast<std::size_t>(index)].subject), "plain one");
  EXPECT_EQ(ListedItemAt(f.store, hit.start + 1), -1);
}

}  // namespace
