// Uuencoding of an attached file and the layout of an attachment after a
// message body, shared by the news poster and the mail sender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class UuEncoder {
 public:
  UuEncoder() = default;
  ~UuEncoder();
  UuEncoder(const UuEncoder&) = delete;
  UuEncoder& operator=(const UuEncoder&) = delete;

  // Keeps the short name, clears the error, opens the file read-only.
  // False with Error() "I/O error on open" when it cannot be opened.
  bool OpenAttachment(const std::string& path);
  // (file size + 44) div 45 + 3: the begin line, the data lines, the grave
  // accent line and "end".
  long EncodedLineCount() const;
  // The next line: "begin 640 name", the data lines (45 bytes each, blanks
  // written as grave accents), "`", "end". False when nothing more comes
  // (after "end", or after an error: Error() "I/O error on read").
  bool NextEncodedLine(std::string& line);
  void CloseAttachment();

  const std::string& Error() const { return error_; }
  const std::string& ShortName() const { return shortName_; }
  int State() const { return state_; }  // 0 begin next, 1 data, 2 end next, 3 finished

 private:
  int fd_ = -1;
  int state_ = 3;
  long long size_ = 0;  // bytes at open time
  long long done_ = 0;  // bytes encoded so far
  std::string shortName_;
  std::string error_;
};

// The file name without its directory, as written in the begin line and the
// news part subjects (control characters replaced by "_", cut so that the
// begin line stays within 255 bytes).
std::string AttachmentShortName(std::string_view path);

// One data line of up to 45 bytes.
std::string EncodeDataLine(const unsigned char* bytes, std::size_t count);

enum class AttachmentStyle { News, Mail };

constexpr int kAttachmentInlineLimit = 900;  // body lines + encoded lines
constexpr int kAttachmentPartLines = 950;    // encoded lines per part

extern const char* const kCutHereBegin;  // "BEGIN--cut here--cut here----"
extern const char* const kCutHereEnd;    // "END--cut here--cut here----"
extern const char* const kNewsSendingStatus;  // "Posting being sent - please wait a while"
extern const char* const kMailSendingStatus;  // "Mail being sent."

// Whether an attachment of `encodedLines` lines travels inside its message
// after `bodyLines` body and signature lines (else it goes in parts).
inline bool AttachmentInline(long bodyLines, long encodedLines) {
  return bodyLines + encodedLines <= kAttachmentInlineLimit;
}
// The lines an attachment inside its message adds to it: the banner, the
// empty line, the two marks and the encoded lines.
inline long InlineAttachmentLines(long encodedLines) { return encodedLines + 4; }

// "UUENCODED by " + VersionText (news) or "UUENCODED by Kestrel" (mail).
std::string AttachmentBanner(AttachmentStyle style);
// News: "name (01/03) \"Subject\""; mail: "Subject (part 1 of 3)".
std::string AttachmentPartSubject(AttachmentStyle style, std::string_view shortName,
                                  std::string_view subject, int part, int parts);

// What a sender supplies to carry the attachment.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One line of the message text, without the line end. Unless StuffsDots()
  // is true, the line is already dot-stuffed by the layout (a leading "."
  // doubled) and goes on the wire as it stands.
  virtual bool SendLine(std::string_view line) = 0;
  // Ends the current message: news "." and the 240 check, with the status
  // text "Posting being sent - please wait a while"; mail "." and the 250
  // check, status "Mail being sent.". False when refused.
  virtual bool EndMessage() = 0;
  // Opens part `part` of `parts` as a new message: a new transaction and its
  // whole header with a new Message-ID and Date, `subject` as its Subject
  // and (news) `lines` as its Lines value, INCLUDING the empty line that
  // ends the header. The layout sends everything after that (banner, "",
  // BEGIN mark, data, END mark). False when refused.
  virtual bool StartPart(int part, int parts, std::string_view subject, int lines) = 0;
  // True when the sink does the leading-dot rule itself (a queue file that
  // stores unstuffed lines, for instance).
  virtual bool StuffsDots() const { return false; }
};

// Call after the header and `bodyLines` body and signature lines of the
// current message have been sent. The layout:
//   * bodyLines + EncodedLineCount <= 900: banner, "", BEGIN mark, encoded
//     lines, END mark, EndMessage().
//   * else EndMessage() for the body message, then per part
//     StartPart(part, parts, part subject, min(rest, 950) + 4) (which ends
//     with the header's empty line), then banner, "", BEGIN mark, up to 950 encoded lines, END mark,
//     EndMessage(). A refused end or start stops at once.
//   * an encoder error ends the current message with the END mark and
//     EndMessage(), starts no further part, and returns false with the
//     encoder's error text.
// When the file cannot be opened nothing is sent and the current message is
// NOT ended: the result is false with `error` "I/O error on open" and the
// caller abandons the message. When a sink call is refused the result is
// false with `error` empty (the sink reports its own reply). True when every
// message was ended and accepted.
bool SendAttachment(const std::string& path, int bodyLines, AttachmentStyle style,
                    std::string_view subject, MessageSink& sink, std::string& error);
// The same with an attachment the caller has opened (OpenAttachment) and
// sized. With `bodyMessage` false no message has been started before the
// attachment: the parts layout is used whatever the size, without ending a
// body message first, and the first StartPart opens the first message.
bool SendAttachment(UuEncoder& encoder, int bodyLines, AttachmentStyle style, std::string_view subject,
                    MessageSink& sink, std::string& error, bool bodyMessage = true);
