// Local mail folders: one text file per folder (".MFL", its format in
// mail/folderfile.h), its messages one after another, each opened by a
// "From " separator line. The store keeps the list of folders, the
// summaries of the folder on show and the text of the message being read.
// Every writer of mail (POP3, sent mail, posted news, archived articles)
// goes through the append operations here or AppendMessageToFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/collection.h"
#include "base/shortstring.h"
#include "base/textfile.h"
#include "mail/folderfile.h"
#include "text/articletext.h"

// The fixed folders the mail window creates when missing.
inline constexpr std::string_view kIncomingMailTitle = "Incoming Mail";
inline constexpr std::string_view kOutgoingMailTitle = "Outgoing Mail";
inline constexpr std::string_view kOutgoingNewsTitle = "Outgoing News";

struct MailFolder {
  ShortString title;       // default "[" + file name + "]"
  ShortString path;        // the file read and written (after an "@" line)
  std::int16_t deletedCount = 0;
};

// The message a reply, forward or bounce answers, to be marked A, F or B
// once the answer has been sent or queued (MailStore::StatusMarkFor and
// ApplyStatusMark): the folder file, where the message starts and where its
// status letter is, and the bytes from its separator to its status line
// (how it is known again; at most kStatusMarkHead of them).
struct StatusMark {
  std::string folderPath;
  std::int64_t start = -1;
  std::int64_t statusOffset = -1;
  char letter = 0;
  std::string head;
};

enum class ItemSortMode { ByDate = 0, ByName = 1, BySubject = 2, ByThread = 3, Unsorted = 4 };

// Where the mail directory's folders and temporary files live; "" = MailDir.
class MailStore {
 public:
  explicit MailStore(std::string directory = {});

  // Folder list.
  void LoadFolders();
  bool CreateFolder(std::string_view title);
  int FindFolder(std::string_view title) const;  // -1 when none
  void SelectFolder(int index);
  bool DeleteFolder(int index);
  // Creates the three fixed folders when missing (mail window set-up).
  void EnsureStandardFolders();

  // The folder on show.
  void ScanFolder();
  bool CompressFolder();
  // The compression policy applied after each scan of a loaded folder:
  // true when the folder should be compressed now.
  bool CompressionDue() const;
  // The policy itself: compresses when due and scans again; a failed
  // compression asks "Retry" / "Cancel". True when the folder was compressed.
  bool ApplyCompressionPolicy();
  void SetSortMode(ItemSortMode mode);  // re-sorts the current items
  ItemSortMode SortMode() const { return sortMode_; }

  void SelectItem(int index);
  char ItemStatus(int index) const;  // '?' outside the list
  void SetItemStatus(int index, char letter);
  // The mark for item `index` of the folder on show (an empty mark, which
  // marks nothing, when there is no such item).
  StatusMark StatusMarkFor(int index, char letter) const;
  // Writes the letter of `mark` into its folder file, whichever folder is
  // on show now, when the message is still where it was (the same bytes
  // from `start` to its status line at `statusOffset`). Returns the index of
  // the item in the folder on show when it is listed there, else -1.
  int ApplyStatusMark(const StatusMark& mark);
  // An item opened for reading: a new one (N, or no letter) becomes R; the
  // letters of replied, forwarded and bounced items stay.
  void MarkItemRead(int index);
  void DeleteItem(int index);
  bool CopyItem(int index, LineSink& out);
  bool CopyItemToFile(int index, const std::string& path);  // appends
  bool MoveItem(int index, const MailFolder& target);

  bool AppendMessageFile(const MailFolder& folder, std::string_view sender,
                         std::string_view date, TextReader& source);
  // `folder` null: true at once. `stored`, when given, receives where the
  // message went (its start, status line and letter).
  bool AppendMessageLines(const std::vector<std::string>& lines, std::string_view sender,
                          std::string_view date, const MailFolder* folder, FolderItem* stored = nullptr);

  // The current item into `itemText` (word wrap, full headers and width as
  // the options say; rot 13 is for news only).
  void LoadItemText(const ArticleLoadOptions& options = {});

  const std::string& Directory() const;

  // The folder on show and the selected item (null when none); the
  // indexes are -1 when none.
  MailFolder* CurrentFolder();
  FolderItem* CurrentItem();

  Collection<MailFolder> folders;  // sorted by title, case-blind
  int currentFolderIndex = -1;
  Collection<FolderItem> items;    // in the order of the sort mode
  int currentItemIndex = -1;
  ArticleText itemText;

  // Called after a message was appended to the folder on show (a copy of
  // what was sent, a posted article, an archived one): the window lists it.
  std::function<void()> appendedToCurrentFolder;

 private:
  void AppendedTo(const std::string& path);
  void InsertFolder(MailFolder folder, bool& overflowed, bool keepOnLowMemory = false);
  std::size_t ItemPlace(const FolderItem& item) const;
  void ClearItems();

  std::string directory_;
  bool scanComplete_ = true;  // the last scan listed every live message
  ItemSortMode sortMode_ = ItemSortMode::ByDate;
};
