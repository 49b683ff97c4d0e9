/*
 * Keeps mail folders as text files and mirrors them in two lists: the folders, ordered by title,
 * and summaries of the live messages in the selected one. LoadFolders fills the first,
 * SelectFolder picks a folder and empties the second, and ScanFolder fills that from the file.
 * Summaries hold byte offsets rather than the message text, so status changes, copies and reading
 * go back to the file, and a compression makes the offsets stale. Code that inserts into a list
 * must shift the matching current index. The append methods write the file first and concern
 * themselves with the lists only when that folder is selected.
 */
#include "mail/mailstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/lowmem.h"
#include "base/prompts.h"
#include "base/safefile.h"
#include "base/settings.h"
#include "mail/mailtext.h"
#include "base/hooks.h"
#include "net/lineconnection.h"
#include "text/mime.h"
#include "text/messageloader.h"

namespace {

constexpr std::size_t kPiece = kFolderPiece;
constexpr std::size_t kTitleMax = 80;

std::string UpperKey(std::string_view text) { return ToUpperAscii(text); }

// By-subject key: one leading "RE:" goes together with the blanks after it, so "Re: Lunch" and
// "lunch" both give "LUNCH" and sort side by side. A second one stays: "Re: Re: Lunch" gives "RE:
// LUNCH".
std::string SubjectKey(std::string_view subject) {
  std::string key = ToUpperAscii(subject);
  if (StartsWith(key, "RE:")) {
    std::size_t i = 3;
    while (i < key.size() && IsBlank(key[i])) ++i;
    key.erase(0, i);
  }
  return key;
}

// Subject mapped for the thread placement: upper case, "RE:" removed (the
// three characters only).
std::string ThreadKey(std::string_view subject, bool& reply) {
  std::string key = ToUpperAscii(subject);
  reply = StartsWith(key, "RE:");
  if (reply) key.erase(0, 3);
  return key;
}

// The first line of a folder file decides its title and, for "@", the file.
void ReadFolderHead(const std::string& ownPath, MailFolder& folder) {
  TextReader reader;
  if (!reader.Open(ownPath)) return;
  std::string line;
  if (!reader.ReadLine(line)) return;
  if (StartsWith(line, "@")) {
    std::string other = line.substr(1);
    TextReader target;
    std::string first;
    struct stat st {};
    // The path after "@" is followed only when it names a regular file that opens; stat goes
    // through links, so a link to a file counts. Otherwise `line` still begins with "@", fails the
    // "/title" test below, and the folder keeps its default title and path.
    if (!other.empty() && ::stat(other.c_str(), &st) == 0 && S_ISREG(st.st_mode) && target.Open(other)) {
      folder.path = other;
      if (!target.ReadLine(first)) first.clear();
      line = first;
    }
  }
  std::string_view rest = line;
  if (TakeWord(rest) == "/title") folder.title = std::string(rest);
}

}  // namespace

MailStore::MailStore(std::string directory) : directory_(std::move(directory)) {}

// With an empty directory_ the value of MailDir is looked up at each call. Callers append a file
// name directly, so the directory has to end with its path separator.
const std::string& MailStore::Directory() const { return directory_.empty() ? MailDir : directory_; }

MailFolder* MailStore::CurrentFolder() {
  if (currentFolderIndex < 0 || currentFolderIndex >= static_cast<int>(folders.Count())) return nullptr;
  return &folders[static_cast<std::size_t>(currentFolderIndex)];
}

FolderItem* MailStore::CurrentItem() {
  if (currentItemIndex < 0 || currentItemIndex >= static_cast<int>(items.Count())) return nullptr;
  return &items[static_cast<std::size_t>(currentItemIndex)];
}

// Items, selected index and loaded text go together: an index or text left behind would refer to a
// message no longer listed. Whoever displays the lines of itemText has to let go of them first.
void MailStore::ClearItems() {
  items.Clear();
  currentItemIndex = -1;
  itemText.Clear();
}

