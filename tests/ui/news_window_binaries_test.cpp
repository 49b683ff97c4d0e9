// Binaries against the harness's INN: a file of 12 yEnc parts posted out of
// order is one "complete" line of the article list with "Binaries as
// files" on, and Extract on that line writes the exact bytes; a file with
// a part missing shows "n of m parts" and says which part is missing.
#include <QApplication>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/choosefile.h"
#include "base/commands.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "net/lineconnection.h"
#include "news/newswindow_qt.h"
#include "news/session.h"
#include "news/store.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"
#include "views/busywindow_qt.h"
#include "views/filechooser_qt.h"
#include "views/listpane_qt.h"
#include "views/viewerfont.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// The part files uuenview -y writes for `data` named `name` (200 lines a part).
std::vector<std::string> YencParts(const std::string& dir, const std::string& data, const std::string& name) {
  WriteFileBytes(dir + "/" + name, data);
  const std::string cmd = "cd '" + dir + "' && uuenview -y -200 -od '" + dir + "' '" + name + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string base = name.substr(0, name.rfind('.'));
  std::vector<std::string> parts;
  for (int n = 1; n < 100; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", n);
    struct stat st {};
    if (::stat((dir + "/" + base + suffix).c_str(), &st) != 0) break;
    parts.push_back(ReadFileBytes(dir + "/" + base + suffix));
  }
  return parts;
}

}  // namespace

class NewsBinariesTest : public QObject {
  Q_OBJECT

  NewsWindow* news = nullptr;
  Boxes boxes;
  QTemporaryDir dir;
  std::string group;
  std::string photo;  // the 12-part file's bytes
  LineConnection poster;
  NntpSession posting{poster};

  ListPane* Items() const { return news->Items(); }

  // Posts one article of `group` with this subject and body.
  void Post(const std::string& subject, const std::string& messageId, const std::string& body) {
    QCOMPARE(Command(poster, "POST").substr(0, 3), std::string("340"));
    std::vector<std::string> lines = {"From: Binary Poster <poster@kestrel.test>", "Newsgroups: " + group,
                                      "Subject: " + subject, "Message-ID: " + messageId, ""};
    for (std::string line : SplitLines(body)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    for (const std::string& line : lines)
      QVERIFY(poster.WriteLine(!line.empty() && line[0] == '.' ? "." + line : line));
    QCOMPARE(Command(poster, ".").substr(0, 3), std::string("240"));
  }

  int RowWithText(const std::string& text) const {
    for (int i = 0; i < Items()->Count(); ++i)
      if (Items()->Line(i).find(text) != std::string::npos) return i;
    return -1;
  }

 public:
  // The Message-IDs of the photo's parts, part 1 first.
  std::vector<std::string> photoIds;

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    InstallViewerFontHooks();
    SetPrompter(&boxes);
    Settings.nntpHost = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    group = "test.bin" + std::to_string(::getpid());
    const std::string ctl = "INNCONF='" + Env("KESTREL_INNCONF") + "' /usr/lib/news/bin/ctlinnd -s ";
    QCOMPARE(std::system((ctl + "newgroup " + group + " y kestrel-test").c_str()), 0);
    std::string failure;
    QVERIFY2(posting.Connect(failure), failure.c_str());

    // 300,000 bytes give 12 parts; they go out in a shuffled order.
    const std::string work = dir.path().toStdString();
    photo = RandomBytes(300000, 23);
    const std::vector<std::string> parts = YencParts(work, photo, "photo.bin");
    QCOMPARE(parts.size(), std::size_t(12));
    for (int k = 1; k <= 12; ++k)
      photoIds.push_back("<photo." + std::to_string(k) + "." + std::to_string(::getpid()) + "@kestrel.test>");
    Post("a word before the pictures", "<talk." + std::to_string(::getpid()) + "@kestrel.test>", "hello\n");
    for (int k : {7, 3, 12, 1, 9, 5, 11, 2, 8, 4, 10, 6}) {
      char counter[16];
      std::snprintf(counter, sizeof counter, "(%02d/12)", k);
      Post("[1/2] - \"photo.bin\" yEnc " + std::string(counter), photoIds[static_cast<std::size_t>(k - 1)],
           parts[static_cast<std::size_t>(k - 1)]);
    }
    // Another file of three parts, its second part never posted.
    const std::string otherDir = work + "/other";
    ::mkdir(otherDir.c_str(), 0700);
    const std::vector<std::string> other = YencParts(otherDir, RandomBytes(60000, 5), "other.bin");
    QCOMPARE(other.size(), std::size_t(3));
    for (int k : {3, 1})
      Post("other.bin [" + std::to_string(k) + "/3]",
           "<other." + std::to_string(k) + "." + std::to_string(::getpid()) + "@kestrel.test>",
           other[static_cast<std::size_t>(k - 1)]);
  }

