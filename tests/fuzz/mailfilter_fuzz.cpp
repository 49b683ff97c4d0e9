// Mail filter rules and the header of a fetched message, both of arbitrary
// bytes: the rules are read (every line a rule or a problem naming its
// line), the header is read from a file as the fetch reads it, and the
// rules are applied. Every value is valid UTF-8 within the limits, and an
// action names a rule line that exists.
//
// Input: the rules, a NUL byte, then the message.
#include <string>

#include "base/textfile.h"
#include "fuzzsupport.h"
#include "mail/filters.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view rulesText = input.substr(0, nul);
  const std::string_view message = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

  std::vector<MailFilters::Problem> problems;
  const MailFilters filters = MailFilters::Parse(rulesText, problems);
  int lines = 0;
  for (char c : rulesText) lines += c == '\n';
  ++lines;
  for (const MailFilters::Problem& p : problems) FUZZ_CHECK(p.line >= 1 && p.line <= lines && !p.text.empty());
  FUZZ_CHECK(filters.Count() + problems.size() <= static_cast<std::size_t>(lines));

  const std::string path = fuzz::ScratchDir() + "pop.tmp";
  fuzz::WriteFile(path, message);
  TextReader reader;
  FUZZ_CHECK(reader.Open(path));
  MailHeader header;
  FUZZ_CHECK(MailHeader::Read(reader, header));
  FUZZ_CHECK(header.fields.size() <= MailHeader::kHeaderFields);
  for (const auto& [name, value] : header.fields) {
    FUZZ_CHECK(!name.empty() && name.find(':') == std::string::npos);
    FUZZ_CHECK(value.size() <= MailHeader::kHeaderValue && IsUtf8(value));
  }
  const FilterAction action = filters.Apply(header);
  if (action.kind != FilterAction::Kind::kNone) FUZZ_CHECK(action.line >= 1 && action.line <= lines);
  return 0;
}
