#include "mail/mailmime.h"

#include <unistd.h>

#include "base/safefile.h"
#include "base/shortstring.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "mail/mailtext.h"
#include "text/mime.h"
#include "text/uuencode.h"
#include "text/utf8.h"

namespace {

// Appends to lines without clearing them, so the signature can follow the body. After a failure
// the lines read so far remain.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  TextReader reader(4096);
  if (!reader.Open(path)) return false;
  std::string piece, line;
  bool complete = false;
  while (reader.ReadPiece(piece, 4096, complete)) {
    // A line longer than 4096 bytes arrives in several pieces and is joined here.
    line += piece;
    if (!complete) continue;
    lines.push_back(std::move(line));
    line.clear();
  }
  return !reader.Failed();
}

// Takes the status line of the local folder ("X-status:", with its
// continuation lines) out of the header at the front of `lines`. True when
// one was there.
bool WithoutStatusLines(std::vector<std::string>& lines) {
  bool removed = false, inStatus = false;
  std::size_t kept = 0, i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& line = lines[i];
    inStatus = IsBlank(line[0]) ? inStatus : IsStatusLine(line);
    if (inStatus) {
      removed = true;
      continue;
    }
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  if (!removed) return false;
  lines.erase(lines.begin() + static_cast<long>(kept), lines.begin() + static_cast<long>(i));
  return true;
}

// Writes the body as sent to the temporary "mime.bdy" in `directory`.
bool WriteBody(const std::vector<std::string>& body, const std::string& directory, PreparedMail& out) {
  out.temporaryBody = directory + "mime.bdy";
  FileReplacer file;
  bool written = file.Begin(out.temporaryBody);
  for (const std::string& line : body)
    if (written) written = file.WriteLine(line);
  if (!written || !file.Commit()) return false;
  out.mail.bodyPath = out.temporaryBody;
  return true;
}

}  // namespace

std::string ConfiguredSender() {
  std::string sender = Settings.user + "@" + Settings.site;
  if (!Settings.fullname.empty()) sender += " (" + EncodeHeaderText(Settings.fullname) + ")";
  return sender;
}

PreparedMail PrepareMail(const OutgoingMail& mail, const std::string& signature, bool eightBitMime,
                         const std::string& directory) {
  PreparedMail out;
  out.mail = mail;
  // A bounce goes as it came; only a decoded sender is encoded again, and
  // the folder's own status line ("X-status:") stays home.
  if (mail.bounce) {
    out.mail.fromText = EncodeAddressText(mail.fromText);
    std::vector<std::string> lines;
    if (!ReadLines(mail.bodyPath, lines)) return out;  // named as missing when sent
    if (!WithoutStatusLines(lines)) return out;
    if (!WriteBody(lines, directory, out)) out.failed = true;
    return out;
  }
  out.mail.to = EncodeAddressText(mail.to);
  out.mail.cc = EncodeAddressText(mail.cc);
  std::vector<std::string> files;
  if (!mail.attachmentPath.empty()) files.push_back(mail.attachmentPath);
  files.insert(files.end(), mail.moreAttachments.begin(), mail.moreAttachments.end());
  // Several files only travel as parts: none is ever left behind.
  bool asPart = (Settings.mimeAttach == 1 && !files.empty()) || !mail.moreAttachments.empty();
  std::vector<std::string> lines;
  if (!ReadLines(mail.bodyPath, lines)) {
    out.failed = true;
    return out;
  }
  std::size_t bodyCount = lines.size();
  bool withSignature = mail.addSignature && !signature.empty();
  if (withSignature && !ReadLines(signature, lines)) lines.resize(bodyCount);
  bool eightBit = HasEightBit(mail.subject);
  for (const std::string& line : lines) eightBit = eightBit || HasEightBit(line);
  if (!eightBit && !asPart) return out;

  std::vector<std::string> body;
  if (asPart) {
    if (!MultipartWithAttachments(lines, files, !eightBitMime, out.mimeHeaders, body, out.unreadable)) {
      out.failed = true;
      return out;
    }
    out.mail.attachmentPath.clear();
    out.mail.moreAttachments.clear();
  } else if (eightBitMime) {
    out.mimeHeaders = TextMimeHeaders(false);
    for (const std::string& line : lines) body.push_back(AsUtf8(line));
  } else if (!mail.attachmentPath.empty()) {
    // Uuencoded lines after the text hold "=": read as quoted-printable
    // they would be damaged. The text goes as a quoted-printable part, the
    // lines as they are in a part of their own.
    out.attachmentQuoted = HasEightBit(AttachmentShortName(mail.attachmentPath));
    TextBeforeUuencodedLines(lines, out.attachmentQuoted, out.mimeHeaders, body, out.attachmentPartStart,
                             out.closingLine);
  } else {
    out.mimeHeaders = TextMimeHeaders(true);
    body = QuotedPrintableLines(lines);
  }
  out.mail.subject = EncodeHeaderText(mail.subject);
  out.mail.addSignature = false;  // taken into the body
  if (!WriteBody(body, directory, out)) out.failed = true;
  return out;
}
