#include "mail/mailtext.h"

#include "app/shortstring.h"
#include "news/address.h"
#include "text/dates.h"

std::string HeaderName(std::string_view line) {
  std::string_view rest = line;
  return ToLowerAscii(TakeWord(rest));
}

std::string DisplayNameOf(std::string_view fromValue) { return Cut(DisplayName(fromValue)); }

long long DateKey(std::string_view dateText) { return static_cast<long long>(DateToSeconds(dateText)); }
