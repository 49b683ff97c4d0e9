// Outgoing mail that is not plain ASCII, or that carries its attachment as
// a MIME part ("mime-attach" 1): the message as it goes out, prepared before
// the SMTP exchange so that sending stays one path. A plain message with a
// uuencoded attachment is left exactly as it is.
#pragma once

#include <string>
#include <vector>

#include "mail/smtp.h"

struct PreparedMail {
  OutgoingMail mail;                     // what to send: subject encoded, body and attachment as sent
  std::vector<std::string> mimeHeaders;  // header lines before the empty line; empty: none
  // Text beyond ASCII with a uuencoded attachment, to a server without
  // 8BITMIME: the lines that open the part of the uuencoded lines (before
  // the first of them, in the first message) and the line that closes the
  // multipart at its end; the parts sent as messages of their own carry no
  // MIME header. Both empty otherwise.
  std::vector<std::string> attachmentPartStart;
  std::string closingLine;
  // The uuencoded lines go quoted-printable (their begin line names a file
  // beyond ASCII), also in the parts sent on their own, which then carry
  // the text MIME header.
  bool attachmentQuoted = false;
  std::string temporaryBody;             // a body file written here, removed by the caller
  bool failed = false;                   // the body or attachment could not be read or written
  std::string unreadable;                // with failed: the attachment that could not be read
};

// The message `mail` as sent. `eightBitMime`: the server offers 8BITMIME,
// so UTF-8 text goes as 8bit; without it, quoted-printable (and a
// multipart when uuencoded lines follow the text). `signature`: the
// signature file to take into the body (empty: none). Bounces are never
// changed.
PreparedMail PrepareMail(const OutgoingMail& mail, const std::string& signature, bool eightBitMime,
                         const std::string& directory);

// The configured sender, "user@site (Full Name)", with a full name beyond
// ASCII in RFC 2047 words.
std::string ConfiguredSender();
