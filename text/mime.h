// MIME messages (RFC 2045 to 2049, 2047, 2231, 3676) as the viewer shows
// them and as they are written: the structure, transfer decodings, encoded
// words and character sets come from GMime; this module decides what of a
// message becomes text on screen, what is an attachment, and how outgoing
// text that is not plain ASCII is labelled.
//
// Only messages with a "MIME-Version" header go through here; everything
// else is shown and sent byte for byte as the plain rules say.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ------------------------------------------------------------- reading

// A header line "MIME-Version:" (any letter case) that marks a MIME message.
bool IsMimeVersionLine(std::string_view line);

// An unstructured or address header value with its RFC 2047 encoded words
// decoded and undeclared 8-bit text read as UTF-8 when valid, else as
// Windows-1252. The result is one line of UTF-8: control characters, line
// breaks included, become blanks, so a decoded value can never start a
// header line of its own.
std::string DecodeHeaderText(std::string_view value);

// An address header value (From, Reply-To, To, Cc) with the encoded words
// of its display names decoded, each name quoted where it holds a comma or
// other special character, so the list still parses as addresses. One line.
std::string DecodeAddressText(std::string_view value);

// A Subject or author name for a list line: with encoded words, decoded as
// DecodeHeaderText does and cut to 255 bytes between characters; any other
// text unchanged.
std::string DecodeListText(std::string_view text);
// The same without a copy of a text that needs no decoding: the result is
// `text` itself or a view of `storage`, which holds the decoded text.
std::string_view DecodeListText(std::string_view text, std::string& storage);

// Bytes in a named character set as UTF-8. An empty, unknown or ASCII
// label: UTF-8 when the bytes are valid UTF-8, else Windows-1252. Bytes the
// named set cannot read become U+FFFD.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset);

// The text lines of a whole MIME message (header, empty line, body; lines
// ended by LF or CR LF), UTF-8, one entry per source line before any word
// wrap: text/plain parts decoded and converted, format=flowed paragraphs
// joined, multipart/alternative as its plain text (or its HTML with tags
// removed), text/html alone stripped of its tags, an enclosed message with
// its From, Date and Subject, and every other part as one line
// "[Attachment: NAME, TYPE, SIZE]". Never fails: what cannot be parsed is
// shown as the raw text.
std::vector<std::string> MimeBodyLines(std::string_view message);

// One attachment: its file name as the message gives it (decoded, may be
// empty or unsafe: the caller makes it safe), its type and decoded bytes.
struct MimeFile {
  std::string name;
  std::string type;
  std::string data;
};

// Calls `file` for every part of the message that MimeBodyLines lists as an
// attachment, in order, with its content decoded (base64, quoted-printable,
// x-uuencode). `file` returns false to stop.
void ForEachMimeAttachment(std::string_view message, const std::function<bool(const MimeFile&)>& file);

// The HTML text without its tags, entities decoded, block elements as line
// breaks, script and style content dropped.
std::string HtmlToText(std::string_view html);

// RFC 3676 format=flowed lines joined into paragraphs (quote depth kept as
// ">" marks, space stuffing removed, DelSp honoured; "-- " stays a line).
std::vector<std::string> JoinFlowed(const std::vector<std::string>& lines, bool delsp);

// ------------------------------------------------------------- writing

// True when the text holds a byte above 127.
bool HasEightBit(std::string_view text);

// An unstructured header value (UTF-8) as sent: unchanged when it is ASCII,
// else with RFC 2047 encoded words (charset UTF-8). One line.
std::string EncodeHeaderText(std::string_view utf8);

// An address header value (To, cc) as sent: unchanged when it is ASCII,
// else with the display names in RFC 2047 words and the addresses as they
// were. One line.
std::string EncodeAddressText(std::string_view utf8);

// The header lines that label a message body as UTF-8 text:
// "MIME-Version: 1.0", "Content-Type: text/plain; charset=UTF-8",
// "Content-Transfer-Encoding: " + ("8bit" or "quoted-printable").
std::vector<std::string> TextMimeHeaders(bool quotedPrintable);

// Body lines (UTF-8) as quoted-printable lines (soft breaks at 76 columns;
// a line-initial "From " as "=46rom ").
std::vector<std::string> QuotedPrintableLines(const std::vector<std::string>& lines);

// A text that uuencoded lines follow in the same message, for a server that
// takes no 8bit: a multipart/mixed whose first part is the text, quoted-
// printable, and whose second part (opened by `partStart` before the first
// uuencoded line) holds those lines as they are (7bit), or, with
// `quoteLines` (a begin line whose file name is beyond ASCII),
// quoted-printable; `closing` ends the multipart after the last of them.
// `headerLines` go before the empty line that ends the header, `bodyLines`
// open the body.
void TextBeforeUuencodedLines(const std::vector<std::string>& textLines, bool quoteLines,
                              std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
                              std::vector<std::string>& partStart, std::string& closing);

// A multipart/mixed body: the header lines that go with it (MIME-Version,
// Content-Type with its boundary) and the body lines: the text part
// (UTF-8, 8bit or quoted-printable as `quotedPrintable`, 7bit when ASCII)
// and one base64 part holding the file `attachmentPath` under its own
// name. False when the file cannot be read.
bool MultipartWithAttachment(const std::vector<std::string>& textLines, const std::string& attachmentPath,
                             bool quotedPrintable, std::vector<std::string>& headerLines,
                             std::vector<std::string>& bodyLines);
// The same with any number of files, each a part of its own in the order
// given: Content-Type as libmagic tells it from the bytes (else
// application/octet-stream), "Content-Disposition: attachment" with the
// file's name (RFC 2231 when beyond ASCII), base64 (lines of 76) so that
// every byte arrives as it is in the file, text files too. False with
// `unreadable` naming the first file that cannot be read; nothing is built
// then.
bool MultipartWithAttachments(const std::vector<std::string>& textLines,
                              const std::vector<std::string>& attachmentPaths, bool quotedPrintable,
                              std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
                              std::string& unreadable);
