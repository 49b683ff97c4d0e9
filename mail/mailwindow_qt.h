// The mail window: the child window "Mail" in which the user reads and files
// mail. In list mode it shows the folders (Groups pane) over the items of the
// folder on show (Items pane); in viewer mode the item. It owns the
// MailStore and binds the menu commands, the accelerator keys, its buttons
// and the keys of its panes to the engine's operations (mail/mailstore.h,
// mail/mailitems.h, mail/pop3.h, mail/smtp.h, text/uudecode.h) and to the
// composers.
//
// Also here: "Move_dlg", the choice of a target folder, which the news
// window's archive command (news/archive_qt.h) uses too.
#pragma once

#include <QDialog>
#include <QPointer>

#include <map>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/itemfilter.h"
#include "mail/mailsearch.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "views/panewindow_qt.h"
#include "views/searchresults_qt.h"

class ListPane;
class QLineEdit;
class QPushButton;
class QTimer;

// Buttons of the mail window after the four of the list panes.
constexpr int kMailButtonFetch = 105;
constexpr int kMailButtonMail = 106;
constexpr int kMailButtonReply = 107;
constexpr int kMailButtonMove = 108;
constexpr int kMailButtonDelete = 109;
constexpr int kMailButtonPrint = 110;
constexpr int kMailButtonSend = 111;

class MailWindow : public ListPaneWindow {
  Q_OBJECT
 public:
  explicit MailWindow(QWidget* parent = nullptr, std::string directory = {});
  ~MailWindow() override;

  MailStore& Store() { return store_; }

  // Set-up (on the first show, or called earlier): the folders, the fixed
  // ones created when missing, the folder pane, list mode. Runs once.
  void Setup();
  bool IsSetUp() const { return setUp_; }

  // The item line of item `index`: status, from and subject fitted to their
  // columns, date, separated by tabs.
  std::string ItemLine(int index) const;
  // The line of the item pane rebuilt from its item.
  void RedrawLine(int index);
  // The selected folder line ("" when none).
  std::string SelectedFolderTitle() const;
  // Selects the folder line of `title` and the folder (the items are
  // emptied); false when the pane has no such line.
  bool SelectFolderLine(std::string_view title);

  // File, "Search mail..." (kCmdSearchMail): the results window (made on
  // first use, then raised) over the text of every folder; a result opens
  // its item in its folder.
  void SearchMail();
  SearchResultsWindow* SearchWindow() const { return searchWindow_; }
  void OpenFound(const std::string& folder, std::int64_t start);

  // Asks for a title and creates the folder ("Insert folder"); the title of
  // the new folder, or "" when none was created.
  std::string InsertFolderStep();
  // "Move_dlg": the folder chosen, or -1.
  int ChooseFolder();
  // A folder created by someone else (the archive command) goes into the pane.
  void FolderAdded(std::string_view title);

  // The timed new-mail check ("check-mail" minutes; the timer runs while
  // the window lives): when it may run (mail/mailcheck.h), a fetch into "Incoming
  // Mail" and a desktop notice naming what came. True when it ran.
  bool CheckMailNow();
  QTimer* CheckTimer() const { return checkTimer_; }
  // The unread count shown beside a folder line.
  int UnreadOf(const std::string& title) const;

  // ListPaneWindow steps.
  void FillItems(bool scan) override;
  void SelectGroup() override;
  void OpenItem() override;
  void SelectItem() override;
  void PaneKey(int paneId, int code) override;

  bool HandleCommand(int command) override;
  int CommandChecked(int command) const override;

  // The filter line over the item list ("Filter list"): shown and focused;
  // typing narrows the list to the items whose sender or subject holds the
  // text; Escape empties and hides it.
  QLineEdit* FilterLine() const { return filterLine_; }
  const ItemFilter& Filter() const { return filter_; }
  void HideFilter();

 protected:
  void ButtonPressed(int id) override;
  void showEvent(QShowEvent* event) override;
  void LayoutContent(const QRect& content) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowItemStatus();
  void ClearItemText();
  bool EnsureItemText();
  void Fetch();
  void SendQueued();
  void InsertFolder();
  void DeleteFolder();
  void CompressFolder();
  // Deletes the item on show and shows the next (or the lists).
  void RemoveShownItem(int index);
  void DeleteItems();
  void MoveItems();
  void Compose(int command);
  // The status letter of an answered message, once the answer has gone.
  void StatusSent(const StatusMark& mark);
  // The folder on show read again (a message was appended to it).
  void RefreshOpenFolder();
  // "Refused Mail": the queued messages the server refused, listed like a
  // folder while there are any; Enter opens one in a composer to be changed
  // and sent again, Delete removes it.
  void ShowRefusedLine();
  void FillRefused();
  void ShowRefusedStatus();
  void OpenRefused();
  void DeleteRefused();
  bool RefusedCommand(int command);
  void SaveOrAppend(bool append);
  void Print();
  void Extract();
  void ToggleView(int command);
  void SetSortMode(int mode);
  void ShowItemText();
  // The item lines of the folder on show: every line made anew, the
  // filter's rows, the pane showing them.
  void ListItems();
  void ShowRows();
  void ClearItemRows();
  // Item `item` has left the store's list: its line and row go.
  void ItemGone(int item);
  void DeleteItemOfRow(int row);
  void ShowFilter();
  // Hidden and emptied without listing the rows again.
  void DropFilter();
  void FilterEdited(const QString& text);

  // The unread counts beside the folder lines: the folder on show counted
  // from its items, every folder from its file.
  void CountShownUnread();
  void CountFolderUnread(std::string_view title);
  void CountAllUnread();

  QPointer<SearchResultsWindow> searchWindow_;
  std::vector<MailHit> found_;  // the results listed

  MailStore store_;
  // The lines of all the items, by item; the filter picks the rows shown.
  std::vector<std::string> itemLines_;
  ItemFilter filter_;
  QLineEdit* filterLine_ = nullptr;
  bool filterShown_ = false;
  std::map<std::string, int> unread_;  // by folder title
  QTimer* checkTimer_ = nullptr;
  bool setUp_ = false;
  bool refreshArmed_ = false;
  bool refusedShown_ = false;  // the "Refused Mail" line is the one selected
  std::vector<RefusedMessage> refused_;
};

// "Move_dlg", captioned "Select Mail Folder": the folders in their order
// (list 101), "&Ok" (1), "&Cancel" (2) and "Create" (102). OK or a double
// click closes it only when a line is selected.
class MoveDialog : public QDialog {
  Q_OBJECT
 public:
  MoveDialog(MailWindow& window, QWidget* parent = nullptr);
  ListPane* List() const { return list_; }
  QPushButton* CreateButton() const { return create_; }
  // The folder index chosen (valid after Accepted).
  int Chosen() const { return chosen_; }
  void Refill();

 public slots:
  void accept() override;

 private:
  MailWindow& window_;
  ListPane* list_;
  QPushButton* create_;
  int chosen_ = -1;
};

// Makes the frame create a MailWindow for its "Mail" child and gives the
// composers its store.
void InstallMailWindow();
// The mail window on screen (null when there is none).
MailWindow* CurrentMailWindow();
