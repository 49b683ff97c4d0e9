// Drafts: with "drafts" = 1 the text of each open composer (its fields, body
// and attachment) is kept as an item of the mail folder "Drafts" while it is
// written, so neither a closed window nor a crash loses it. Each save appends
// the new text (the folder's own journalled, synced append) and only then
// marks the composer's previous item deleted, so at every moment the folder
// holds a whole copy of the text. The item is marked deleted when the
// message is sent or discarded; items left at start-up (a crash, a kill) are
// offered again.
//
// A draft item is an ordinary folder item: the composer's fields as header
// lines ("To:", "Subject:", "Cc:"; for a post "Newsgroups:", "Subject:",
// "Keywords:", "Summary:", "Distribution:"), "X-Kestrel-Draft: KIND OWNER"
// (KIND one of mail-new, mail-reply, mail-forward, mail-bounce, post-new,
// post-followup; OWNER names the composer, "PID.TIME.N"), optional
// "X-Kestrel-Attachment:", "X-Kestrel-References:" and
// "X-Kestrel-Bounce-From:" lines, the status line "X-status: R" (a draft is
// no unread mail), a blank line and the body lines.
//
// A message put into "Drafts" by other means (moved there, filed by a rule)
// may carry such lines too: it is offered like a draft, but an attachment
// it names is taken only with "X-Kestrel-Seal:", an HMAC-SHA256 of the
// owner and the attachment path under the secret of the mail directory's
// "drafts.key" (made owner-only at the first save). So no message from
// outside can make a composer send one of the user's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MailStore;

inline constexpr std::string_view kDraftsTitle = "Drafts";
// A changed composer is saved this long after its first change.
inline constexpr int kDraftSaveMilliseconds = 3000;
// A draft item is read back to at most this many bytes (an item put into the
// folder by other means may be of any size).
inline constexpr std::size_t kDraftReadLimit = 8 * 1024 * 1024;

struct Draft {
  std::string kind;  // see the top of the file
  // Header name (without the colon) and value, in the composer's order.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> attachments;  // the files, in the composer's order
  std::string references, bounceFrom;
  std::vector<std::string> body;

  // The value of field `name` (letter case ignored); empty when none.
  std::string Field(std::string_view name) const;
  bool operator==(const Draft&) const = default;
};

// Where a draft item is: its folder file, the offsets of its separator and
// its status line, and its bytes from the one to the other (how it is known
// again before it is marked).
struct DraftPlace {
  std::string folderPath;
  std::int64_t start = -1;
  std::int64_t statusOffset = -1;
  std::string head;
  bool Empty() const { return start < 0; }
};

// The item lines of a draft (header and body) for composer `owner`; an
// attachment sealed with `key` (none without a key).
std::vector<std::string> DraftLines(const Draft& draft, std::string_view owner, std::string_view key = {});
// The draft in the lines of an item; false when they are not a draft's (no
// "X-Kestrel-Draft:" line of a known kind). `owner` receives its owner. An
// attachment whose seal does not match under `key` is left out.
bool ParseDraftLines(const std::vector<std::string>& lines, Draft& draft, std::string& owner,
                     std::string_view key = {});
// The secret of "drafts.key" in `directory`, made when missing; empty when
// it can be neither read nor made.
std::string DraftKey(const std::string& directory);

// The draft of one composer.
class DraftKeeper {
 public:
  DraftKeeper();
  ~DraftKeeper();
  DraftKeeper(const DraftKeeper&) = delete;
  DraftKeeper& operator=(const DraftKeeper&) = delete;

  // Stores `draft` in the "Drafts" folder of `store` (created when
  // missing), then marks this keeper's previous item deleted. False (the
  // previous item kept) when the folder cannot be created or written.
  bool Save(MailStore& store, const Draft& draft);
  // Marks this keeper's item deleted (sent or discarded).
  void Remove(MailStore& store);
  // Takes over an item left from an earlier run and the name of its owner:
  // the next save replaces it (and a save cut short leaves two items of one
  // owner, of which the later counts).
  void Adopt(const DraftPlace& place, const std::string& owner);
  const DraftPlace& Place() const { return place_; }
  const std::string& Owner() const { return owner_; }

 private:
  std::string owner_;
  DraftPlace place_;
};

struct LeftDraft {
  DraftPlace place;
  Draft draft;
  std::string owner;
};
// The live drafts of the "Drafts" folder of `store` that no keeper of this
// process holds, in file order; of several items of one owner (a save cut
// short between its append and the mark of the item before) only the last.
std::vector<LeftDraft> LeftDrafts(MailStore& store);

// Reads the lines of the folder item whose separator is at `start` (the
// separator not included), at most kDraftReadLimit bytes of them. False
// when no item starts there.
bool ReadItemLines(const std::string& folderPath, std::int64_t start, std::vector<std::string>& lines);
