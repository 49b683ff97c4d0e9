#include "app/setupdialog_qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/busywindow_qt.h"
#include "app/mainwindow_qt.h"
#include "base/secretstore.h"
#include "base/settings.h"
#include "base/settingsstore.h"
#include "net/tls.h"
#include "text/dates.h"
#include "text/utf8.h"
#include "views/displaytext_qt.h"

namespace {

QString FromBytes(const std::string& text) { return TextFromBytes(text); }

// What a field holds for `key`: at most the setting's bytes, never ending
// inside a character.
std::string FieldValue(const QLineEdit* edit, std::string_view key) {
  return std::string(Utf8Prefix(edit->text().toStdString(), SettingLimit(key)));
}

bool Shared(const char* key) { return SharedKeys.count(key) != 0; }

QLabel* AddLabel(QGridLayout* grid, const QString& text, QWidget* buddy, int row, int column,
                 QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  grid->addWidget(label, row, column, Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// An edit control bound to a setting: its text, its limit, read-only when a
// shared parameter file set the key.
QLineEdit* MakeEdit(QWidget* parent, const char* key, const QString& accessible, int limit,
                    const std::string& value, bool hidden = false) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(key));
  edit->setAccessibleName(accessible);
  edit->setMaxLength(limit);
  if (hidden) edit->setEchoMode(QLineEdit::Password);
  edit->setText(FromBytes(value));
  // setText leaves the cursor at the end, which would scroll a long value so that its beginning is
  // hidden.
  edit->setCursorPosition(0);
  // Read-only rather than disabled, so a shared value can still be selected and copied.
  edit->setReadOnly(Shared(key));
  return edit;
}

// Unlike MakeEdit and MakeTlsChoice, this does not look at SharedKeys, so the box can be changed
// even for a shared key. Any nonzero flag shows as checked, and accept() stores it back as 1.
QCheckBox* MakeCheck(QWidget* parent, const char* key, const QString& text, std::uint8_t flag) {
  // (`flag` is the setting's, except for the keyring's offer.)
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::fromLatin1(key));
  box->setAccessibleName(text);
  box->setChecked(flag != 0);
  return box;
}

// A choice of "nntp-tls", "pop-tls" or "smtp-tls": plain text, the
// protocol's upgrade command (`upgrade` names it), TLS from the first byte.
// A value above 2 in the file means TLS from the first byte, as the
// connection reads it.
QComboBox* MakeTlsChoice(QWidget* parent, const char* key, const QString& accessible, const QString& upgrade,
                         std::uint8_t value) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(key));
  box->setAccessibleName(accessible);
  box->addItem(QStringLiteral("Plain text"));
  box->addItem(QStringLiteral("Upgrade (%1)").arg(upgrade));
  box->addItem(QStringLiteral("TLS from the start"));
  box->setCurrentIndex(TlsChoiceOf(value));
  box->setEnabled(!Shared(key));
  return box;
}

// Hands both buttons back through the reference parameters. Because accept() is virtual,
// connecting to QDialog::accept still runs the override of the dialog passed in, which stores the
// fields before closing.
void MakeButtons(QDialog* dialog, QVBoxLayout* outer, QPushButton*& ok, QPushButton*& cancel) {
  ok = new QPushButton(QStringLiteral("&Ok"), dialog);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setAccessibleName(QStringLiteral("Ok"));
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAccessibleName(QStringLiteral("Cancel"));
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  outer->addLayout(row);
}

// Must be called after the layout is filled, since sizeHint() is computed from it. The template
// size, converted by the dialog's font, is only a lower bound; the dialog opens larger when its
// contents need more room.
void SizeFromTemplate(QDialog* dialog, int widthUnits, int heightUnits) {
  const QFontMetrics fm(dialog->font());
  dialog->setMinimumSize(DialogUnitsX(fm, widthUnits), DialogUnitsY(fm, heightUnits));
  // The whole layout, not adjustSize's two thirds of a small screen.
  dialog->resize(dialog->sizeHint().expandedTo(dialog->minimumSize()));
}

}  // namespace

