// The attachments of a MIME message as the viewer lists them, and saving
// or opening one of them. The names come from the sender: what is shown
// and what is created is the name made safe (text/extractfile.h), every
// file written is new, and only a document is handed to the desktop
// (text/opencheck.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One line of the list.
struct AttachmentEntry {
  std::string name;       // safe name, as it will be saved ("attachmentN" when none is usable)
  std::string type;       // the declared type, one line, at most 100 bytes
  std::size_t size = 0;   // decoded bytes
  std::string note;       // why the name differs from the one sent, or ""
};

// The attachments of `message` (header, empty line, body), in order, as
// MimeBodyLines counts them (at most kMaxMimeParts parts are read).
std::vector<AttachmentEntry> ListMimeAttachments(std::string_view message);

// "0 bytes", "999 bytes", "1.0 KB", "12.5 MB", "3.2 GB".
std::string AttachmentSizeText(std::size_t bytes);

// Saves attachment number `index` (of ListMimeAttachments) as a new file
// in `directory` under its safe name (numbered when the name is taken).
// `path` is the file written; on failure `error` says why ("Directory does
// not exist", "No such attachment", "I/O error on create" / "on write").
struct SavedAttachment {
  std::string path;
  std::string note;
  std::string error;
};
SavedAttachment SaveMimeAttachment(std::string_view message, std::size_t index, const std::string& directory);

// The directory attachments are written to for opening: a private one of
// this run under the temporary directory (mode 0700), "" when it cannot be
// made.
std::string OpenedAttachmentDirectory();
