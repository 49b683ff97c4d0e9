// The address book: the people the user writes to and answers, kept in the
// mail directory as a vCard 4 file ("ADDRESS.VCF", owner-only, replaced
// through its ".$$$" temporary). One entry per address (letter case aside),
// with the display name last seen for it. Filled from the To and Cc of sent
// mail while "address-book" is 1; vCard files can be imported into it and
// exported from it. A sorted index of the words of every name and of every
// address answers a typed prefix without a scan of the book.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct AddressEntry {
  std::string name;     // may be empty
  std::string address;  // a mail address (IsMailAddress)
};

// A card of a vCard text that gave no entry: where it starts (1-based line
// number) and why.
struct VCardProblem {
  int line = 0;
  std::string reason;
};

// What a vCard text held: the entries of its good cards (one per EMAIL of a
// card), the problems of the others, and the raw text of the cards that
// could not be read, so a book written back keeps them.
struct VCardContents {
  std::vector<AddressEntry> entries;
  std::vector<VCardProblem> problems;
  std::string unreadable;
};

// The most of one name or address kept, and the most a vCard file may be.
constexpr std::size_t kAddressFieldMax = 255;
constexpr std::size_t kVCardFileMax = std::size_t(64) << 20;

// Reads vCard 2.1, 3 and 4 text (CR LF or LF line ends; folded lines;
// backslash escapes; quoted-printable values of version 2.1). Every card
// gives its FN (else its N, given name first) and each EMAIL; a card that is
// unterminated, nested, without a valid address or with text that is not
// UTF-8 is named in `problems` with its line and left out. Never throws.
VCardContents ReadVCards(std::string_view text);
// Reads a file through ReadVCards; false (with `error`) when it cannot be
// read or is larger than kVCardFileMax. A missing file is an error too.
bool ReadVCardFile(const std::string& path, VCardContents& contents, std::string& error);

// One vCard 4 per entry (FN escaped, lines folded at 75 bytes), CR LF ends.
std::string WriteVCards(const std::vector<AddressEntry>& entries);

// "Name <address>" as a To field takes it: the name quoted when it holds
// list punctuation; the bare address when there is no name.
std::string AddressFieldText(const AddressEntry& entry);

class AddressBook {
 public:
  // Reads the book; a missing file is an empty book (true). False with
  // `error` when the file is there but cannot be read; what was read stays.
  bool Load(const std::string& path, std::string& error);
  // Writes the book (with the cards it could not read) to its file.
  bool Save(std::string& error) const;
  const std::string& Path() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }

  // Adds an address, or gives a known one (letter case aside) the new name
  // when the new one is not empty. False when `address` is no mail
  // address or nothing changed.
  bool Add(std::string_view name, std::string_view address);
  // Adds every element of a To or Cc field; the number of entries changed.
  int AddField(std::string_view field);
  // Adds the entries of a vCard text; the number changed.
  int AddAll(const std::vector<AddressEntry>& entries);

  std::size_t Size() const { return entries_.size(); }
  // The entries sorted by name, then address (letter case aside).
  std::vector<AddressEntry> Sorted() const;

  // The entries a typed prefix completes, in the order of Sorted(), at
  // most `limit`: a word of the name or the address starts with `prefix`
  // (letter case aside: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
  // An empty prefix completes nothing.
  std::vector<const AddressEntry*> Complete(std::string_view prefix, std::size_t limit = 100) const;

 private:
  int Find(std::string_view lowerAddress) const;
  void BuildIndex() const;

  std::string path_;
  std::vector<AddressEntry> entries_;
  std::string unreadable_;
  bool unread_ = false;  // the file is there but could not be read
  // Lazily built: the entries in display order (rank per entry) and the
  // sorted (word, entry) keys.
  mutable bool indexed_ = false;
  mutable std::vector<int> rank_;
  mutable std::vector<std::pair<std::string, int>> keys_;
  std::unordered_map<std::string, int> lookup_;  // lower-case address -> entry
};

// MailDir + "ADDRESS.VCF".
std::string AddressBookPath();
// The book of the mail directory, read once per path.
AddressBook& SharedAddressBook();
// Adds the recipients of a sent message to the shared book and saves it,
// while "address-book" is 1. Failures are left silent: the message went.
void RememberRecipients(std::string_view to, std::string_view cc);

// Where the element being typed starts in the text before the caret of a
// To or Cc field: after the last comma outside quotes, comments and angle
// brackets, with the blanks after it skipped.
std::size_t TypedElementStart(std::string_view beforeCaret);

// The File menu's "Import addresses..." and "Export addresses...": a vCard
// file chosen in the open or save dialog is read into the shared book (the
// book saved; every card that gave nothing named with its line in the box
// that follows) or written from it. The box's text is returned too.
std::string ImportAddresses();
std::string ExportAddresses();