// ---------------------------------------------------------------- Setup_dlg

SetupDialog::SetupDialog(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Setup_dlg"));
  setWindowTitle(QStringLiteral("Kestrel Setup"));
  setAccessibleName(QStringLiteral("Kestrel Setup"));
  setModal(true);

  // Created in the order of the template, which is also the tab order.
  // The values and limits are the settings store's: a field holds what the
  // setting holds.
  auto showing = [this](int id, const char* key, const char* accessible, const std::string& value,
                        bool hidden) {
    QLineEdit* e = MakeEdit(this, key, QString::fromUtf8(accessible), static_cast<int>(SettingLimit(key)), value,
                            hidden);
    edits_[id] = Field{e, key, value};
    return e;
  };
  auto edit = [&showing](int id, const char* key, const char* accessible, bool hidden = false) {
    return showing(id, key, accessible, *SettingText(key), hidden);
  };
  auto check = [this](int id, const char* key, const char* text) {
    checks_[id] = MakeCheck(this, key, QString::fromUtf8(text), *SettingFlag(key));
  };
  QLineEdit* newsHost = edit(101, "nntp-host", "News Host Name");
  QLineEdit* mailHost = edit(102, "smtp-host", "Mail Host Name");
  QLineEdit* user = edit(103, "user", "E-Mail Address");
  QLineEdit* site = edit(104, "site", "E-Mail Address after @");
  QLineEdit* fullname = edit(105, "fullname", "Full name");
  QLineEdit* organization = edit(106, "organization", "Organization");
  QLineEdit* signame = edit(107, "signame", "Signature file name");
  QLineEdit* popHost = edit(108, "pop-host", "POP Host name");
  QLineEdit* popUser = edit(109, "pop-username", "POP Username");
  QLineEdit* popPassword = edit(110, "pop-password", "POP Password", true);
  check(111, "pop-readonly", "Fetch Read-only");
  check(115, "fetch-start", "Fetch at startup");
  QLineEdit* nntpUser = edit(112, "nntp-username", "NNTP Username");
  QLineEdit* nntpPassword = edit(113, "nntp-password", "NNTP Password", true);
  check(116, "news-start", "News on startup");
  // The zone is shown as the offset it stands for.
  QLineEdit* timeZone = showing(114, "time-zone", "Time Zone", TimeZoneText(), false);
  // Secure connections and the mail server's login.
  auto choice = [this](int id, const char* key, const char* accessible, const char* upgrade) {
    const std::uint8_t value = *SettingFlag(key);
    QComboBox* box = MakeTlsChoice(this, key, QString::fromUtf8(accessible), QString::fromUtf8(upgrade), value);
    choices_[id] = TlsChoice{box, key, value};
    return box;
  };
  QComboBox* newsTls = choice(117, "nntp-tls", "News TLS", "STARTTLS");
  QComboBox* popTls = choice(118, "pop-tls", "POP TLS", "STLS");
  QComboBox* mailTls = choice(119, "smtp-tls", "Mail TLS", "STARTTLS");
  QLineEdit* smtpUser = edit(120, "smtp-username", "SMTP Username");
  QLineEdit* smtpPassword = edit(121, "smtp-password", "SMTP Password", true);
  QLineEdit* fingerprints = edit(122, "tls-fingerprints", "Trusted certificates");
  // Offered checked when a secret service answers and the user has not chosen.
  checks_[123] = MakeCheck(this, "keyring", QStringLiteral("Passwords in the keyring"), KeyringProposed());
  checks_[123]->setProperty("proposed", checks_[123]->isChecked());
  fingerprints->setToolTip(QStringLiteral(
      "SHA-256 fingerprints of server certificates to accept although they fail the check, "
      "separated by blanks or commas"));

  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  int row = 0;
  auto pair = [&](const char* label, QWidget* field, int column, int span = 1) {
    AddLabel(grid, QString::fromUtf8(label), field, row, column, this);
    grid->addWidget(field, row, column + 1, 1, span);
  };
  auto rule = [&] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, row++, 0, 1, 4);
  };
  // Servers and identity.
  pair("News Host Name", newsHost, 0);
  pair("Mail Host Name", mailHost, 2);
  ++row;
  AddLabel(grid, "E-Mail Address", user, row, 0, this);
  auto* address = new QHBoxLayout;
  address->addWidget(user, 1);
  auto* at = new QLabel(QStringLiteral("@"), this);
  at->setBuddy(site);
  address->addWidget(at);
  address->addWidget(site, 1);
  grid->addLayout(address, row++, 1, 1, 3);
  pair("Full name", fullname, 0, 3);
  ++row;
  pair("Organization", organization, 0, 3);
  ++row;
  pair("Signature file name", signame, 0);
  pair("Time Zone", timeZone, 2);
  ++row;
  rule();
  // The mailbox.
  pair("POP Host name", popHost, 0);
  pair("POP Username", popUser, 2);
  ++row;
  pair("Password", popPassword, 0);
  auto* popChecks = new QHBoxLayout;
  popChecks->addWidget(checks_[111]);
  popChecks->addWidget(checks_[115]);
  popChecks->addStretch(1);
  grid->addLayout(popChecks, row++, 2, 1, 2);
  rule();
  // The news server's login.
  pair("NNTP Username", nntpUser, 0);
  pair("Password", nntpPassword, 2);
  ++row;
  grid->addWidget(checks_[116], row, 1, 1, 1);
  grid->addWidget(checks_[123], row++, 2, 1, 2);
  // Secure connections and the mail server's login, without a rule of their
  // own: the dialog still fits a small screen at twice the scale.
  pair("News TLS", newsTls, 0);
  pair("POP TLS", popTls, 2);
  ++row;
  pair("Mail TLS", mailTls, 0);
  pair("SMTP Username", smtpUser, 2);
  ++row;
  pair("SMTP Password", smtpPassword, 0);
  pair("Trusted certificates", fingerprints, 2);
  ++row;
  outer->addLayout(grid);

  MakeButtons(this, outer, ok_, cancel_);
  // The grid places the fields out of the template order; keep its tab order.
  QWidget* order[] = {newsHost, mailHost,    user,        site,         fullname,
                      organization, signame, popHost,     popUser,      popPassword,
                      checks_[111], checks_[115], nntpUser, nntpPassword, checks_[116],
                      timeZone,     newsTls,      popTls,       mailTls,  smtpUser,     smtpPassword,
                      fingerprints, checks_[123], ok_,          cancel_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  newsHost->setFocus();
  SizeFromTemplate(this, 263, 152);
}

