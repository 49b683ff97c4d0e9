// The one loader of a message into ArticleText: a news article read with
// ARTICLE and a mail folder item go through the same steps (the header read
// whole, its values stored, its shown lines, the empty line, the body lines,
// MIME decoding and the yEnc capture). Where news and mail differ, the
// difference is a rule of the MessageKind, kept here:
//   News: header values by the first name a line begins with (References
//         and Message-ID kept whole and unfolded); the brief news header
//         set, its lines wrapped with word wrap; the empty line ending the
//         header shown only with full headers, then one empty line always;
//         rot 13 as asked; a load cut short for memory is reported once at
//         its end.
//   Mail: header values of "Name:" lines (To and Cc as well, each cut to
//         255); the brief mail set, its lines never wrapped; the empty line
//         shown in both modes; no rot 13; a load stops at the first line
//         that does not fit, with "Low memory - Article truncated".
// The lines come from a MessageSource: NNTP data lines (dot-unstuffed,
// ended by ".") or the pieces of a folder file (ended by the next "From "
// separator or the end of the file).
#pragma once

#include <string>
#include <string_view>

#include "text/articletext.h"
#include "text/displaylines.h"

enum class MessageKind { News, Mail };

// How a message is shown.
struct ArticleLoadOptions {
  bool wordWrap = false;
  bool fullHeaders = false;
  bool rot13 = false;  // body lines rotated (news articles)
  int width = kWrapColumn;
};

// The lines of one message, read in pieces of at most 255 bytes.
class MessageSource {
 public:
  enum class Read { Line, End, Failed };
  virtual ~MessageSource() = default;
  // One header line: `shown` its first 255 bytes, `whole` as much of it as
  // the source keeps (up to kLongHeaderMax; the rest of a longer line is
  // read and dropped). End when the message ended, Failed when a read did.
  virtual Read HeaderLine(std::string& shown, std::string& whole) = 0;
  // One piece of a body line; `complete` on its last piece. End when the
  // message ended at the start of a line, Failed when a read failed.
  virtual Read BodyPiece(std::string& piece, bool& complete) = 0;
  // True when the source stopped on its own and has told the user why (an
  // article over its size limit, Cancel): nothing more is reported.
  virtual bool Reported() const { return false; }
};

// Fills `text` (cleared first) from `source` by the rules of `kind`. True
// when the message was read through its end (End from the source).
bool LoadMessage(ArticleText& text, MessageSource& source, MessageKind kind,
                 const ArticleLoadOptions& options);

// Stores the value of a recognised news header line (From, Date, Subject,
// Keywords, Summary, Newsgroups, References, Distribution, Message-ID,
// Reply-To, Followup-To: the first name the line begins with) into `text`.
// Values are cut to 255 bytes, except References and Message-ID, which are
// kept whole up to kLongHeaderMax.
void StoreArticleHeader(ArticleText& text, std::string_view line);
