// Completion of addresses in a To or Cc field: as the user types, the
// element after the last comma is looked up in the address book and a popup
// lists "Name <address>" of every entry a word of whose name, or whose
// address, starts with it. Choosing one replaces that element only. The
// popup is a QCompleter over a model of the book's matches: the book's own
// sorted index does the lookup, so the list stays instant with a large book.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QStringList>

#include <functional>

class AddressBook;
class QCompleter;
class QLineEdit;

// The entries that complete the typed prefix, shown as a To field takes them.
class AddressCompletionModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_.size(); }
  QVariant data(const QModelIndex& index, int role) const override;
  void SetRows(QStringList rows);

 private:
  QStringList rows_;
};

class AddressCompleter : public QObject {
  Q_OBJECT
 public:
  // The most entries the popup lists.
  static constexpr int kShownMax = 50;
  // Completes in `field` (its child from now on) from the book `book` returns.
  AddressCompleter(QLineEdit* field, std::function<AddressBook&()> book);

  QCompleter* Completer() const { return completer_; }
  AddressCompletionModel* Model() const { return model_; }
  // Looks up the element before the caret and shows or hides the popup.
  void Update();
  // Puts `text` in place of the element before the caret.
  void Choose(const QString& text);

 private:
  QLineEdit* field_;
  std::function<AddressBook&()> book_;
  QCompleter* completer_;
  AddressCompletionModel* model_;
  bool shown_ = false;  // the popup exists
};