// Finds the place by lower_bound on the upper-case title, so a folder goes before others with an
// equal title. The list must already be sorted by that key, which FindFolder searches by too.
void MailStore::InsertFolder(MailFolder folder, bool& overflowed, bool keepOnLowMemory) {
  std::string key = UpperKey(folder.title);
  auto& list = folders.Items();
  auto at = std::lower_bound(list.begin(), list.end(), key, [](const MailFolder& f, const std::string& k) {
    return UpperKey(f.title) < k;
  });
  std::size_t index = static_cast<std::size_t>(at - list.begin());
  overflowed = !folders.Insert(index, std::move(folder));
  folders.TakeOverflow();
  if (overflowed) return;
  // Entries from `index` on have moved up one. With the current folder at 2 and an insertion at 1
  // the index becomes 3; if the folder is taken out again below, it returns to 2.
  if (currentFolderIndex >= static_cast<int>(index)) ++currentFolderIndex;
  if (MemoryLow()) {
    overflowed = true;
    // Listing keeps the folder it has added and stops; a new folder is
    // taken back out.
    if (keepOnLowMemory) return;
    folders.RemoveAt(index);
    if (currentFolderIndex > static_cast<int>(index)) --currentFolderIndex;
  }
}

void MailStore::LoadFolders() {
  folders.Clear();
  currentFolderIndex = -1;
  ClearItems();
  const std::string& dir = Directory();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  bool full = false;
  while (struct dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    // Only names ending in upper-case ".MFL" with something before it count: "A.MFL" passes,
    // ".MFL" and "a.mfl" do not.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".MFL") != 0) continue;
    std::string path = dir + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (full) continue;
    MailFolder folder;
    folder.title = "[" + name + "]";
    folder.path = path;
    ReadFolderHead(path, folder);
    // Has to follow ReadFolderHead, because an "@" line may have changed folder.path to the file
    // that messages are really appended to.
    RecoverInterruptedAppend(folder.path);
    bool overflowed = false;
    InsertFolder(std::move(folder), overflowed, true);
    if (overflowed) full = true;
  }
  ::closedir(d);
  if (full) ReportError("Memory low - unable to load all folders");
}

// Makes a file that holds only the "/title" line, then lists it. Duplicate titles are not tested
// for here; callers ask FindFolder first. The cut title goes to both the file and the list, so a
// reload shows the same one.
bool MailStore::CreateFolder(std::string_view title) {
  std::string cut = Cut(title, kTitleMax);
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<unsigned> pick(0, 65534);
  const std::string& dir = Directory();
  int fd = -1;
  std::string path;
  // A name already taken only leads to another draw, while any other error ends the search at
  // once. The limit on attempts ends the loop even when all 65535 numbers that can be drawn are in
  // use.
  for (int attempt = 0; attempt < 200000 && fd < 0; ++attempt) {
    path = dir + FolderFileName(pick(random));
    fd = CreateExclusive(path);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, "/title " + cut + "\r\n");
  // The calls stand before `&& ok` so that they run even after a failed write: close has to
  // release the descriptor in every case, and its own failure counts as a failed write.
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return false;
  }
  MailFolder folder;
  folder.title = cut;
  folder.path = path;
  bool overflowed = false;
  InsertFolder(std::move(folder), overflowed);
  if (overflowed) {
    ReportError("Low memory - unable to create folder");
    return false;
  }
  return true;
}

// Binary search with the comparison InsertFolder uses; a different key in either place would make
// listed folders impossible to find. Among folders with equal titles the first is returned.
int MailStore::FindFolder(std::string_view title) const {
  std::string key = UpperKey(title);
  const auto& list = folders.Items();
  auto at = std::lower_bound(list.begin(), list.end(), key, [](const MailFolder& f, const std::string& k) {
    return UpperKey(f.title) < k;
  });
  if (at == list.end() || UpperKey(at->title) != key) return -1;
  return static_cast<int>(at - list.begin());
}

// LoadFolders must have run before: on an unloaded list every title looks missing, and a second
// file would be created for it.
void MailStore::EnsureStandardFolders() {
  for (std::string_view title : {kIncomingMailTitle, kOutgoingMailTitle, kOutgoingNewsTitle}) {
    if (FindFolder(title) < 0) CreateFolder(title);
  }
}

