/*
 * Puts the engine's questions on screen as modal Qt dialogs and turns the outcome back into the
 * engine's own types. Both entry points convert their byte strings for display, take the same
 * parent window and block in exec() until the user answers, so callers get the result as a plain
 * return value.
 */
#include "app/prompter_qt.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "views/displaytext_qt.h"

namespace {
QString Text(std::string_view s) { return TextFromBytes(s); }
}  // namespace

QWidget* QtPrompter::Parent() const {
  // activeWindow() is null while no window of the program is active; owner_ is a QPointer, so a
  // destroyed owner yields null and the dialog opens without a parent.
  if (QWidget* w = QApplication::activeWindow()) return w;
  return owner_.data();
}

Answer QtPrompter::Ask(std::string_view caption, std::string_view text, Buttons buttons,
                       Icon icon) {
  QMessageBox box(Parent());
  box.setWindowTitle(Text(caption));
  box.setText(Text(text));
  switch (icon) {
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning:
    case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
  }
  QMessageBox::StandardButtons set;
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (buttons) {
    case Buttons::Ok: set = QMessageBox::Ok; escape = QMessageBox::Ok; break;
    case Buttons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
    case Buttons::YesNo: set = QMessageBox::Yes | QMessageBox::No; escape = QMessageBox::No; break;
    case Buttons::YesNoCancel:
      set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    case Buttons::RetryCancel: set = QMessageBox::Retry | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
    case Buttons::YesNoDefaultNo: set = QMessageBox::Yes | QMessageBox::No; escape = QMessageBox::No; break;
  }
  box.setStandardButtons(set);
  // Esc and the close button give this answer: Cancel for YesNoCancel, No for YesNo, Ok where that
  // is the lone button.
  box.setEscapeButton(escape);
  // Enter then picks No; this is the one difference from YesNo.
  if (buttons == Buttons::YesNoDefaultNo) box.setDefaultButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Retry: return Answer::Retry;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: break;
  }
  // Closed by the window manager: the box's escape answer.
  switch (escape) {
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: return Answer::Ok;
  }
}

bool QtPrompter::Input(std::string_view caption, std::string_view prompt, std::string& text,
                       std::size_t maxLength, bool hidden) {
  QInputDialog dialog(Parent());
  dialog.setWindowTitle(Text(caption));
  dialog.setLabelText(Text(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setTextValue(Text(text));
  // QInputDialog has no length setter, so the limit goes on its inner line edit, which also cuts a
  // longer initial text.
  if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setMaxLength(static_cast<int>(maxLength));
  // On cancel the caller's text stays untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  text = dialog.textValue().toStdString();
  // The edit counts UTF-16 units, but this limit is in bytes: with maxLength 4, "ééé" passes the
  // edit, is 6 bytes in UTF-8 and is cut to 4.
  if (text.size() > maxLength) text.resize(maxLength);
  return true;
}
