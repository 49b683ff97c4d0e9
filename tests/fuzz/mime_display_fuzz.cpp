// A whole MIME message, as the viewer shows it: structure, transfer
// decodings, character sets, encoded words, flowed and HTML text, then the
// display lines. Every line shown is valid UTF-8 within 255 bytes, a
// decoded header stays one line, no attachment walk crashes, and the parts
// read stop at their bound: the cut is a prefix of the message ending just
// before a delimiter line, and at most kMaxMimeParts attachments are listed;
// the viewer's attachment list gives safe names and one-line types.
#include <algorithm>
#include <string>

#include "fuzzsupport.h"
#include "text/articletext.h"
#include "text/attachmentlist.h"
#include "text/mime.h"
#include "text/mimeparts.h"
#include "text/utf8.h"
#include "text/displaylines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ArticleText text;
  text.mime = true;
  text.raw = "MIME-Version: 1.0\n";
  text.raw.append(input);
  AddMimeBodyLines(text, size % 2 == 0, kWrapColumn, size % 3 == 0);
  for (const std::string& line : text.textLines) {
    FUZZ_CHECK(line.size() <= 255);
    FUZZ_CHECK(IsUtf8(line));
  }
  // A decoded line loses nothing at the 255-byte cut.
  if (IsUtf8(input) && input.find_first_of("\t\n") == std::string_view::npos) {
    ArticleText cut;
    AddBodyLines(cut, input, false, kWrapColumn, false, true);
    std::string joined;
    for (const std::string& line : cut.textLines) joined += line;
    FUZZ_CHECK(joined == input);
  }
  std::string header = DecodeHeaderText(input.substr(0, input.find('\n')));
  FUZZ_CHECK(header.find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(IsUtf8(header));
  std::size_t files = 0;
  ForEachMimeAttachment(text.raw, [&](const MimeFile& f) { return ++files < 100; });
  // The viewer's list: every name one safe file name, every type one line.
  const std::vector<AttachmentEntry> entries = ListMimeAttachments(text.raw);
  FUZZ_CHECK(entries.size() <= kMaxMimeParts);
  FUZZ_CHECK(files == std::min<std::size_t>(entries.size(), 100));
  for (const AttachmentEntry& e : entries) {
    FUZZ_CHECK(!e.name.empty() && e.name.size() <= 255 && e.name.find('/') == std::string::npos);
    FUZZ_CHECK(e.name != "." && e.name != ".." && e.name[0] != '.');
    FUZZ_CHECK(IsUtf8(e.type) && !e.type.empty() && e.type.size() <= 100);
    for (unsigned char c : e.type) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  }

  std::size_t listed = 0;
  for (const std::string& line : MimeBodyLines(text.raw)) listed += line.rfind("[Attachment: ", 0) == 0;
  FUZZ_CHECK(listed <= kMaxMimeParts);
  std::size_t more = 0;
  const std::size_t limit = size % 5;
  std::string_view cut = CutAtPartLimit(text.raw, limit, more);
  FUZZ_CHECK(cut.data() == text.raw.data() && cut.size() <= text.raw.size());
  if (more == 0) FUZZ_CHECK(cut.size() == text.raw.size());
  if (more > 0) {
    FUZZ_CHECK(text.raw.compare(cut.size(), 2, "--") == 0);
    FUZZ_CHECK(cut.empty() || cut.back() == '\n');
  }
  return 0;
}