// The items are cleared even when the same index is given again, so this also serves to empty the
// list; ScanFolder fills it. An index outside the list, such as the -1 of FindFolder, selects
// nothing.
void MailStore::SelectFolder(int index) {
  currentFolderIndex = (index >= 0 && index < static_cast<int>(folders.Count())) ? index : -1;
  ClearItems();
}

// The selection is dropped whichever folder goes, so no index needs shifting. An index outside the
// list returns false and leaves the selection alone.
bool MailStore::DeleteFolder(int index) {
  if (index < 0 || index >= static_cast<int>(folders.Count())) return false;
  currentFolderIndex = -1;
  ClearItems();
  std::string path = folders[static_cast<std::size_t>(index)].path;
  bool erased = ::unlink(path.c_str()) == 0;
  folders.RemoveAt(static_cast<std::size_t>(index));
  return erased;
}

// Tells where `item` belongs in a list that is already in sortMode_ order. The lower_bound cases
// put it before items with an equal key, which OrderScanned reproduces for whole lists.
std::size_t MailStore::ItemPlace(const FolderItem& item) const {
  const auto& list = items.Items();
  switch (sortMode_) {
    case ItemSortMode::ByDate: {
      auto at = std::lower_bound(list.begin(), list.end(), item.dateKey,
                                 [](const FolderItem& a, long long k) { return a.dateKey < k; });
      return static_cast<std::size_t>(at - list.begin());
    }
    case ItemSortMode::ByName: {
      std::string key = UpperKey(item.from);
      auto at = std::lower_bound(list.begin(), list.end(), key, [](const FolderItem& a, const std::string& k) {
        return UpperKey(a.from) < k;
      });
      return static_cast<std::size_t>(at - list.begin());
    }
    case ItemSortMode::BySubject: {
      std::string key = SubjectKey(item.subject);
      auto at = std::lower_bound(list.begin(), list.end(), key, [](const FolderItem& a, const std::string& k) {
        return SubjectKey(a.subject) < k;
      });
      return static_cast<std::size_t>(at - list.begin());
    }
    case ItemSortMode::ByThread: {
      bool reply = false;
      std::string key = ThreadKey(item.subject, reply);
      // Only a reply with a subject is placed by thread; a first message or a bare "Re:" goes to
      // the end.
      if (!reply || key.empty()) return list.size();
      // Searched from the end, so a reply lands behind the last related item. "Re: Lunch" gives
      // the key " LUNCH", its blank kept, which contains "LUNCH"; with that item at index 4 the
      // place is 5. Testing both ways lets either subject be the longer one.
      for (std::size_t i = list.size(); i-- > 0;) {
        bool r = false;
        std::string other = ThreadKey(list[i].subject, r);
        // An empty key is found in any string and would attract unrelated replies.
        if (other.empty()) continue;
        if (other.find(key) != std::string::npos || key.find(other) != std::string::npos) return i + 1;
      }
      return list.size();
    }
    case ItemSortMode::Unsorted: {
      auto at = std::lower_bound(list.begin(), list.end(), item.start,
                                 [](const FolderItem& a, std::int64_t k) { return a.start < k; });
      return static_cast<std::size_t>(at - list.begin());
    }
  }
  return list.size();
}

namespace {

// Orders items given in scan order as repeated placement would ("a new item
// goes before the items with an equal key"), without moving the list for
// every item.
void OrderScanned(std::vector<FolderItem>& list, ItemSortMode mode) {
  if (mode == ItemSortMode::Unsorted || mode == ItemSortMode::ByThread) return;
  // Sorting indexes, scanned last first, keeps equal keys in the order
  // placement would give them, and moves every item only once.
  const std::size_t n = list.size();
  std::vector<std::uint32_t> order(n);
  // Three items start as 2, 1, 0. If all have the same date the stable sort leaves them so, and
  // the item scanned last comes first, just as inserting each one by lower_bound would have it.
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(n - 1 - i);
  if (mode == ItemSortMode::ByDate) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return list[a].dateKey < list[b].dateKey; });
  } else {
    std::vector<std::string> key(n);
    for (std::size_t i = 0; i < n; ++i)
      key[i] = mode == ItemSortMode::ByName ? UpperKey(list[i].from) : SubjectKey(list[i].subject);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
  }
  std::vector<FolderItem> sorted;
  sorted.reserve(n);
  for (std::uint32_t i : order) sorted.push_back(std::move(list[i]));
  list.swap(sorted);
}

}  // namespace