// Looks a text field up by its template id. find() is used so that an unknown id gives nullptr and
// adds no entry; the two lookups below work the same way.
QLineEdit* SetupDialog::Edit(int id) const {
  auto it = edits_.find(id);
  return it == edits_.end() ? nullptr : it->second.edit;
}

QComboBox* SetupDialog::Choice(int id) const {
  auto it = choices_.find(id);
  return it == choices_.end() ? nullptr : it->second.box;
}

QCheckBox* SetupDialog::Check(int id) const {
  auto it = checks_.find(id);
  return it == checks_.end() ? nullptr : it->second;
}

void SetupDialog::accept() {
  // The texts go in as typed: no blanks removed, no lower-casing (the
  // parameter file's rules apply when it is next read). A field left as it
  // was shown keeps the setting's bytes exactly.
  for (const auto& [id, f] : edits_) {
    std::string* target = SettingText(f.key);
    if (!target || f.key == "time-zone" || SharedKeys.count(f.key)) continue;
    if (!f.edit->isModified() || f.edit->text() == FromBytes(f.shown)) continue;
    *target = FieldValue(f.edit, f.key);
  }
  const Field& zone = edits_.at(114);
  if (!SharedKeys.count(zone.key) && zone.edit->isModified() && zone.edit->text() != FromBytes(zone.shown))
    SetTimeZoneText(FieldValue(zone.edit, zone.key));
  // The check boxes apply whatever the shared file holds.
  for (int id : {111, 115, 116}) {
    const QCheckBox* box = checks_.at(id);
    *SettingFlag(box->objectName().toStdString()) = box->isChecked() ? 1 : 0;
  }
  // Taking the keyring, or turning down the offer, is the user's choice and
  // kept; a box left unchecked that was never offered decides nothing.
  const bool keyring = checks_.at(123)->isChecked();
  Settings.keyring = keyring ? 1 : 0;
  if (keyring || checks_.at(123)->property("proposed").toBool()) Settings.keyringGiven = true;
  // A TLS choice left as shown keeps the setting's value.
  for (const auto& [id, c] : choices_) {
    if (SharedKeys.count(c.key)) continue;
    *SettingFlag(c.key) = TlsSettingAfterChoice(c.shown, c.box->currentIndex());
  }
  QDialog::accept();
}

