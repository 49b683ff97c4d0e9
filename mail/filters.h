// Mail filters: a plain-text rules file of the user's ("FILTERS.TXT" in the
// mail directory) that files fetched mail. Each message a fetch stores in
// "Incoming Mail" is held against the rules in their order: the first rule
// that matches with "move" or "delete" decides where it goes, and every
// matching "read" rule marks it read (so a message can be marked read and
// moved). Kestrel reads the file and never writes it; no file, no filing.
//
// A rule is one line:  HEADER OPERATOR PATTERN -> ACTION
//   HEADER    a header name without its colon (From, To, Cc, Subject,
//             List-Id, X-Spam-Flag, ...; letter case ignored). A header
//             that occurs more than once matches when any of its lines does;
//             a message without it matches no rule on it.
//   OPERATOR  contains, is (both ignoring case, UTF-8 letters too),
//             matches (a regular expression, PCRE2 syntax)
//   PATTERN   one word, or "in quotes" (\" and \\ inside), or /a regex/ with
//             an optional i after it to ignore case (a bare or quoted
//             pattern after matches ignores case)
//   ACTION    move FOLDER (the folder's title: the rest of the line, or "in
//             quotes"), read, or delete (the message is marked deleted, as
//             the Delete command does)
// "#" starts a comment line; blank lines are passed over. The header values
// are matched as decoded text (RFC 2047 words), one line each. A line that
// cannot be read is named by its number and passed over; the other rules
// still count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MailStore;
class TextReader;

inline constexpr std::string_view kFiltersFileName = "FILTERS.TXT";

// The header of one message as the rules see it: (name in lower case,
// decoded value, valid UTF-8) in the order of the message. At most
// kHeaderFields fields, each value cut to kHeaderValue bytes between
// characters.
struct MailHeader {
  static constexpr std::size_t kHeaderFields = 500;
  static constexpr std::size_t kHeaderValue = 8192;
  std::vector<std::pair<std::string, std::string>> fields;

  // The header lines of a message (continuation lines joined) up to the
  // blank line or the end; false when the source cannot be read.
  static bool Read(TextReader& source, MailHeader& header);
  void Add(std::string_view name, std::string_view value);
};

// What the rules make of one message.
struct FilterAction {
  enum class Kind { kNone, kMove, kDelete };
  Kind kind = Kind::kNone;
  std::string folder;  // for kMove
  bool read = false;
  int line = 0;        // the rule line of the move or delete

  bool Any() const { return kind != Kind::kNone || read; }
};

class MailFilters {
 public:
  struct Problem {
    int line;          // from 1
    std::string text;  // what is wrong
  };

  MailFilters();
  ~MailFilters();
  MailFilters(MailFilters&&) noexcept;
  MailFilters& operator=(MailFilters&&) noexcept;

  static MailFilters Parse(std::string_view text, std::vector<Problem>& problems);
  // The rules file of `directory` (ending in "/"); no rules when there is
  // none. A file that cannot be read, or is larger than 1 MB, is a problem
  // on line 0.
  static MailFilters Load(const std::string& directory, std::vector<Problem>& problems);

  std::size_t Count() const { return rules_.size(); }
  bool Empty() const { return rules_.empty(); }

  FilterAction Apply(const MailHeader& header) const;

 private:
  struct Rule;
  std::vector<std::unique_ptr<Rule>> rules_;
};

// How a problem is shown: "FILTERS.TXT line 3: unknown action "mvoe"; the
// rule is ignored."
std::string FilterProblemText(const MailFilters::Problem& problem);

// A message a fetch stored and what the rules made of it: where its
// separator line starts in the folder file.
struct FilteredMessage {
  std::int64_t start = 0;
  FilterAction action;
};

// Carries the actions out on the messages of the folder `folderTitle` (they
// were stored there): the folder is selected and scanned, each message found
// again by where it starts, marked read, moved (the copy appended to the
// target folder, then the message deleted from this one, as the Move command
// does) or deleted. A target folder that does not exist leaves the message
// where it is. Returns a note per rule line whose target is missing and per
// message that could not be moved.
std::vector<std::string> CarryOutFilters(MailStore& store, std::string_view folderTitle,
                                         const std::vector<FilteredMessage>& messages);