  void cleanupTestCase() {
    delete news;
    RemoveWindowHooks();
    SetDirectoryChooser(nullptr);
    SetExtractedFileOpener(nullptr);
    SetPrompter(nullptr);
  }

  // The list with and without the mode, and Extract on the file's line.
  void partsPostedOutOfOrderAreOneLineAndExtractWhole() {
    news = new NewsWindow;
    InstallWindowHooks(news);
    auto* g = new NewsGroup{group, true};
    news->Session().allGroups.Insert(g);
    news->Session().subscribedGroups.Insert(g);
    news->resize(900, 600);
    news->show();
    QVERIFY(QTest::qWaitForWindowExposed(news));
    RecordingOpener opener;
    SetExtractedFileOpener(&opener);
    news->Groups()->SelectLine(0);
    news->SelectGroup();
    news->ScanStep();
    QCOMPARE(Items()->Count(), 15);
    QCOMPARE(news->CommandChecked(kCmdBinariesAsFiles), 0);

    QVERIFY(news->HandleCommand(kCmdBinariesAsFiles));
    QCOMPARE(news->CommandChecked(kCmdBinariesAsFiles), 1);
    QCOMPARE(Items()->Count(), 3);
    QVERIFY(RowWithText("a word before the pictures") >= 0);
    const int photoRow = RowWithText("photo.bin - complete");
    QVERIFY2(photoRow >= 0, Items()->Line(1).c_str());
    const int otherRow = RowWithText("other.bin - 2 of 3 parts");
    QVERIFY(otherRow >= 0);
    // The summary of a file's line is its first part.
    Items()->SelectLine(photoRow);
    news->SelectItem();
    QVERIFY(news->Session().currentSummary);
    QVERIFY(std::string(news->Session().currentSummary->Subject()).find("(01/12)") != std::string::npos);

    const std::string out = dir.path().toStdString() + "/out";
    ::mkdir(out.c_str(), 0700);
    SetDirectoryChooser([&](const QString&, std::string& d) {
      d = out;
      return true;
    });
    QVERIFY(news->HandleCommand(kCmdExtract));
    QVERIFY2(boxes.shown.empty(), boxes.shown.empty() ? "" : boxes.shown[0].c_str());
    QCOMPARE(ReadFileBytes(out + "/photo.bin"), photo);
    // Every part was read: the line shows the file read.
    QVERIFY2(Items()->Line(photoRow).rfind(kReadMarker, 0) == 0, Items()->Line(photoRow).c_str());
    // Toggle on the file's line marks all of its parts.
    Items()->SelectLine(photoRow);
    news->SelectItem();
    QVERIFY(news->HandleCommand(kCmdToggle));
    QVERIFY(Items()->Line(photoRow).rfind(" \t", 0) == 0);
    for (int s : news->BinaryLines()[static_cast<std::size_t>(photoRow)].summaries)
      QVERIFY(!news->Session().IsSummaryRead(s));

    // The incomplete file names the part that is missing; nothing is written.
    Items()->SelectLine(otherRow);
    news->SelectItem();
    QVERIFY(news->HandleCommand(kCmdExtract));
    QCOMPARE(boxes.shown, std::vector<std::string>{"Extract article(s)|Decoding error - part 2 of 3 missing"});
    struct stat st {};
    QVERIFY(::stat((out + "/other.bin").c_str(), &st) != 0);

    // Off again: a line per article.
    QVERIFY(news->HandleCommand(kCmdBinariesAsFiles));
    QCOMPARE(Items()->Count(), 15);
    SetExtractedFileOpener(nullptr);
  }

