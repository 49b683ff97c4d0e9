// Archiving news articles into mail folders from the news window (513)
// against the harness's INN: the folder "News: test.small" created on Yes,
// Move_dlg with its Create button on No, nothing on Cancel, and the article
// on show archived alone and shown again afterwards.
#include <QApplication>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/busy.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "mail/mailstore.h"
#include "mail/mailwindow_qt.h"
#include "news/archive_qt.h"
#include "base/hooks.h"
#include "news/newswindow_qt.h"
#include "views/articleviewer_qt.h"
#include "text/displaylines.h"
#include "views/listpane_qt.h"
#include "support/testsupport.h"
#include "support/uitest_qt.h"

namespace {

struct Boxes : Prompter {
  std::vector<std::string> shown;
  Answer answer = Answer::Cancel;
  std::vector<std::string> inputs;
  Answer Ask(std::string_view caption, std::string_view text, Buttons buttons, Icon) override {
    shown.push_back(std::string(caption) + "|" + std::string(text));
    return buttons == Buttons::Ok ? Answer::Ok : answer;
  }
  bool Input(std::string_view, std::string_view, std::string& text, std::size_t, bool) override {
    if (inputs.empty()) return false;
    text = inputs.front();
    inputs.erase(inputs.begin());
    return true;
  }
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

class MailArchiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ResetSettings();
    const std::string mailDir = dir.path().toStdString() + "/";
    LoadSettings({"-maildir=" + dir.path().toStdString()}, {});
    Settings.nntpHost = Env("KESTREL_NNTP_HOST") + ":" + Env("KESTREL_NNTP_PORT");
    std::ofstream(mailDir + "NEWS.INI") << "test.small Y 0\r\n";
    GroupFileReadPath = mailDir + "NEWS.INI";
    SetPrompter(&boxes);
    SetBusyHost(&busy);
    SetReportErrorHook([this](std::string_view text) { boxes.shown.push_back("Error|" + std::string(text)); });
    InstallMailWindow();
    InstallArchiving();
    mail = std::make_unique<MailWindow>();
    news = std::make_unique<NewsWindow>();
    for (QWidget* w : {static_cast<QWidget*>(mail.get()), static_cast<QWidget*>(news.get())}) {
      w->resize(900, 600);
      w->show();
    }
    QCOMPARE(news->Groups()->FindLine("test.small"), 0);
    news->Groups()->SelectLine(0);
    news->SelectGroup();
    news->OpenGroup();
    QCOMPARE(news->Items()->Count(), 40);
  }
  void init() {
    boxes.shown.clear();
    busy.captions.clear();
    news->SetMode(ListPaneWindow::Mode::List);
  }
  void cleanupTestCase() {
    news->Close();
    news.reset();
    mail.reset();
  }

  // Yes creates "News: test.small" (also in the mail window's pane) and
  // copies the three selected articles with every header; the next archive
  // goes there without asking.
  void yesCreatesTheGroupsFolder() {
    SelectRows({0, 1, 2});
    boxes.answer = Answer::Yes;
    news->HandleCommand(1108);  // Ctrl+V, as the frame routes it
    QCOMPARE(boxes.shown.front(),
             std::string("Archive article(s)|The folder \"News: test.small\" does not exist. Create it?"));
    QCOMPARE(busy.captions.front(), std::string("Archiving selected article(s)"));
    QVERIFY(mail->Groups()->FindLine("News: test.small") >= 0);
    const std::string folder = FolderText("News: test.small");
    QCOMPARE(Count(folder, "\r\nNewsgroups: test.small\r\n"), 3);
    for (const std::string& subject : SubjectsOf({0, 1, 2}))
      QVERIFY2(folder.find("\r\nSubject: " + subject + "\r\n") != std::string::npos, subject.c_str());
    QVERIFY(folder.find("\r\nPath: ") != std::string::npos);  // full headers
    boxes.shown.clear();
    SelectRows({3});
    news->HandleCommand(513);
    QCOMPARE(boxes.shown, std::vector<std::string>{});
    QCOMPARE(Count(FolderText("News: test.small"), "\r\nNewsgroups: test.small\r\n"), 4);
    // The mail window lists the copies when the folder is opened.
    QVERIFY(mail->SelectFolderLine("News: test.small"));
    mail->OpenGroup();
    QCOMPARE(mail->Items()->Count(), 4);
  }

