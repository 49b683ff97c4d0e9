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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mailsearch.h"
#include "mail/mailstore.h"
#include "mail/smtp.h"
#include "views/panewindow_qt.h"
#include "views/searchresults_qt.h"

class ListPane;
class QPushButton;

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

  // ListPaneWindow steps.
  void FillItems(bool scan) override;
  void SelectGroup() override;
  void OpenItem() override;
  void SelectItem() override;
  void PaneKey(int paneId, int code) override;

  bool HandleCommand(int command) override;
  int CommandChecked(int command) const override;

 protected:
  void ButtonPressed(int id) override;
  void showEvent(QShowEvent* event) override;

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

  QPointer<SearchResultsWindow> searchWindow_;
  std::vector<MailHit> found_;  // the results listed

  MailStore store_;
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
