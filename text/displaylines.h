// The display-line rules of the message loader: which header lines are
// shown, word wrap, the 255-column cut, tab expansion and rot 13. Every loader goes through these functions; none
// re-implements a rule.
//
// The message loader (text/messageloader.h) applies them for both kinds:
// News (lines come from ARTICLE; the source has already ended on "." and
// removed the ".." stuffing with UnstuffDataLine on the first piece of
// each line):
//   header line:  AddNewsHeaderLine(text, line, fullHeaders, wordWrap, width)
//   empty line ending the header: AddNewsHeaderLine(text, "", ...) (shown only
//                 with full headers), then text.AddLine("") always
//   body line:    BodyLineBuilder (pieces of a long line) or AddBodyLines
//                 (a whole line), with rot13 as switched
// Mail (folder lines, read in 255-byte pieces):
//   header line:  AddMailHeaderLine(text, line, fullHeaders)
//   empty line ending the header: AddMailHeaderLine(text, "", fullHeaders)
//                 (shown in both modes)
//   body line:    BodyLineBuilder / AddBodyLines with rot13 false
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/articletext.h"

constexpr int kWrapColumn = 80;   // the viewer's word-wrap width
constexpr int kCutColumn = 255;   // the display-line cut without word wrap

// Every tab becomes blanks up to the next multiple of 8 (0-based columns);
// the result is cut at 255 characters.
std::string ExpandTabs(std::string_view line);

// Removes and returns the front display line of `line` for the word-wrap
// rule of the given width: the whole text when it fits in `width` columns;
// else the text before the last blank or tab seen within the walk (that
// blank dropped, further blanks stay at the front of the rest); else, with
// no blank, the characters that fit. Tabs count to the next multiple of 8
// and are expanded in the piece returned.
std::string WrapPiece(std::string& line, int width);

// Removes and returns the front display line for the 255-column rule (the
// same walk with width 255 and no breaks), tabs expanded.
std::string CutPiece(std::string& line);

// A to Z and a to z rotated by 13 within their case; other bytes unchanged.
std::string Rot13(std::string_view line);

// The brief header sets (case-sensitive prefixes, no colon required).
// News: From, Date, Subject, Keywords, Summary.
bool NewsHeaderShown(std::string_view line);
// Mail: To, From, Date, Subject, Keywords, Summary, Reply-To, Cc.
bool MailHeaderShown(std::string_view line);

// Adds a news header line: expanded tabs; shown when fullHeaders or
// NewsHeaderShown; wrapped at `width` when wordWrap, else added whole (cut
// at 255). Never rotated.
// With `utf8` (lines of a decoded MIME message) wrapping and cutting go by
// characters and the columns they fill, and a display line stays within 255
// bytes without splitting a character; plain lines keep the byte rules.
void AddNewsHeaderLine(ArticleText& text, std::string_view line, bool fullHeaders, bool wordWrap,
                       int width = kWrapColumn, bool utf8 = false);
// Adds a mail header line: without full headers, a line of the brief mail set
// (and the empty line ending the header) is added unchanged; with full
// headers every line is added with its tabs expanded.
void AddMailHeaderLine(ArticleText& text, std::string_view line, bool fullHeaders);
// A header line for any loader: tabs expanded, wrapped when wordWrap.
void AddHeaderLine(ArticleText& text, std::string_view line, bool wordWrap, int width = kWrapColumn,
                   bool utf8 = false);

// MIME messages. The header field that starts at `header[i]`, its
// continuation lines unfolded, as the brief header set shows it: the name
// word, a blank and the value with its encoded words decoded (UTF-8, one
// line).
std::string DecodedHeaderLine(const std::vector<std::string>& header, std::size_t i);
// Sets Subject, Keywords and Summary of `text` to their decoded values, and
// From, Reply-To, To and Cc whose first line has encoded words to their
// decoded addresses.
void StoreDecodedHeaders(ArticleText& text, const std::vector<std::string>& header);
// Adds the decoded text of the whole message `text.raw` as body lines
// (word wrap or the 255-column rule by characters, rot 13 when asked).
void AddMimeBodyLines(ArticleText& text, bool wordWrap, int width, bool rot13);

// Breaks one whole body source line into display lines and adds them: word
// wrap at `width` when wordWrap, else the 255-column rule; tabs expanded;
// rot 13 when asked (news only). An empty line gives one empty display line.
void AddBodyLines(ArticleText& text, std::string_view sourceLine, bool wordWrap,
                  int width = kWrapColumn, bool rot13 = false, bool utf8 = false);

// The same for a source line that arrives in pieces (a line longer than 255
// bytes read as several pieces): the pieces are cut as one continuous text.
// Display lines are added as soon as they are certain, so memory stays
// bounded however long the line is.
//   BodyLineBuilder b(text, wordWrap, 80, rot13);
//   for each piece: b.AddPiece(piece, complete);   // complete on the last one
class BodyLineBuilder {
 public:
  BodyLineBuilder(ArticleText& text, bool wordWrap, int width = kWrapColumn, bool rot13 = false);
  void AddPiece(std::string_view piece, bool complete);
  // True while a line has been started but its last piece has not come.
  bool InLine() const { return inLine_; }

 private:
  void Emit(std::string piece);

  ArticleText& text_;
  bool wordWrap_;
  int width_;
  bool rot13_;
  std::string pending_;
  bool inLine_ = false;
  bool emitted_ = false;  // the current line gave a display line already
};
