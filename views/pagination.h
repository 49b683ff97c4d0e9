// Page layout of a printed article: the printer font height, lines per
// page and the lines of each page. Pages are counted from 1, lines from 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The viewer font height scaled from the screen to the printer
// (height x printer dpi / screen dpi, multiplied first, fraction dropped):
// 13 at 96 dpi gives 40 at 300 dpi. A screen dpi of 0 leaves the height.
int ScaleFontHeight(int height, int printerDpi, int screenDpi);

// Half an inch.
int PageMargin(int dpi);

// (page height - 2 x top margin) div line height, at least 1.
int LinesPerPage(int pageHeight, int topMargin, int lineHeight);

// ceil(lines / lines per page); 0 lines give 0 pages.
int PageCount(int lineCount, int linesPerPage);

// First and last line index of page n; the last is limited to the last line
// (an empty page, past the end, has last < first).
int FirstLineOfPage(int page, int linesPerPage);
int LastLineOfPage(int page, int linesPerPage, int lineCount);

// True while the last line printed is before the last display line.
bool HasNextPage(int lastLinePrinted, int lineCount);

// The y position of line i on its page.
int LineTop(int line, int firstLine, int topMargin, int lineHeight);

// The pages a job prints, in order, for pages first to last and the copies
// the program makes itself (less than 1 counts as 1): collated, each copy
// whole (1 2 3 1 2 3); else each page as many times as there are copies
// (1 1 2 2 3 3). Empty when first > last.
std::vector<int> PrintPageSequence(int first, int last, int copies, bool collate);

// The heading line printed above an article: "Newsgroup: " + the selected
// line of the group list + " Article: " + the article number, or for mail
// "Mail folder: " + the selected folder line + " Article: " + the index of
// the item in its folder counted from 0.
std::string NewsPrintHeading(std::string_view groupLine, long long articleNumber);
std::string MailPrintHeading(std::string_view folderLine, long long itemIndex);
