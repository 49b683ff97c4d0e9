// The text of an article or mail item as the viewer shows it: its display
// lines, plus the header values that replies, follow-ups, forwards,
// archiving and extraction need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/collection.h"

// The most kept of a References or Message-ID value (unfolded). Far more
// than a follow-up sends (998 bytes with the header name), so nothing a
// real thread needs is cut.
constexpr std::size_t kLongHeaderMax = 8192;

// The most of one message kept in ArticleText::raw.
constexpr std::size_t kRawTextMax = std::size_t(256) << 20;

// Appends one line and its LF to `raw`, within kRawTextMax.
void AppendRawLine(std::string& raw, std::string_view line, bool complete = true);

struct ArticleText {
  Collection<std::string, kTextLineLimit> textLines;  // display lines
  std::string newsgroups;
  std::string to;
  std::string from;
  std::string subject;
  std::string messageId;
  std::string keywords;
  std::string summary;
  std::string references;  // whole (unfolded), not cut to 255
  std::string distribution;
  std::string replyTo;
  std::string cc;
  std::string date;
  std::string followupTo;  // value of the Followup-To header
  std::string xref;        // value of the Xref header (news), whole, unfolded
  std::size_t longestLine = 0;
  // A MIME message (it has "MIME-Version"): its display lines are decoded
  // text, and `raw` holds the whole message as it came (header, empty line,
  // body) for Extract. Otherwise `raw` holds the body lines from the first
  // "=ybegin" line on (yEnc), or nothing.
  bool mime = false;
  std::string raw;

  // Appends one display line (cut to 255): dropped when memory is low or the
  // collection is full (which leaves `textLines.overflow` set); the longest
  // line is updated in every case.
  void AddLine(std::string_view line);
  void Clear();
  bool Empty() const { return textLines.Empty(); }
};
