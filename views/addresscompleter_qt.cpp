/*
 * Offers address book matches for the element being typed in an address field and puts the chosen
 * one in its place. An edit by the user runs Update, which fills the model and opens or hides the
 * popup; picking a row there runs Choose, which rewrites the field. Both work from the text before
 * the caret, so what follows the caret does not affect the lookup.
 */
#include "views/addresscompleter_qt.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

#include "mail/addressbook.h"
#include "views/displaytext_qt.h"

QVariant AddressCompletionModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole) return rows_[index.row()];
  return {};
}

void AddressCompletionModel::SetRows(QStringList rows) {
  if (rows == rows_) return;
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

AddressCompleter::AddressCompleter(QLineEdit* field, std::function<AddressBook&()> book)
    : QObject(field), field_(field), book_(std::move(book)) {
  setObjectName("addressCompleter");
  model_ = new AddressCompletionModel(this);
  completer_ = new QCompleter(this);
  completer_->setModel(model_);
  // Only the widget is set here: with QLineEdit::setCompleter the field itself would put the
  // completion in place of its whole text.
  completer_->setWidget(field);
  // The book has chosen the rows: the completer shows them all.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setMaxVisibleItems(10);
  // The popup (a window of its own) is made when there is first something
  // to show.
  connect(field, &QLineEdit::textEdited, this, [this] { Update(); });
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
          [this](const QString& text) { Choose(text); });
}

void AddressCompleter::Update() {
  const std::string before = BytesFromText(field_->text().left(field_->cursorPosition()), 4096);
  const std::string typed = before.substr(TypedElementStart(before));
  QStringList rows;
  for (const AddressEntry* e : book_().Complete(typed, kShownMax))
    rows.push_back(TextFromBytes(AddressFieldText(*e)));
  model_->SetRows(rows);
  if (rows.isEmpty()) {
    if (shown_) completer_->popup()->hide();
  } else {
    if (!shown_) completer_->popup()->setAccessibleName("Address completions");
    shown_ = true;
    completer_->complete();
    completer_->popup()->setCurrentIndex(model_->index(0, 0));
  }
}

void AddressCompleter::Choose(const QString& text) {
  const QString all = field_->text();
  const int caret = field_->cursorPosition();
  const std::string before = BytesFromText(all.left(caret), 4096);
  // TypedElementStart counts bytes, the field counts QChars, so the bytes before the element are
  // turned back into text and measured. If 5 bytes give 4 characters, the element starts at 4.
  const int start = TextFromBytes(before.substr(0, TypedElementStart(before))).size();
  // setText does not emit textEdited, so the replacement starts no new lookup.
  field_->setText(all.left(start) + text + all.mid(caret));
  field_->setCursorPosition(start + text.size());
  if (shown_) completer_->popup()->hide();
}
