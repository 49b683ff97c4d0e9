// "NEWS.INI" lines. A line is parsed whole and in small pieces (the form in
// which long lines arrive from the file) and both must give the same group;
// the written form of a parsed group must read back to the same written
// form. Then the whole input is loaded as a read-state file and saved, and
// what was saved reads back to the same file.
#include <string>

#include "fuzzsupport.h"
#include "news/session.h"
#include "news/store.h"
#include "scriptconnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  unsigned flags = fuzz::TakeByte(input);
  bool subscribed = flags & 1;
  std::size_t pieceSize = (flags >> 1) % 16 + 1;
  std::vector<std::string_view> lines = fuzz::SplitLines(input);
  for (std::size_t li = 0; li < lines.size() && li < 8; ++li) {
    std::string_view line = lines[li];
    auto whole = ParseReadStateText(line, subscribed);
    std::size_t at = 0;
    auto pieces = ParseReadStateLine(
        [&](std::string& piece, bool& complete) {
          if (at >= line.size()) {
            piece.clear();
            complete = true;
            return at++ == line.size() && line.empty();
          }
          piece.assign(line.substr(at, pieceSize));
          at += piece.size();
          complete = at >= line.size();
          return true;
        },
        subscribed);
    FUZZ_CHECK((whole == nullptr) == (pieces == nullptr));
    if (!whole) continue;
    std::string text = ReadStateLineText(*whole);
    if (ReadStateLineText(*pieces) != text) {
      std::fprintf(stderr, "whole: \"%s\"\npieces: \"%s\"\n", text.c_str(),
                   ReadStateLineText(*pieces).c_str());
      std::abort();
    }
    // A line without a name (empty, or beginning with a blank) is taken as
    // a group with an empty name, whose written line reads back as another
    // group; the loaders skip such groups, so that is left to
    // tests/robust/findings/newsini-empty-name.
    if (text.empty() || whole->name.empty()) continue;
    auto again = ParseReadStateText(text, subscribed);
    FUZZ_CHECK(again != nullptr);
    std::string text2 = ReadStateLineText(*again);
    if (text2 != text) {
      std::fprintf(stderr, "written: \"%s\"\nread back and written: \"%s\"\n", text.c_str(),
                   text2.c_str());
      std::abort();
    }
  }

  const std::string path = fuzz::ScratchDir() + "NEWS.INI";
  fuzz::WriteFile(path, input);
  fuzz::ScriptConnection connection({});
  NntpSession session(connection);
  session.LoadReadState(path);
  const std::string saved = fuzz::ScratchDir() + "NEWS2.INI";
  session.SaveReadState(saved);
  NntpSession reloaded(connection);
  reloaded.LoadReadState(saved);
  const std::string resaved = fuzz::ScratchDir() + "NEWS3.INI";
  reloaded.SaveReadState(resaved);
  if (fuzz::ReadFile(saved) != fuzz::ReadFile(resaved)) {
    std::fprintf(stderr, "saved:\n%s\nread back and saved:\n%s\n", fuzz::ReadFile(saved).c_str(),
                 fuzz::ReadFile(resaved).c_str());
    std::abort();
  }
  return 0;
}