// Sorting by start first brings back the order of the file, on which both ways of ordering below
// depend. sortMode_ is set before that because ItemPlace reads it. The selection is dropped, as
// the old index may now mean another item.
void MailStore::SetSortMode(ItemSortMode mode) {
  sortMode_ = mode;
  std::vector<FolderItem> list = std::move(items.Items());
  items.Clear();
  std::sort(list.begin(), list.end(), [](const FolderItem& a, const FolderItem& b) { return a.start < b.start; });
  if (mode == ItemSortMode::ByThread) {
    for (auto& item : list) {
      std::size_t at = ItemPlace(item);
      items.Insert(at, std::move(item));
    }
  } else {
    OrderScanned(list, mode);
    items.Items() = std::move(list);
  }
  currentItemIndex = -1;
}


void MailStore::ScanFolder() {
  ClearItems();
  scanComplete_ = true;
  MailFolder* folder = CurrentFolder();
  if (!folder) return;
  folder->deletedCount = 0;
  RecoverInterruptedAppend(folder->path);
  FolderScan scan;
  if (!scan.Open(folder->path)) return;

  // The "/title" line (and anything else before the first separator) is
  // passed over by the scan.
  std::vector<FolderItem> scanned;
  scanned.reserve(1024);
  std::size_t live = 0;
  bool full = false;
  int deleted = 0;
  ProgressBegin("Scanning");
  FolderItem item;
  bool isDeleted = false;
  while (scan.Next(item, isDeleted)) {
    if (isDeleted) {
      // Stops at 32767, the largest value the 16-bit deletedCount can hold.
      if (deleted < 32767) ++deleted;
    } else if (!full) {
      // Once the list is full the scan still goes on, so that the deleted count covers the whole
      // file. scanComplete_ then keeps CompressFolder from writing a new file that lacks the
      // messages not listed.
      if (live >= kCollectionLimit || MemoryLow()) {
        full = true;
        scanComplete_ = false;
        ReportError("Memory is low - unable to fully scan folder");
      } else {
        ++live;
        item.dateKey = DateKey(item.date);
        // Thread placement looks at the items already listed, so each one is inserted at once; the
        // other orders are made in one go after the scan.
        if (sortMode_ == ItemSortMode::ByThread) {
          std::size_t place = ItemPlace(item);
          items.Insert(place, std::move(item));
        } else {
          scanned.push_back(std::move(item));
        }
      }
    }
    ProgressStep();
  }
  ProgressEnd();
  folder->deletedCount = static_cast<std::int16_t>(deleted);
  if (sortMode_ != ItemSortMode::ByThread) {
    OrderScanned(scanned, sortMode_);
    items.Items() = std::move(scanned);
  }
}

bool MailStore::CompressionDue() const {
  if (currentFolderIndex < 0 || currentFolderIndex >= static_cast<int>(folders.Count())) return false;
  int deleted = folders[static_cast<std::size_t>(currentFolderIndex)].deletedCount;
  // Due when the deleted messages outnumber a quarter of the listed ones, rounded down: with 10
  // listed, 10 / 4 is 2, so 3 deleted are enough and 2 are not. With fewer than 4 listed a single
  // one is enough.
  return deleted > 0 && deleted > static_cast<int>(items.Count() / 4);
}

void MailStore::SelectItem(int index) {
  if (!CurrentFolder()) return;
  currentItemIndex = (index >= 0 && index < static_cast<int>(items.Count())) ? index : -1;
  itemText.Clear();
}

char MailStore::ItemStatus(int index) const {
  if (index < 0 || index >= static_cast<int>(items.Count())) return '?';
  return items[static_cast<std::size_t>(index)].status;
}

