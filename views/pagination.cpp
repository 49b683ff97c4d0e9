/*
 * Integer arithmetic that divides display lines into printed pages, plus the page order of a job
 * and the heading texts. LinesPerPage feeds PageCount and the first and last line of a page, and
 * LineTop places a line relative to the first one. Nothing is kept between calls.
 */
#include "views/pagination.h"

#include <algorithm>
#include <cstdint>
#include <string>

int ScaleFontHeight(int height, int printerDpi, int screenDpi) {
  if (screenDpi == 0) return height;
  // Widened to 64 bits so that the product cannot overflow before the division.
  return static_cast<int>(static_cast<std::int64_t>(height) * printerDpi / screenDpi);
}

int PageMargin(int dpi) { return dpi / 2; }

int LinesPerPage(int pageHeight, int topMargin, int lineHeight) {
  if (lineHeight < 1) lineHeight = 1;
  return std::max(1, (pageHeight - 2 * topMargin) / lineHeight);
}

int PageCount(int lineCount, int linesPerPage) {
  if (lineCount <= 0) return 0;
  linesPerPage = std::max(1, linesPerPage);
  // Rounds up: 101 lines at 50 per page give (101 + 49) / 50 = 3 pages.
  return (lineCount + linesPerPage - 1) / linesPerPage;
}

int FirstLineOfPage(int page, int linesPerPage) { return std::max(1, linesPerPage) * (page - 1); }

int LastLineOfPage(int page, int linesPerPage, int lineCount) {
  // With those numbers page 3 ends at min(149, 100) = 100.
  return std::min(std::max(1, linesPerPage) * page - 1, lineCount - 1);
}

bool HasNextPage(int lastLinePrinted, int lineCount) { return lastLinePrinted < lineCount - 1; }

int LineTop(int line, int firstLine, int topMargin, int lineHeight) {
  return topMargin + (line - firstLine) * lineHeight;
}

std::vector<int> PrintPageSequence(int first, int last, int copies, bool collate) {
  std::vector<int> sequence;
  if (first > last) return sequence;
  copies = std::max(1, copies);
  // The copies go to just one of the two copy loops, the outer when collated, else the inner; the
  // other runs once.
  for (int c = 0; c < (collate ? copies : 1); ++c)
    for (int p = first; p <= last; ++p)
      for (int r = 0; r < (collate ? 1 : copies); ++r) sequence.push_back(p);
  return sequence;
}

std::string NewsPrintHeading(std::string_view groupLine, long long articleNumber) {
  return "Newsgroup: " + std::string(groupLine) + " Article: " + std::to_string(articleNumber);
}

std::string MailPrintHeading(std::string_view folderLine, long long itemIndex) {
  return "Mail folder: " + std::string(folderLine) + " Article: " + std::to_string(itemIndex);
}