// ---------------------------------------------------------------- Net_wsk

NetworkDialog::NetworkDialog(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Net_wsk"));
  setWindowTitle(QStringLiteral("Network Configuration"));
  setAccessibleName(QStringLiteral("Network Configuration"));
  setModal(true);

  // Own address: 0.0.0.0 until a connection has been made in this run.
  address_ = MakeEdit(this, "ip-address", QStringLiteral("IP address"), 15,
                      DottedText(NetworkConfig.myIp));
  address_->setReadOnly(true);
  shownTimeServer_ = FromBytes(DottedText(NetworkConfig.timeServers[0]));
  timeServer_ = MakeEdit(this, "time-host", QStringLiteral("Time server"), 255,
                         DottedText(NetworkConfig.timeServers[0]));
  shownDomain_ = FromBytes(NetworkConfig.domain);
  domain_ = MakeEdit(this, "domain", QStringLiteral("Domain Suffix"), static_cast<int>(SettingLimit("domain")),
                     NetworkConfig.domain);

  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 2);
  AddLabel(grid, "IP address", address_, 0, 0, this);
  grid->addWidget(address_, 0, 1);
  AddLabel(grid, "Time server", timeServer_, 0, 2, this);
  grid->addWidget(timeServer_, 0, 3);
  AddLabel(grid, "Domain Suffix", domain_, 1, 0, this);
  grid->addWidget(domain_, 1, 1, 1, 3);
  outer->addLayout(grid);
  MakeButtons(this, outer, ok_, cancel_);
  timeServer_->setFocus();
  SizeFromTemplate(this, 264, 60);
}

// These ids belong to this dialog alone: 101 is the own address here but the news host in
// SetupDialog.
QLineEdit* NetworkDialog::Edit(int id) const {
  switch (id) {
    case 101: return address_;
    case 105: return timeServer_;
    case 106: return domain_;
    default: return nullptr;
  }
}

void NetworkDialog::accept() {
  // The stored name-server address has no field here and stays as it is.
  if (!SharedKeys.count("time-host") && timeServer_->text() != shownTimeServer_)
    NetworkConfig.timeServers[0] = ParseDottedAddress(timeServer_->text().toStdString());
  if (!SharedKeys.count("domain") && domain_->text() != shownDomain_)
    NetworkConfig.domain = FieldValue(domain_, "domain");
  QDialog::accept();
}

// ---------------------------------------------------------------- opening

bool RunSetupDialog(QWidget* owner) {
  // The dialog lives on the stack and exec() blocks until it is closed, so its controls are gone
  // when this function returns.
  SetupDialog dialog(owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  WriteSettingsFile(ParameterFilePath);  // not reported: the old file stays whole
  return true;
}

// True means the dialog was accepted and NetworkConfig updated; it does not tell whether the file
// could be written.
bool RunNetworkDialog(QWidget* owner) {
  NetworkDialog dialog(owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  WriteSettingsFile(ParameterFilePath);
  return true;
}

// Connects both dialogs to the main window's hooks, with the calling frame as their owner. The
// lambdas drop the result, so the hook's caller does not learn whether the user accepted or
// cancelled.
void InstallSetupDialogHooks() {
  FrameHooks().setupDialog = [](QWidget* frame) { RunSetupDialog(frame); };
  FrameHooks().networkSetupDialog = [](QWidget* frame) { RunNetworkDialog(frame); };
}
