// The journal of read marks, "NEWS.JNL" in the mail directory: between two
// saves of "NEWS.INI", every change of a group's read state or subscription
// is appended to it at once as the group's whole "NEWS.INI" line, so a
// program killed (or a machine switched off) before the next save loses
// almost nothing. The next start puts the recorded lines over what it read
// from "NEWS.INI" and saves; each successful save of "NEWS.INI" removes the
// journal.
//
// A record is "XXXXXXXX line" and a line feed: the CRC-32 of the line and
// its length in 8 lower-case hexadecimal digits, a blank and the line. A record holds a
// group's state as a whole, so reading one twice does no harm. The file is
// read as far as it is sound: a record that is cut short or does not match
// its checksum ends the reading.
//
// Records reach the system at once (a killed program loses none); they are
// synced to the disk when the last sync is kSyncDelay old, else by
// SyncWhenDue, so a power cut loses at most a few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* kReadMarkJournalName = "NEWS.JNL";

// The journal's file: one record a line; "NEWS.INI" stays the store.
class ReadMarkJournal {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kSyncDelay = std::chrono::seconds(2);
  // Reading stops here: a larger file is not ours to read whole.
  static constexpr std::size_t kReadLimit = 8u << 20;

  ReadMarkJournal() = default;
  ~ReadMarkJournal();
  ReadMarkJournal(const ReadMarkJournal&) = delete;
  ReadMarkJournal& operator=(const ReadMarkJournal&) = delete;

  // The file to use; empty: no journal (nothing is written).
  void SetPath(const std::string& path);
  const std::string& Path() const { return path_; }

  // The lines of the sound records at the start of the file, in order.
  std::vector<std::string> ReadBack() const;
  // Appends the record of `line` (the file is created owner-only when
  // missing; a link is not followed). False when it could not be written:
  // the journal is then left alone until Remove.
  bool Append(std::string_view line, Clock::time_point now = Clock::now());
  // Syncs what was appended and not synced once its oldest record is
  // kSyncDelay old. True when something is still waiting for a sync.
  bool SyncWhenDue(Clock::time_point now = Clock::now());
  bool Unsynced() const { return unsyncedSince_.has_value(); }
  // Bytes in the file (appended since it was created or found).
  std::int64_t Size() const { return size_; }
  // Deletes the file: "NEWS.INI" now holds everything it recorded.
  void Remove();

 private:
  bool Open();
  void Close();
  void Sync(Clock::time_point now);

  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  std::int64_t size_ = 0;
  Clock::time_point lastSync_{};
  std::optional<Clock::time_point> unsyncedSince_;
};

// One record's text (with its line feed), and the reading of one record;
// false when the record is not sound.
std::string JournalRecord(std::string_view line);
bool ParseJournalRecord(std::string_view record, std::string& line);
// The sound records at the start of `bytes`.
std::vector<std::string> ParseJournal(std::string_view bytes);
