/*
 * Gathers an article's text within fixed limits: display lines are cut to fit, raw lines are kept
 * whole or left out.
 */
#include "text/articletext.h"

#include <algorithm>

#include "base/lowmem.h"
#include "base/shortstring.h"

void ArticleText::AddLine(std::string_view line) {
  line = line.substr(0, kShortMax);
  if (!MemoryLow()) textLines.Append(std::string(line));
  longestLine = std::max(longestLine, line.size());
}

void ArticleText::Clear() { *this = ArticleText{}; }

void AppendRawLine(std::string& raw, std::string_view line, bool complete) {
  // Room for the LF is counted even when none is added.
  if (raw.size() + line.size() + 1 > kRawTextMax) return;
  raw.append(line);
  if (complete) raw += '\n';
}
