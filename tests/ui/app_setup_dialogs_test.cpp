// The set-up dialogs driven as a user drives them: typed texts, OK, Cancel,
// a shared parameter file, the own address after a real connection, and
// the frame's commands in protect mode and on a first run.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/mainwindow_qt.h"
#include "base/netlogin.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "app/setupdialog_qt.h"
#include "net/socket.h"
#include "text/dates.h"

namespace {

// Binary mode leaves the line ends alone, since the tests look for "\r\n". A file that cannot be
// opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are written out before the next LoadSettings().
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps every box as "caption|text" and answers Ok, which lets a test prove that no message
// appeared as well as that one did.
struct RecordingPrompter : Prompter {
  std::vector<std::string> boxes;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    boxes.push_back(std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
    return false;
  }
};

// Reports a logged-in user, which is what makes LoadSettings() take the shared parameter file into
// account.
struct FakeLogin : NetworkLoginService {
  LoginInfo Query() override {
    LoginInfo info;
    info.loggedIn = true;
    info.objectId = 0x1234;
    info.objectName = "JSMITH";
    return info;
  }
};

// Runs `open` while a timer waits for the modal dialog of type D and hands
// it to `act` (which ends it). Returns what `open` returned.
template <class D>
bool WithDialog(const std::function<bool()>& open, const std::function<void(D*)>& act) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(10);
  // `open` blocks in the dialog's own event loop, and the timer fires inside that loop, so `act`
  // runs while `open` is still waiting. Anything that is not a modal dialog of type D is ignored,
  // and polling goes on.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
      // Stopped before `act` runs, because `act` can process events and a further tick would enter
      // it a second time.
      poll.stop();
      seen = true;
      act(d);
      if (d->isVisible()) d->reject();  // a failed check inside `act` left it open
    }
  });
  poll.start();
  const bool result = open();
  if (!seen) qWarning("the dialog did not open");
  // False either because the dialog was cancelled or because it never came up; the warning above
  // tells the two apart.
  return result && seen;
}

// Uses key events rather than setText(), so the field's read-only state and length limit apply as
// they do for a user. An empty text just clears the field.
void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace

