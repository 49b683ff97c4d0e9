// "keyring" = 1 against a real secret service (gnome-keyring on a private
// session bus, tests/ui/keyring_session.sh): the passwords saved with the
// settings land in the service, not in NEWS.PRM, and the next start reads
// them back; each mail directory has entries of its own.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/keyring_qt.h"
#include "base/prompts.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "app/setupdialog_qt.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RecordingPrompter : Prompter {
  std::vector<std::string> boxes;
  Answer Ask(std::string_view caption, std::string_view text, Buttons, Icon) override {
    boxes.push_back(std::string(caption) + "|" + std::string(text));
    return Answer::Ok;
  }
  bool Input(std::string_view, std::string_view, std::string&, std::size_t, bool) override { return false; }
};

// A store whose service never answers (no secret service on the desktop).
struct SilentStore : SecretStore {
  bool Read(const std::string&, std::string&) override { return false; }
  bool Write(const std::string&, const std::string&) override { return false; }
};

}  // namespace

class KeyringTest : public QObject {
  Q_OBJECT

 private slots:
  void passwordsLiveInTheSecretServiceOnly() {
    QTemporaryDir dir;
    const std::string mail = dir.path().toStdString() + "/mail/";
    ::mkdir(mail.c_str(), 0700);
    KeychainSecretStore store;
    SetSecretStore(&store);
    RecordingPrompter prompter;
    SetPrompter(&prompter);

    ResetSettings();
    LoadSettings({"-maildir=" + mail, "-keyring=1"}, {});
    Settings.popPassword = "pop s3cret";
    Settings.nntpPassword = "news s3cret";
    Settings.smtpPassword = "smtp s3cret";
    QVERIFY(SaveSetup());
    QVERIFY2(prompter.boxes.empty(), prompter.boxes.empty() ? "" : prompter.boxes[0].c_str());
    const std::string file = ReadBytes(mail + "NEWS.PRM");
    QVERIFY(file.find("keyring") != std::string::npos);
    QVERIFY2(file.find("password") == std::string::npos, file.c_str());

    // The service holds them, under this mail directory.
    std::string value;
    QVERIFY(store.Read("smtp-password", value));
    QCOMPARE(value, std::string("smtp s3cret"));

    ResetSettings();
    LoadSettings({"-maildir=" + mail}, {});
    QCOMPARE(Settings.popPassword, std::string("pop s3cret"));
    QCOMPARE(Settings.nntpPassword, std::string("news s3cret"));
    QCOMPARE(Settings.smtpPassword, std::string("smtp s3cret"));

    // Another mail directory sees none of them.
    const std::string other = dir.path().toStdString() + "/other/";
    ::mkdir(other.c_str(), 0700);
    ResetSettings();
    LoadSettings({"-maildir=" + other, "-keyring=1"}, {});
    QVERIFY(Settings.popPassword.empty());
    QVERIFY(!store.Read("pop-password", value));

    SetPrompter(nullptr);
    SetSecretStore(nullptr);
  }

  // The first Setup (no "keyring" anywhere) offers the keyring checked when
  // the service answers, and not when none does; turning the offer down is
  // kept in the file, so it is not made again; a "keyring" given is shown.
  void setupOffersTheKeyringWhenTheServiceAnswers() {
    QTemporaryDir dir;
    const std::string mail = dir.path().toStdString() + "/";
    KeychainSecretStore keychain;
    SilentStore silent;
    struct Case {
      const char* what;
      SecretStore* store;
      std::vector<std::string> arguments;
      bool offered;
    } cases[] = {
        {"service answers", &keychain, {}, true},
        {"no service", &silent, {}, false},
        {"chosen off", &keychain, {"-keyring=0"}, false},
        {"chosen on", &silent, {"-keyring=1"}, true},
    };
    for (const Case& c : cases) {
      SetSecretStore(c.store);
      ResetSettings();
      std::vector<std::string> args = c.arguments;
      args.push_back("-maildir=" + mail);
      LoadSettings(args, {});
      SetupDialog d;
      QVERIFY2(d.Check(123)->isChecked() == c.offered, c.what);
    }

    // The offer turned down: "keyring = 0" in the file, and no offer at the
    // next start.
    SetSecretStore(&keychain);
    ResetSettings();
    LoadSettings({"-maildir=" + mail}, {});
    {
      SetupDialog d;
      QVERIFY(d.Check(123)->isChecked());
      d.Check(123)->setChecked(false);
      QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    }
    QVERIFY(WriteSettingsFile(ParameterFilePath));
    QVERIFY(ReadBytes(mail + "NEWS.PRM").find("keyring             = 0\r\n") != std::string::npos);
    ResetSettings();
    LoadSettings({"-maildir=" + mail}, {});
    SetupDialog again;
    QVERIFY(!again.Check(123)->isChecked());
    SetSecretStore(nullptr);
  }
};

QTEST_MAIN(KeyringTest)
#include "app_keyring_test.moc"
