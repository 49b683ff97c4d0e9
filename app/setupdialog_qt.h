// The two set-up dialogs of the File menu: "Kestrel Setup" (servers,
// identity, mailbox, start-up switches; command 101 and the first run) and
// "Network Configuration" (own address, time server, domain suffix;
// command 106). Each shows the current settings, keeps the fields of keys
// set by a shared parameter file read-only, copies the values back on OK
// and then rewrites the parameter file. Cancel changes and writes nothing.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Template "Setup_dlg". Controls carry their template numbers:
// edits 101 to 110 and 112 to 114, check boxes 111, 115 and 116. After
// them, the secure connections and the mail server's login: the choices
// 117 "nntp-tls", 118 "pop-tls", 119 "smtp-tls" (plain, upgrade, TLS from
// the start) and the edits 120 "smtp-username", 121 "smtp-password", 122
// "tls-fingerprints", and the check box 123 "keyring".
class SetupDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SetupDialog(QWidget* owner = nullptr);
  QLineEdit* Edit(int id) const;
  QCheckBox* Check(int id) const;
  QComboBox* Choice(int id) const;
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 public slots:
  // Copies the fields into the settings, then closes with OK.
  void accept() override;

 private:
  struct Field {
    QLineEdit* edit;
    std::string key;
    std::string shown;  // the setting's text when the dialog opened
  };
  std::map<int, Field> edits_;
  std::map<int, QCheckBox*> checks_;
  struct TlsChoice {
    QComboBox* box;
    std::string key;
    std::uint8_t shown;  // the setting's value when the dialog opened
  };
  std::map<int, TlsChoice> choices_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Template "Net_wsk": 101 own address (always read-only), 105 time server,
// 106 domain suffix.
class NetworkDialog : public QDialog {
  Q_OBJECT
 public:
  explicit NetworkDialog(QWidget* owner = nullptr);
  QLineEdit* Edit(int id) const;
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 public slots:
  void accept() override;

 private:
  QLineEdit* address_ = nullptr;
  QLineEdit* timeServer_ = nullptr;
  QLineEdit* domain_ = nullptr;
  QString shownTimeServer_;
  QString shownDomain_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Run the dialog modally over `owner`; after OK the parameter file is
// rewritten (a failed write is not reported; the old file stays whole).
// True when the dialog ended with OK.
bool RunSetupDialog(QWidget* owner);
bool RunNetworkDialog(QWidget* owner);

// Plugs both dialogs into the frame (commands 101 and 106, and the first
// run's Setup dialog).
void InstallSetupDialogHooks();
