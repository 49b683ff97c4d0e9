// Letter case taken out of UTF-8 text, for searches that ignore it: ASCII,
// the Latin letters of Latin-1 and Latin Extended-A, Greek and Cyrillic
// fold to their small forms; every other character, and every byte that
// does not start a valid character, stays as it is. A folded text is
// compared only with other folded texts (substring, equality).
#pragma once

#include <string>
#include <string_view>

std::string CaseFolded(std::string_view text);
// The same into `out` (cleared first), so a caller folding many texts
// reuses one buffer.
void CaseFoldInto(std::string_view text, std::string& out);
