/*
 * Builds the subscribe dialog and applies each choice at once. A top-level choice, a change of the
 * search text and the New Groups button each run a query over the session's allGroups, and Fill
 * replaces both group panes with the answer, so the latest of the three decides what is shown.
 * Opening a row changes the subscription in the session first, then tells the news window, then
 * moves the row across. OK only closes the dialog.
 */
#include "news/subscribedialog_qt.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

#include "views/busywindow_qt.h"
#include "base/prompts.h"
#include "news/newswindow_qt.h"
#include "news/subscribe.h"
#include "views/listpane_qt.h"

SubscribeDialog::SubscribeDialog(NewsWindow& news, bool newGroups, QWidget* parent)
    : QDialog(parent ? parent : news.window()), news_(news), newGroups_(newGroups) {
  setObjectName("Subscribe_dlg");
  setWindowTitle("Subscribe to News Groups");
  topLevel_ = new ListPane(kTopLevelId, "Top level Hierarchy", this);
  search_ = new QLineEdit(this);
  search_->setObjectName("Search");
  search_->setAccessibleName("Search");
  search_->setMaxLength(255);
  subscribed_ = new ListPane(kSubscribedId, "Subscribed groups", this);
  unsubscribed_ = new ListPane(kUnsubscribedId, "Unsubscribed groups", this);
  // Moving through a list only selects; Space, Enter or a double click
  // chooses the group. Enter where nothing is being chosen presses OK.
  topLevel_->SetEnterToWindow(true);
  subscribed_->SetChoosing(true);
  unsubscribed_->SetChoosing(true);
  ok_ = new QPushButton("&OK", this);
  ok_->setObjectName("OK");
  ok_->setDefault(true);
  newGroupsButton_ = new QPushButton("&New Groups", this);
  newGroupsButton_->setObjectName("NewGroups");
  newGroupsButton_->setAccessibleName("New Groups");
  newGroupsButton_->setAutoDefault(false);

  auto label = [this](const char* text, QWidget* buddy) {
    auto* l = new QLabel(text, this);
    l->setBuddy(buddy);
    return l;
  };
  auto* grid = new QGridLayout(this);
  grid->addWidget(label("&Top level Hierarchy", topLevel_), 0, 0);
  grid->addWidget(topLevel_, 1, 0, 3, 1);
  grid->addWidget(label("&Search", search_), 0, 1);
  grid->addWidget(search_, 1, 1);
  grid->addWidget(label("S&ubscribed groups", subscribed_), 2, 1);
  grid->addWidget(subscribed_, 3, 1);
  grid->addWidget(label("Unsu&bscribed groups", unsubscribed_), 2, 2);
  grid->addWidget(unsubscribed_, 3, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(newGroupsButton_);
  buttons->addWidget(ok_);
  grid->addLayout(buttons, 4, 0, 1, 3);
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(2, 3);
  grid->setRowStretch(3, 1);
  resize(760, 480);

  // Top-level names, in store order, each once.
  std::vector<std::string> tops = TopLevelNames(news_.Session().allGroups);
  topLevel_->SetLines(std::move(tops));

  // The handlers are connected after the top-level list is filled, so a notification sent during
  // that filling cannot run TopLevelChosen.
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(newGroupsButton_, &QPushButton::clicked, this, [this] { ShowNewGroups(); });
  connect(search_, &QLineEdit::textChanged, this, [this] { SearchChanged(); });
  // Notify carries a code for what happened, and only the wanted one runs the action: a selection
  // change in a group pane subscribes nothing.
  auto on = [](ListPane* pane, int wanted, std::function<void()> run) {
    QObject::connect(pane, &ListPane::Notify, pane, [wanted, run](int, int code) {
      if (code == wanted) run();
    });
  };
  on(topLevel_, kPaneSelectionChanged, [this] { TopLevelChosen(); });
  on(subscribed_, kPaneOpen, [this] { SubscribedChosen(); });
  on(unsubscribed_, kPaneOpen, [this] { UnsubscribedChosen(); });
  if (newGroups_) ShowNewGroups();
}

void SubscribeDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // told_ is set before the timer starts, so hiding and showing the dialog again does not repeat
  // the notice. With `this` as context, the call is dropped if the dialog is destroyed first.
  if (newGroups_ && !told_) {
    told_ = true;
    // Once the dialog is on screen.
    QTimer::singleShot(0, this, [] { Notice("Subscribe", "There are new news-groups", Icon::Information); });
  }
}

void SubscribeDialog::Fill(const GroupPick& pick) {
  subscribed_->SetLines(pick.subscribed);
  unsubscribed_->SetLines(pick.unsubscribed);
}

void SubscribeDialog::TopLevelChosen() {
  const std::string top = topLevel_->Line(topLevel_->SelectedLine());
  // An empty name would make GroupsUnder look for the prefix ".", so the panes are left as they
  // are.
  if (top.empty()) return;
  WaitCursor wait;
  Fill(GroupsUnder(news_.Session().allGroups, top));
}

void SubscribeDialog::SearchChanged() {
  WaitCursor wait;
  // Runs at each change of the text; clearing the field empties both panes.
  Fill(GroupsContaining(news_.Session().allGroups, search_->text().toStdString()));
}

void SubscribeDialog::ShowNewGroups() { Fill(NewGroups(news_.Session().allGroups)); }

void SubscribeDialog::SubscribedChosen() {
  const int row = subscribed_->SelectedLine();
  const std::string name = subscribed_->Line(row);
  if (name.empty()) return;
  news_.Session().SetSubscribed(name, false);
  news_.GroupUnsubscribed(name);
  // The row is moved by hand instead of running the query again, so the other rows stay as the
  // last pick left them.
  unsubscribed_->AddLine(name);
  subscribed_->DeleteLine(row);
  // The same row now holds the next group, ready to be chosen. After the last of 5 rows (row 4)
  // goes, 4 remain and min(4, 3) selects row 3; an emptied pane gives -1.
  subscribed_->SelectLine(std::min(row, subscribed_->Count() - 1));
}

void SubscribeDialog::UnsubscribedChosen() {
  const int row = unsubscribed_->SelectedLine();
  const std::string name = unsubscribed_->Line(row);
  if (name.empty()) return;
  // Whether the session took the subscription is read back with FindSubscribed; when it did not,
  // the news window and both panes stay unchanged.
  news_.Session().SetSubscribed(name, true);
  if (news_.Session().FindSubscribed(name) < 0) return;  // the store is full
  news_.GroupSubscribed(name);
  subscribed_->AddLine(name);
  unsubscribed_->DeleteLine(row);
  unsubscribed_->SelectLine(std::min(row, unsubscribed_->Count() - 1));
}