// Each test gets a fresh start from init() and is tidied by cleanup(), so unlike a test that
// shares one window, these do not depend on their order.
class SetupDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ResetSettings();
    QVERIFY(dir.isValid());
    // The counter gives each test its own directory, mail1, mail2 and so on, so no parameter file
    // carries over. The trailing slash is needed because file names are appended directly.
    mailDir = dir.path().toStdString() + "/mail" + std::to_string(++round) + "/";
    ::mkdir(mailDir.c_str(), 0700);
    prm = mailDir + "NEWS.PRM";
    LoadSettings({"-maildir=" + mailDir}, {});
    SetPrompter(&prompter);
    prompter.boxes.clear();
  }

  // Runs after a failed test too. The login service installed by the shared-key test is a local
  // object there, so its global pointer must not stay behind for the next test.
  void cleanup() {
    SetNetworkLoginService(nullptr);
    SetProgramDirOverride("");
    SetPrompter(nullptr);
  }

  // Texts are stored as typed; the file's own rules apply at the next start.
  void okStoresTextsAsTypedAndWritesTheFile() {
    // In memory the settings hold exactly what was typed, including capitals and the spaces around
    // " fred ". Only the reload at the end applies the file's rules: the host name becomes lower
    // case and the user name loses its spaces, while the site keeps its capitals.
    bool ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      Type(d->Edit(101), "News.Example.COM");
      Type(d->Edit(103), " fred ");
      Type(d->Edit(104), "Example.Org");
      Type(d->Edit(105), "Fred Bloggs");
      Type(d->Edit(110), "s3cret");
      Type(d->Edit(114), "EST");
      d->Check(115)->setChecked(true);
      d->Check(116)->setChecked(false);
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QVERIFY(ok);
    QCOMPARE(Settings.nntpHost, std::string("News.Example.COM"));
    QCOMPARE(Settings.user, std::string(" fred "));
    QCOMPARE(TimeZoneText(), std::string("EST"));
    QCOMPARE(int(Settings.fetchStart), 1);
    QCOMPARE(int(Settings.newsStart), 0);

    const std::string file = ReadBytes(prm);
    // Keys are padded to 20 columns before the "= ", so these searches check the layout and the
    // line end along with the value.
    QVERIFY(file.find("nntp-host           = News.Example.COM\r\n") != std::string::npos);
    QVERIFY(file.find("time-zone           = EST\r\n") != std::string::npos);
    QVERIFY2(file.find("s3cret") == std::string::npos, "the password is not stored in the clear");
    QVERIFY(prompter.boxes.empty());

    // Emptied first, so that what follows proves the file's content, including that the password
    // comes back from its stored form.
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir}, {});
    QCOMPARE(Settings.nntpHost, std::string("news.example.com"));
    QCOMPARE(Settings.user, std::string("fred"));
    QCOMPARE(Settings.site, std::string("Example.Org"));
    QCOMPARE(Settings.popPassword, std::string("s3cret"));
    QCOMPARE(int(Settings.newsStart), 0);
  }

  // OK without an edit keeps every field's bytes, whatever their length and
  // encoding; an edited field is cut to the setting's limit in bytes.
  void fieldsNotEditedKeepTheirBytes() {
    // Three awkward values: one over 80 bytes long with a space in it, one that fills 80 bytes
    // with only 79 characters, and one whose bytes are not valid UTF-8.
    const std::string signame = "/home/ann/My Documents/" + std::string(92, 's') + ".sig";  // 119 bytes
    const std::string organization = std::string(78, 'o') + "\xC3\xA9";                   // 80 bytes, 79 characters
    const std::string fullname = "Ren\xE9 Caf\xE9";                                      // Windows-1252
    WriteBytes(prm, "signame = \"" + signame + "\"\r\norganization = " + organization + "\r\n");
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir}, {});
    // Put straight into the record after loading, so the raw bytes reach the dialog without
    // passing through the file.
    Settings.fullname = fullname;
    QCOMPARE(Settings.signame.size(), 119u);
    bool ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      // The field shows the decoded text, yet the record must still hold the original single bytes
      // after OK. Writing every field back from its text would turn each \xE9 into two bytes.
      QCOMPARE(d->Edit(105)->text(), QString::fromUtf8("Ren\xC3\xA9 Caf\xC3\xA9"));
      // Two limits act in turn. The field takes 80 of the 90 characters, which are 160 bytes in
      // UTF-8, and storing cuts those to 80 bytes, which leaves 40 whole characters.
      d->Edit(109)->insert(QString::fromUtf8("\xC3\xA9").repeated(90));  // as typed or pasted: 80 taken
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QVERIFY(ok);
    QCOMPARE(Settings.signame, signame);
    QCOMPARE(Settings.organization, organization);
    QCOMPARE(Settings.fullname, fullname);
    std::string cut;  // 80 bytes: 40 of the 80 characters typed
    for (int i = 0; i < 40; ++i) cut += "\xC3\xA9";
    QCOMPARE(Settings.popUsername, cut);
    // Reads the file back to show that the long path with its space survives quoting and parsing.
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir}, {});
    QCOMPARE(Settings.signame, signame);
  }

  void controlsShowTheSettingsWithTheirLimits() {
    // Set before the dialog is constructed, since the constructor fills the controls; the checks
    // below run without showing it.
    Settings.popPassword = "hidden";
    Settings.nntpPassword = "hidden too";
    Settings.fullname = "Ann Example";
    Settings.popReadonly = 1;
    SetupDialog d;
    QCOMPARE(d.windowTitle(), QString("Kestrel Setup"));
    QCOMPARE(d.Edit(105)->text(), QString("Ann Example"));
    QVERIFY(d.Check(111)->isChecked());
    QVERIFY(!d.Check(115)->isChecked());
    QVERIFY(d.Check(116)->isChecked());  // "news-start" is on by default
    // For both password fields the text is present but the displayed form differs from it.
    for (int id : {110, 113}) {
      QCOMPARE(d.Edit(id)->echoMode(), QLineEdit::Password);
      QVERIFY(d.Edit(id)->displayText() != d.Edit(id)->text());
    }
    // Pairs of control number and limit. maxLength() counts characters, so the limit in bytes for
    // non-ASCII text needs the separate cut tested above.
    const int limits[][2] = {{101, 79}, {102, 79}, {103, 80}, {104, 80}, {105, 80}, {106, 80},
                             {107, 255}, {108, 79}, {109, 80}, {110, 80}, {112, 80}, {113, 80},
                             {114, 80}};
    for (const auto& l : limits) QCOMPARE(d.Edit(l[0])->maxLength(), l[1]);
    QVERIFY(d.OkButton()->isDefault());
    QCOMPARE(d.OkButton()->text(), QString("&Ok"));
    QCOMPARE(d.CancelButton()->text(), QString("&Cancel"));

    NetworkDialog n;
    QCOMPARE(n.windowTitle(), QString("Network Configuration"));
    QCOMPARE(n.Edit(106)->maxLength(), 255);
  }

  // The secure-connection controls: their values, a value the choices do
  // not name kept unless changed, the login scrambled in the file, and a
  // file of a user who never set them left without their keys.
  void secureConnectionControlsStoreTheirSettings() {
    bool ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      for (int id : {117, 118, 119}) QCOMPARE(d->Choice(id)->currentIndex(), 0);
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QVERIFY(ok);
    // Searching for "tls" also finds longer keys such as "pop-tls", so the one word covers them
    // all.
    for (const char* key : {"tls", "smtp-username", "smtp-password", "keyring"})
      QVERIFY2(ReadBytes(prm).find(key) == std::string::npos, key);

    Settings.nntpTls = 1;
    // A number outside the three choices. The dialog shows it as index 2, and since that control
    // is left alone, OK must keep the 7 rather than store the 2.
    Settings.smtpTls = 7;  // read as TLS from the start
    ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      QCOMPARE(d->Choice(117)->currentIndex(), 1);
      QCOMPARE(d->Choice(119)->currentIndex(), 2);
      QCOMPARE(d->Choice(118)->itemText(1), QString("Upgrade (STLS)"));
      QCOMPARE(d->Edit(121)->echoMode(), QLineEdit::Password);
      for (const auto& l : {std::pair{120, 80}, std::pair{121, 80}, std::pair{122, 255}})
        QCOMPARE(d->Edit(l.first)->maxLength(), l.second);
      // Of the three choices, 118 is raised to 2 and 117 put back to 0, while 119 is not touched.
      // The checks after OK thus cover a set, a cleared and a kept value.
      d->Choice(118)->setCurrentIndex(2);
      d->Choice(117)->setCurrentIndex(0);
      Type(d->Edit(120), "mailer");
      Type(d->Edit(121), "m@ilpass");
      Type(d->Edit(122), "AB:CD:EF");
      QVERIFY(!d->Check(123)->isChecked());
      d->Check(123)->setChecked(true);
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QVERIFY(ok);
    QCOMPARE(int(Settings.keyring), 1);
    QCOMPARE(int(Settings.nntpTls), 0);
    QCOMPARE(int(Settings.popTls), 2);
    QCOMPARE(int(Settings.smtpTls), 7);
    const std::string file = ReadBytes(prm);
    QVERIFY(file.find("pop-tls             = 2\r\n") != std::string::npos);
    QVERIFY(file.find("smtp-username       = mailer\r\n") != std::string::npos);
    QVERIFY2(file.find("m@ilpass") == std::string::npos, "the password is not stored in the clear");
    // The user's clear text is absent from the file, so the reload has to recover the password
    // from its scrambled form. It also shows that the 7 was written and read back unchanged.
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir}, {});
    QCOMPARE(Settings.smtpPassword, std::string("m@ilpass"));
    QCOMPARE(Settings.tlsFingerprints, std::string("AB:CD:EF"));
    QCOMPARE(int(Settings.smtpTls), 7);
  }

  // Every control can be found by its name, and no label, box or button is
  // cut short by the layout.
  void everyControlHasAnAccessibleNameAndRoom() {
    SetupDialog s;
    NetworkDialog n;
    // The casts give the list one element type, which a range over a braced list needs.
    for (QDialog* d : {static_cast<QDialog*>(&s), static_cast<QDialog*>(&n)}) {
      d->show();
      // The widths mean something only after the layout has run, so the dialog has to be on screen
      // first.
      QVERIFY(QTest::qWaitForWindowExposed(d));
      // Collected anew for each dialog: names must be unique within a dialog, but both may have,
      // say, an OK button.
      QStringList names;
      for (QWidget* w : d->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)) {
          QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
          QVERIFY2(!names.contains(w->accessibleName()), qPrintable(w->accessibleName()));
          names << w->accessibleName();
        }
        // Edits and combo boxes are left out here, as their size hint says nothing about the
        // length of their content.
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))
          QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName()));
      }
      d->hide();
    }
  }

  // A key set by the shared parameter file of a network login is read-only
  // and kept by OK; the check boxes apply all the same.
  void sharedKeysAreReadOnlyAndKeptWhileCheckBoxesApply() {
    const std::string prog = dir.path().toStdString() + "/prog/";
    ::mkdir(prog.c_str(), 0700);
    WriteBytes(prog + "NEWS.PRM", "nntp-host = Shared.Example\r\nnews-start = 1\r\ntime-host = 10.9.8.7\r\n");
    // The program directory and the login must both be set before the reload, which is what reads
    // the shared file. init() has already loaded once without them, hence the second reset.
    SetProgramDirOverride(prog);
    FakeLogin login;
    SetNetworkLoginService(&login);
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir}, {});
    QVERIFY(NetWareLogin);
    QCOMPARE(Settings.nntpHost, std::string("shared.example"));

    bool ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      QVERIFY(d->Edit(101)->isReadOnly());
      QVERIFY(!d->Edit(102)->isReadOnly());
      QTest::keyClicks(d->Edit(101), "x");  // refused by the read-only field
      // setText() works on a read-only field, so the field now really holds another host. That OK
      // still keeps "shared.example" shows that storing checks for shared keys itself and does not
      // rely on the field refusing input.
      d->Edit(101)->setText("changed.example");
      Type(d->Edit(102), "Mail.Example");
      d->Check(116)->setChecked(false);
      // Return on the dialog presses the default button, so this route to OK is covered as well.
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(ok);
    QCOMPARE(Settings.nntpHost, std::string("shared.example"));
    QCOMPARE(Settings.smtpHost, std::string("Mail.Example"));
    // The shared file says news-start = 1, yet the cleared box wins: unlike the texts, check boxes
    // are not locked.
    QCOMPARE(int(Settings.newsStart), 0);

    ok = WithDialog<NetworkDialog>([] { return RunNetworkDialog(nullptr); }, [](NetworkDialog* d) {
      QVERIFY(d->Edit(105)->isReadOnly());
      QVERIFY(!d->Edit(106)->isReadOnly());
      d->Edit(105)->setText("1.1.1.1");
      Type(d->Edit(106), "example.org");
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    QVERIFY(ok);
    QCOMPARE(DottedText(NetworkConfig.timeServers[0]), std::string("10.9.8.7"));
    QCOMPARE(NetworkConfig.domain, std::string("example.org"));

    // The user's own file leaves the shared keys out.
    const std::string file = ReadBytes(prm);
    QVERIFY(file.find("smtp-host           = Mail.Example\r\n") != std::string::npos);
    QVERIFY(file.find("nntp-host") == std::string::npos);
    QVERIFY(file.find("time-host") == std::string::npos);
    QVERIFY(file.find("domain              = example.org\r\n") != std::string::npos);
  }

  void timeServerIsReadAsADottedAddress() {
    // Missing parts count as zero and each part keeps only its low eight bits: in "300.1", 300 -
    // 256 = 44, which gives 44.1.0.0.
    struct Case {
      const char* typed;
      const char* stored;
    } cases[] = {{"time.example.com", "0.0.0.0"},  // a name leaves slot 1 empty
                 {"192.168.1.20", "192.168.1.20"},
                 {"300.1", "44.1.0.0"},
                 {"", "0.0.0.0"}};
    for (const Case& c : cases) {
      NetworkConfig.timeServers[0] = IPv4{10, 1, 2, 3};
      bool ok = WithDialog<NetworkDialog>([] { return RunNetworkDialog(nullptr); },
                                          [&](NetworkDialog* d) {
                                            QCOMPARE(d->Edit(105)->text(), QString("10.1.2.3"));
                                            Type(d->Edit(105), c.typed);
                                            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
                                          });
      QVERIFY(ok);
      QCOMPARE(DottedText(NetworkConfig.timeServers[0]), std::string(c.stored));
      QVERIFY2(ReadBytes(prm).find(std::string("time-host           = ") + c.stored + "\r\n") !=
                   std::string::npos,
               c.typed);
    }
  }

  // The own address is the local end of the last connection: 0.0.0.0 in a
  // run that has not connected yet.
  void ipAddressIsZeroUntilAConnectionIsMade() {
    {
      // The block ends this dialog's life before the connection is made; a new one is built
      // afterwards to show the new address.
      NetworkDialog d;
      QCOMPARE(d.Edit(101)->text(), QString("0.0.0.0"));
      QVERIFY(d.Edit(101)->isReadOnly());
    }
    // The test servers' address comes from the environment. Without it the test fails rather than
    // being skipped.
    const QByteArray host = qgetenv("KESTREL_NNTP_HOST");
    const QByteArray port = qgetenv("KESTREL_NNTP_PORT");
    QVERIFY2(!host.isEmpty() && !port.isEmpty(), "the test servers are not running");
    NetworkStart();
    NetSocket socket;
    std::uint16_t defaultPort = 0;
    QVERIFY(OpenStream(socket, ResolveHost(host.toStdString(), defaultPort), port.toUShort()));
    NetworkDialog d;
    QCOMPARE(d.Edit(101)->text(), QString("127.0.0.1"));
    CloseSocket(socket);
    NetworkStop();
  }

  void cancelChangesAndWritesNothing() {
    // Deliberately unlike the program's own output: a comment, unpadded keys and quoted spaces.
    // Any rewrite would change these bytes, so an equal file means that nothing was written.
    const std::string before =
        "; my own notes\nnntp-host = news.example\r\nfullname = \"  Ann \"\r\n"
        "time-host = 10.0.0.1\r\ndomain=example.net\r\n";
    WriteBytes(prm, before);
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir}, {});
    // A copy taken before the dialogs open, to compare against after both have been cancelled.
    const SettingsRecord settings = Settings;
    const auto timeServer = NetworkConfig.timeServers[0];

    bool ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      for (int id : {101, 102, 103, 105, 110, 114}) Type(d->Edit(id), "edited");
      d->Check(111)->setChecked(true);
      QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    });
    QVERIFY(!ok);
    ok = WithDialog<NetworkDialog>([] { return RunNetworkDialog(nullptr); }, [](NetworkDialog* d) {
      Type(d->Edit(105), "1.2.3.4");
      Type(d->Edit(106), "edited");
      // Escape takes the other way out, so the button and the key are each tried once.
      QTest::keyClick(d, Qt::Key_Escape);
    });
    QVERIFY(!ok);
    QCOMPARE(ReadBytes(prm), before);
    QCOMPARE(Settings.nntpHost, settings.nntpHost);
    QCOMPARE(Settings.fullname, std::string("  Ann "));
    QCOMPARE(TimeZoneText(), settings.timeZone);
    QCOMPARE(int(Settings.popReadonly), int(settings.popReadonly));
    QVERIFY(NetworkConfig.timeServers[0] == timeServer);
    QCOMPARE(NetworkConfig.domain, std::string("example.net"));
  }

  // A parameter file that cannot be rewritten after OK: no message, and the
  // old file stays whole.
  void failedWriteAfterOkIsSilentAndKeepsTheOldFile() {
    const std::string before = "nntp-host = news.example\r\n";
    WriteBytes(prm, before);
    // A directory sitting at the name of the temporary file makes opening that file fail. The new
    // text is meant to go there first, so NEWS.PRM is never opened for writing and keeps its
    // bytes.
    QVERIFY(::mkdir((mailDir + "NEWS.$$$").c_str(), 0700) == 0);  // the temporary cannot be made
    bool ok = WithDialog<SetupDialog>([] { return RunSetupDialog(nullptr); }, [](SetupDialog* d) {
      Type(d->Edit(102), "mail.example");
      QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    // OK still counts as accepted and the new host is valid for this run, although it did not
    // reach the file.
    QVERIFY(ok);
    QCOMPARE(Settings.smtpHost, std::string("mail.example"));
    QCOMPARE(ReadBytes(prm), before);
    QVERIFY(prompter.boxes.empty());
  }

  // Protect mode: 101 and 106 do nothing, but a first run still opens the
  // Setup dialog (after the About box).
  void protectModeKeepsOnlyTheFirstRunSetup() {
    ResetSettings();
    LoadSettings({"-maildir=" + mailDir, "-protect"}, {});
    QVERIFY(ProtectMode);
    QVERIFY(GroupFileReadPath.empty());  // no NEWS.INI: a first run
    InstallSetupDialogHooks();
    // No hook, so start-up does not attempt a connection.
    FrameHooks().connectNews = nullptr;

    std::vector<std::string> seen;
    QTimer poll;
    poll.setInterval(10);
    // Unlike in WithDialog(), this timer keeps running: it records and rejects every dialog that
    // turns up, so an unexpected one is logged instead of blocking the test.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (qobject_cast<SetupDialog*>(modal))
        seen.push_back(prompter.boxes.empty() ? "setup before about" : "setup");
      else if (qobject_cast<NetworkDialog*>(modal))
        seen.push_back("network");
      if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
    });
    poll.start();
    {
      MainWindow frame;
      QSignalSpy started(&frame, &MainWindow::StartupFinished);
      frame.ShowFirst();
      QVERIFY(started.wait(10000));
      QCOMPARE(seen, std::vector<std::string>({"setup"}));
      QCOMPARE(prompter.boxes.size(), std::size_t(1));  // the About box

      seen.clear();
      frame.RunCommand(101);
      frame.RunCommand(106);
      // Leaves time for about ten polls, enough to record a dialog that opens late.
      QTest::qWait(100);
      QVERIFY(seen.empty());
      QVERIFY(QApplication::activeModalWidget() == nullptr);
      // Also rules out a dialog that was created as a child of the frame without being modal.
      QVERIFY(frame.findChildren<QDialog*>().isEmpty());

      // Replaces saving on exit with nothing, so closing the frame does not write the settings.
      frame.Life().hooks.saveSetup = [] {};
      frame.close();
    }
    // The hooks are global and would otherwise remain installed after this test.
    FrameHooks().setupDialog = nullptr;
    FrameHooks().networkSetupDialog = nullptr;
  }

 private:
  QTemporaryDir dir;
  // Counted up by init() before use, so the first directory is mail1.
  int round = 0;
  std::string mailDir;
  std::string prm;
  RecordingPrompter prompter;
};

QTEST_MAIN(SetupDialogsTest)
#include "app_setup_dialogs_test.moc"