void MailStore::MarkItemRead(int index) {
  const char status = ItemStatus(index);
  if (status == 'N' || status == ' ') SetItemStatus(index, 'R');
}


void MailStore::SetItemStatus(int index, char letter) {
  MailFolder* folder = CurrentFolder();
  if (!folder || index < 0 || index >= static_cast<int>(items.Count())) return;
  FolderItem& item = items[static_cast<std::size_t>(index)];
  // The letter in the list changes only after the write to the file succeeded, so the two do not
  // drift apart.
  if (WriteStatusLetter(folder->path, -1, item.statusOffset, letter)) item.status = letter;
}

StatusMark MailStore::StatusMarkFor(int index, char letter) const {
  StatusMark mark;
  const MailFolder* folder = currentFolderIndex >= 0 && currentFolderIndex < static_cast<int>(folders.Count())
                                 ? &folders[static_cast<std::size_t>(currentFolderIndex)]
                                 : nullptr;
  if (!folder || index < 0 || index >= static_cast<int>(items.Count())) return mark;
  const FolderItem& item = items[static_cast<std::size_t>(index)];
  const int fd = ::open(folder->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mark;
  mark.head = MessageHead(fd, item.start, item.statusOffset);
  ::close(fd);
  // The fields are filled only once the head has been read, so a failure on the way returns an
  // empty mark, which ApplyStatusMark turns down.
  if (mark.head.empty()) return mark;
  mark.folderPath = folder->path;
  mark.start = item.start;
  mark.statusOffset = item.statusOffset;
  mark.letter = letter;
  return mark;
}

// Writes through the path kept in the mark, so the folder need not be selected. A result of -1
// therefore covers a failed write as well as a letter written to a folder that is not on show.
int MailStore::ApplyStatusMark(const StatusMark& mark) {
  if (mark.folderPath.empty() || mark.letter == 0 || mark.head.empty()) return -1;
  if (!WriteStatusLetter(mark.folderPath, mark.start, mark.statusOffset, mark.letter, mark.head)) return -1;
  MailFolder* folder = CurrentFolder();
  if (!folder || folder->path != mark.folderPath) return -1;
  for (std::size_t i = 0; i < items.Count(); ++i) {
    if (items[i].start != mark.start) continue;
    items[i].status = mark.letter;
    return static_cast<int>(i);
  }
  return -1;
}

void MailStore::AppendedTo(const std::string& path) {
  MailFolder* folder = CurrentFolder();
  if (folder && folder->path == path && appendedToCurrentFolder) appendedToCurrentFolder();
}

// The bytes of the message stay in the file; the letter 'D' is what marks it as deleted there.
// Deleting item 2 while 5 is selected moves the selected index to 4, and deleting the selected
// item leaves none selected.
void MailStore::DeleteItem(int index) {
  if (index < 0 || index >= static_cast<int>(items.Count())) return;
  SetItemStatus(index, 'D');
  items.RemoveAt(static_cast<std::size_t>(index));
  if (currentItemIndex == index) {
    currentItemIndex = -1;
    itemText.Clear();
  } else if (currentItemIndex > index) {
    --currentItemIndex;
  }
}

// Streams one message from the file to `out` in pieces bounded by kPiece, so a very long line need
// not be held whole. On false, `out` may already have part of the message, and the callers discard
// their output.
bool MailStore::CopyItem(int index, LineSink& out) {
  MailFolder* folder = CurrentFolder();
  if (!folder || index < 0 || index >= static_cast<int>(items.Count())) return false;
  const FolderItem& item = items[static_cast<std::size_t>(index)];
  TextReader reader;
  if (!reader.Open(folder->path) || !reader.Seek(item.start)) return false;
  std::string piece;
  bool complete = false;
  // An offset that no longer points at a separator line ends the copy here, before anything is
  // written.
  if (!reader.ReadPiece(piece, kPiece, complete) || !StartsWith(piece, "From ")) return false;
  if (!out.Put(piece, complete)) return false;
  while (!complete) {
    if (!reader.ReadPiece(piece, kPiece, complete) || !out.Put(piece, complete)) return false;
  }
  bool inHeader = true, sawStatus = false, lineStart = true;
  while (reader.ReadPiece(piece, kPiece, complete)) {
    // Only a piece that begins a line is tested: "From " at the start of a later piece of a long
    // line is ordinary text and must not end the message.
    if (lineStart) {
      if (StartsWith(piece, "From ")) break;
      if (inHeader && piece.empty() && complete) {
        // A message without a status line gets one just before the blank line that ends its
        // header, so the copy has a letter that can be overwritten later.
        if (!sawStatus && !out.Put("X-status: N", true)) return false;
        inHeader = false;
      } else if (inHeader && IsStatusLine(piece)) {
        sawStatus = true;
        piece = PaddedStatus(piece);
      }
    }
    if (!out.Put(piece, complete)) return false;
    lineStart = complete;
  }
  if (reader.Failed()) return false;
  // A last line without a line end gets one here; otherwise the separator of the next message
  // would run on in the same line and not be recognised.
  if (!lineStart && !out.Put("", true)) return false;
  return true;
}

bool MailStore::CopyItemToFile(int index, const std::string& path) {
  AppendWriter out;
  if (!out.Open(path)) return false;
  if (!CopyItem(index, out)) {
    out.Abandon();
    return false;
  }
  return out.Finish();
}

// Only copies: the message stays in its folder until the caller deletes it, which has to wait for
// true here, or a failed copy would lose the message.
bool MailStore::MoveItem(int index, const MailFolder& target) {
  return CopyItemToFile(index, target.path);
}

bool MailStore::AppendMessageFile(const MailFolder& folder, std::string_view sender,
                                  std::string_view date, TextReader& source) {
  const std::string path = folder.path;  // `folder` may go with a reload
  if (!AppendMessageToFile(path, sender, date, source)) return false;
  AppendedTo(path);
  return true;
}

bool MailStore::AppendMessageLines(const std::vector<std::string>& given, std::string_view sender,
                                   std::string_view date, const MailFolder* folder, FolderItem* stored) {
  if (!folder) return true;
  std::string path = folder->path;
  // The lines as the folder will read them back: a line end inside a given
  // line (LF, or CR LF) splits it there.
  std::vector<std::string> lines;
  lines.reserve(given.size());
  for (const std::string& raw : given) {
    std::string_view rest = raw;
    // "a\r\nb" becomes "a" and "b"; a line that ends in LF leaves an empty line behind it, which
    // in the header counts as the header's end.
    for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
      std::string_view part = rest.substr(0, lf);
      if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
      lines.emplace_back(part);
      rest.remove_prefix(lf + 1);
    }
    lines.emplace_back(rest);
  }
  AppendWriter out;
  if (!out.Open(path)) return false;

  // The separator line takes the From and Date values found in the lines.
  std::string from(sender), when(date);
  bool inHeader = true, gotFrom = false, gotDate = false;
  for (const std::string& line : lines) {
    // Only the header is searched, in a pass of its own, because the separator has to be written
    // before any of the lines. The first From and the first Date count; without them the
    // parameters stand.
    if (line.empty()) break;
    std::string_view value = line;
    std::string name = HeaderName(line);
    TakeWord(value);
    if (name == "from:" && !gotFrom) {
      from = std::string(value);
      gotFrom = true;
    } else if (name == "date:" && !gotDate) {
      when = std::string(value);
      gotDate = true;
    }
  }
  FolderItem item;
  item.start = out.Position();
  item.from = DisplayNameOf(from);
  item.date = when;
  out.Put(SeparatorLine(from, when), true);
  bool sawStatus = false;
  for (std::string& line : lines) {
    if (inHeader) {
      if (line.empty()) {
        if (!sawStatus) {
          item.statusOffset = out.Position();
          item.status = 'N';
          out.Put("X-status: N", true);
        }
        inHeader = false;
      } else if (IsStatusLine(line)) {
        sawStatus = true;
        // The letter is then read at index 10: "X-status:" takes 0 to 8 and the blank takes 9.
        line = PaddedStatus(line);
        // An article never arrives marked deleted.
        if (line[10] == 'D') line[10] = 'N';
        item.statusOffset = out.Position();
        item.status = line[10];
      } else if (HeaderName(line) == "subject:") {
        std::string_view value = line;
        TakeWord(value);
        item.subject = std::string(value);
      }
    }
    // Header and body alike: only the separator may begin with "From ".
    if (StartsWith(line, "From ")) line.insert(0, ">");
    out.Put(line, true);
  }
  // Without an empty line everything given was header, so the status line goes at the very end.
  if (inHeader && !sawStatus) {
    item.statusOffset = out.Position();
    item.status = 'N';
    out.Put("X-status: N", true);
  }
  if (!out.Finish()) return false;
  if (stored) *stored = item;

  MailFolder* current = CurrentFolder();
  if (current && current->path == path) {
    item.dateKey = DateKey(item.date);
    // The new item joins the list in its sorted place without another scan, and the selection
    // shifts when the item lands at or before it.
    std::size_t at = ItemPlace(item);
    if (!items.Insert(at, std::move(item))) {
      items.TakeOverflow();
      ReportError("Memory low - unable to add mail item");
      return false;
    }
    if (currentItemIndex >= static_cast<int>(at)) ++currentItemIndex;
    AppendedTo(path);
  }
  return true;
}


