// The subscribe dialog "Subscribe_dlg": the top-level names of every known
// group (101), a search text (102), and the subscribed (103) and
// unsubscribed (104) groups under the chosen name, containing the text, or
// new in this run (button 105). Choosing a group (Space, Enter or a double
// click) in 103 unsubscribes it at once, in 104 subscribes it; the news
// window's group list follows. Moving through the lists changes nothing.
#pragma once

#include <QDialog>

#include <string>

class ListPane;
class NewsWindow;
class QLineEdit;
class QPushButton;
struct GroupPick;

class SubscribeDialog : public QDialog {
  Q_OBJECT
 public:
  // The ids of the three lists (in their notifications).
  enum ListId { kTopLevelId = 101, kSubscribedId = 103, kUnsubscribedId = 104 };

  // `newGroups`: NEWGROUPS has just added groups; the dialog then lists
  // them and says so.
  SubscribeDialog(NewsWindow& news, bool newGroups, QWidget* parent = nullptr);

  ListPane* TopLevelList() const { return topLevel_; }
  QLineEdit* SearchEdit() const { return search_; }
  ListPane* SubscribedList() const { return subscribed_; }
  ListPane* UnsubscribedList() const { return unsubscribed_; }
  QPushButton* NewGroupsButton() const { return newGroupsButton_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Fill(const GroupPick& pick);
  void TopLevelChosen();
  void SearchChanged();
  void ShowNewGroups();
  void SubscribedChosen();
  void UnsubscribedChosen();

  NewsWindow& news_;
  bool newGroups_;
  bool told_ = false;
  ListPane* topLevel_;
  QLineEdit* search_;
  ListPane* subscribed_;
  ListPane* unsubscribed_;
  QPushButton* ok_;
  QPushButton* newGroupsButton_;
};