  // File > Open NZB: the parts fetched by Message-ID (the NZB lists them
  // shuffled and without angle brackets) into the chosen directory; an NZB
  // without part 3 says so; a hostile one is refused with its reason.
  void nzbNamingThePartsIsFetchedAndDecoded() {
    QVERIFY(news);
    const std::string work = dir.path().toStdString();
    auto nzbOf = [&](const std::vector<int>& numbers) {
      std::string x = "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                      " <file poster=\"poster@kestrel.test\" subject=\"photo.bin\">\n"
                      "  <groups><group>" + group + "</group></groups>\n  <segments>\n";
      for (int k : numbers) {
        const std::string& id = photoIds[static_cast<std::size_t>(k - 1)];
        x += "   <segment bytes=\"25600\" number=\"" + std::to_string(k) + "\">" + id.substr(1, id.size() - 2) +
             "</segment>\n";
      }
      return x + "  </segments>\n </file>\n</nzb>\n";
    };
    struct PickFile : FileChooser {
      std::string path;
      bool Choose(const FileChoiceRequest&, std::string& chosen) override {
        chosen = path;
        return true;
      }
    } files;
    SetFileChooser(&files);
    const std::string out = work + "/nzb-out";
    ::mkdir(out.c_str(), 0700);
    SetDirectoryChooser([&](const QString& caption, std::string& d) {
      d = out;
      return caption == "Open NZB";
    });
    boxes.shown.clear();

    files.path = work + "/photo.nzb";
    WriteFileBytes(files.path, nzbOf({5, 1, 12, 2, 3, 4, 6, 11, 7, 8, 9, 10}));
    QVERIFY(news->HandleCommand(kCmdOpenNzb));
    QVERIFY2(boxes.shown.empty(), boxes.shown.empty() ? "" : boxes.shown[0].c_str());
    QCOMPARE(ReadFileBytes(out + "/photo.bin"), photo);
    QCOMPARE(news->StatusLine()->text().toStdString(), "Saved " + out + "/photo.bin");

    files.path = work + "/gap.nzb";
    WriteFileBytes(files.path, nzbOf({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    QVERIFY(news->HandleCommand(kCmdOpenNzb));
    QCOMPARE(boxes.shown, std::vector<std::string>{"Open NZB|Decoding error - part 3 of 12 missing"});

    // A segment the server does not have: its reply, then which part it was.
    boxes.shown.clear();
    std::vector<std::string> errors;
    SetErrorBox([&](const QString& t) { errors.push_back(t.toStdString()); });
    files.path = work + "/unknown.nzb";
    std::string unknown = nzbOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::string second = photoIds[1].substr(1, photoIds[1].size() - 2);
    unknown.replace(unknown.find(second), second.size(), "never.posted@kestrel.test");
    WriteFileBytes(files.path, unknown);
    QVERIFY(news->HandleCommand(kCmdOpenNzb));
    SetErrorBox(nullptr);
    QCOMPARE(errors.size(), std::size_t(1));
    QVERIFY2(errors[0].rfind("430", 0) == 0, errors[0].c_str());
    QCOMPARE(boxes.shown, std::vector<std::string>{"Open NZB|Decoding error - part 2 of 12 could not be loaded"});

    boxes.shown.clear();
    files.path = work + "/evil.nzb";
    WriteFileBytes(files.path, "<!DOCTYPE nzb [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><nzb><file subject='&x;'/></nzb>");
    QVERIFY(news->HandleCommand(kCmdOpenNzb));
    QCOMPARE(boxes.shown, std::vector<std::string>{"Open NZB|The NZB file " + files.path +
                                                   " cannot be used - line 1: entity declarations are not allowed"});
    SetFileChooser(nullptr);
    SetDirectoryChooser(nullptr);
  }
};

QTEST_MAIN(NewsBinariesTest)
#include "news_window_binaries_test.moc"