// Writes the title line and the listed messages to a new file, which then takes the place of the
// old one. The lock comes first and the scan is repeated under it, so that the offsets used for
// copying fit the file as it is now.
bool MailStore::CompressFolder() {
  if (!CurrentFolder()) return true;
  FolderLock lock(CurrentFolder()->path);
  if (lock.fd < 0) return false;
  RecoverLocked(CurrentFolder()->path, lock.fd);
  ScanFolder();
  if (!scanComplete_) return false;
  MailFolder* folder = CurrentFolder();
  ProgressBegin("Compressing mail folder");
  // The new file replaces the file the folder's name leads to (a link
  // stays a link) and takes over its mode.
  FileReplacer out;
  if (!out.Begin(folder->path)) return false;
  ReplacerSink sink(out);
  bool ok = out.WriteLine("/title " + folder->title);
  for (std::size_t i = 0; ok && i < items.Count(); ++i) {
    ProgressStep();
    if (items[i].status == 'D') continue;
    ok = CopyItem(static_cast<int>(i), sink);
  }
  if (!ok || out.Failed()) {
    out.Abort();
    ProgressEnd();
    return false;
  }
  if (!KeepBackup(ResolvedPath(folder->path), ReplaceExtension(folder->path, ".MFB"))) {
    out.Abort();
    ReportError("unable to rename mail folder");
    return false;
  }
  if (!out.Commit()) {
    ReportError("unable to rename mail folder");
    return false;
  }
  ProgressEnd();
  // The offsets of the items are stale now.
  ClearItems();
  folder->deletedCount = 0;
  return true;
}

bool MailStore::ApplyCompressionPolicy() {
  bool compressed = false;
  // A Retry goes back to the test, since CompressFolder scans afresh and may have changed the
  // count. Success and Cancel both scan once more, because a successful compression leaves the
  // item list empty.
  while (CompressionDue()) {
    if (CompressFolder()) {
      ScanFolder();
      compressed = true;
      break;
    }
    if (Ask("Compress mail folder", "Error - unable to compress.", Buttons::RetryCancel, Icon::Warning) !=
        Answer::Retry) {
      ScanFolder();
      break;
    }
  }
  return compressed;
}


void MailStore::LoadItemText(const ArticleLoadOptions& options) {
  MailFolder* folder = CurrentFolder();
  FolderItem* item = CurrentItem();
  if (!folder || !item) return;
  itemText.Clear();
  TextReader reader;
  if (!reader.Open(folder->path) || !reader.Seek(item->start)) return;
  std::string piece;
  bool complete = false;
  // The separator line.
  while (reader.ReadPiece(piece, kPiece, complete) && !complete) {
  }
  FolderItemSource source(reader);
  LoadMessage(itemText, source, MessageKind::Mail, options);
}
