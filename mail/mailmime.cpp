#include "mail/mailmime.h"

#include <unistd.h>

#include "base/safefile.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "text/mime.h"
#include "text/utf8.h"

namespace {

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  TextReader reader(4096);
  if (!reader.Open(path)) return false;
  std::string piece, line;
  bool complete = false;
  while (reader.ReadPiece(piece, 4096, complete)) {
    line += piece;
    if (!complete) continue;
    lines.push_back(std::move(line));
    line.clear();
  }
  return !reader.Failed();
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
  // A bounce goes as it came; only a decoded sender is encoded again.
  if (mail.bounce) {
    out.mail.fromText = EncodeAddressText(mail.fromText);
    return out;
  }
  out.mail.to = EncodeAddressText(mail.to);
  out.mail.cc = EncodeAddressText(mail.cc);
  bool asPart = Settings.mimeAttach == 1 && !mail.attachmentPath.empty();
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
    if (!MultipartWithAttachment(lines, mail.attachmentPath, !eightBitMime, out.mimeHeaders, body)) {
      out.failed = true;
      return out;
    }
    out.mail.attachmentPath.clear();
  } else if (eightBitMime || !mail.attachmentPath.empty()) {
    // Uuencoded lines after the text hold "=": read as quoted-printable
    // they would be damaged, so text with such an attachment goes as 8bit.
    out.mimeHeaders = TextMimeHeaders(false);
    for (const std::string& line : lines) body.push_back(AsUtf8(line));
  } else {
    out.mimeHeaders = TextMimeHeaders(true);
    body = QuotedPrintableLines(lines);
  }
  out.mail.subject = EncodeHeaderText(mail.subject);
  out.mail.addSignature = false;  // taken into the body
  out.temporaryBody = directory + "mime.bdy";
  FileReplacer file;
  bool written = file.Begin(out.temporaryBody);
  for (const std::string& line : body)
    if (written) written = file.WriteLine(line);
  if (!written || !file.Commit()) {
    out.failed = true;
    return out;
  }
  out.mail.bodyPath = out.temporaryBody;
  return out;
}