  // No offers Move_dlg, whose Create button asks for a title; Cancel at the
  // question copies nothing.
  void noOffersTheFolderChoice() {
    MailStore& store = mail->Store();
    const int at = store.FindFolder("News: test.small");
    if (at >= 0) {
      store.DeleteFolder(at);
      mail->Groups()->DeleteLine(mail->Groups()->FindLine("News: test.small"));
    }
    SelectRows({4, 5, 6});
    boxes.answer = Answer::Cancel;
    news->HandleCommand(513);
    QCOMPARE(boxes.shown.size(), 1u);
    QCOMPARE(busy.captions, std::vector<std::string>{});

    boxes.answer = Answer::No;
    boxes.inputs = {"Kept news"};
    bool offered = false;
    WhenModal<MoveDialog>([&](MoveDialog* d) {
      offered = true;
      QTest::mouseClick(d->CreateButton(), Qt::LeftButton);
      d->accept();  // the new folder is the selected line
    });
    news->HandleCommand(513);
    QVERIFY(offered);
    QCOMPARE(store.FindFolder("News: test.small"), -1);
    QCOMPARE(Count(FolderText("Kept news"), "\r\nNewsgroups: test.small\r\n"), 3);
  }

  // While viewing, only the article on show is archived, and it is shown
  // again as the switches say (no full headers).
  void theArticleOnShow() {
    news->Items()->SelectLine(7);
    news->SelectItem();
    news->OpenItem();
    QVERIFY(news->Viewing());
    const std::string before = FolderText("Kept news");
    boxes.answer = Answer::No;
    WhenModal<MoveDialog>([](MoveDialog* d) {
      d->List()->SelectLine(d->List()->FindLine("Kept news"));
      d->accept();
    });
    news->HandleCommand(513);
    const std::string after = FolderText("Kept news");
    QCOMPARE(Count(after, "\r\nNewsgroups: test.small\r\n"), 4);
    QVERIFY(after.find("\r\nSubject: " + SubjectsOf({7})[0] + "\r\n", before.size()) != std::string::npos);
    QVERIFY(news->Viewing());
    for (const std::string& line : *news->Viewer()->Lines()) QVERIFY2(line.rfind("Path:", 0) != 0, line.c_str());
  }

  // A copy that cannot be written has its box; nothing is reported done.
  void aCopyThatFails() {
    const int at = mail->Store().FindFolder("Kept news");
    QVERIFY(at >= 0);
    const std::string path = mail->Store().folders[static_cast<std::size_t>(at)].path;
    QVERIFY(QFile::remove(QString::fromStdString(path)));
    QVERIFY(QDir().mkdir(QString::fromStdString(path)));
    SelectRows({8, 9});
    boxes.answer = Answer::No;
    WhenModal<MoveDialog>([](MoveDialog* d) {
      d->List()->SelectLine(d->List()->FindLine("Kept news"));
      d->accept();
    });
    news->HandleCommand(513);
    QCOMPARE(boxes.shown.back(), std::string("Archive article(s)|Error encountered copying articles"));
    QDir().rmdir(QString::fromStdString(path));
  }

 private:
  void SelectRows(const std::vector<int>& rows) {
    ListPane* items = news->Items();
    items->SelectLine(rows.front());
    for (int r : rows)
      items->selectionModel()->select(items->model()->index(r, 0), QItemSelectionModel::Select);
    QCOMPARE(items->SelectedLines(), rows);
  }
  std::vector<std::string> SubjectsOf(const std::vector<int>& rows) {
    std::vector<std::string> out;
    for (int r : rows) out.push_back(std::string(news->Session().summaries.At(static_cast<std::size_t>(r)).Subject()));
    return out;
  }
  std::string FolderText(const std::string& title) {
    const int at = mail->Store().FindFolder(title);
    if (at < 0) return {};
    return ReadFileBytes(mail->Store().folders[static_cast<std::size_t>(at)].path);
  }

  QTemporaryDir dir;
  std::unique_ptr<MailWindow> mail;
  std::unique_ptr<NewsWindow> news;
  Boxes boxes;
  BusyCaptions busy;
};

QTEST_MAIN(MailArchiveTest)
#include "mail_archive_test.moc"
