/*
 * Turns the XML of an NZB into per-file segment lists, then fetches and decodes those files one
 * after another. ParseNzb runs Expat over the whole text, with a Reader as the shared state of all
 * callbacks, and hands its document out only after every check has passed. FetchNzb wraps each
 * file in an item source and gives it to ExtractItems, which pulls subjects and article lines back
 * through ItemSubject and ReadItem. Message-IDs go through NzbMessageId twice, once when parsed
 * and again just before the session is asked for the article.
 */
#include "news/nzb.h"

#include <expat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/hooks.h"
#include "base/shortstring.h"
#include "news/session.h"
#include "text/replies.h"

namespace {

// The element's name without a namespace prefix.
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  // The parser is created without namespace handling, so a prefix is still in the name: "x:file"
  // gives "file", and "file" stays as it is.
  const std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Without the white space XML puts around a text.
std::string Trimmed(std::string_view text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Reads an unsigned decimal, blanks around it allowed; a sign, an empty text or a value above
// `limit` is refused. `value` may already be changed when the result is false.
bool ReadCount(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  const std::string trimmed = Trimmed(text);
  text = trimmed;
  // Nineteen digits are at most 9999999999999999999, which still fits in 64 bits, so the loop
  // below cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= limit;
}

// The state of one parse. Start, End and Text are called by Expat in document order; `path` tells
// them where they are, and `text` gathers the content of one segment or group at a time.
struct Reader {
  XML_Parser parser = nullptr;
  NzbDocument doc;
  std::string error;
  std::vector<std::string> path;  // the open elements' local names
  std::string text;               // the character data of a group or segment
  bool collecting = false;
  std::size_t collectingDepth = 0;  // the depth of the element collected
  NzbSegment segment;

  void Fail(const std::string& why) {
    // Only the first reason is kept: Expat may still make a callback after being stopped, and a
    // later failure must not replace the real one.
    if (error.empty())
      error = "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + why;
    XML_StopParser(parser, XML_FALSE);
  }
  // Meant for use in Start before the new element is pushed, while the last entry of `path` is
  // still its parent.
  bool Parent(std::string_view name) const { return !path.empty() && path.back() == name; }

  void Start(const XML_Char* rawName, const XML_Char** attrs) {
    const std::string_view name = LocalName(rawName);
    if (path.size() >= 16) return Fail("elements nested too deeply");
    if (path.empty() && name != "nzb") return Fail("not an NZB file (no <nzb> element)");
    if (name == "file" && Parent("nzb")) {
      if (doc.files.size() >= kNzbFilesMax) return Fail("more than " + std::to_string(kNzbFilesMax) + " files");
      NzbFile f;
      // Expat passes attributes as name, value, name, value, ended by a null pointer.
      for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        const std::string_view key = LocalName(attrs[i]);
        if (key == "subject") f.subject = Cut(attrs[i + 1], kNzbTextMax);
        if (key == "poster") f.poster = Cut(attrs[i + 1], kNzbTextMax);
      }
      // Added at the start tag, not the end tag, so that the groups and segments inside can be
      // attached to the last file.
      doc.files.push_back(std::move(f));
    } else if (name == "segment" && !collecting && Parent("segments") && path.size() >= 2 && path[path.size() - 2] == "file") {
      segment = {};
      bool numbered = false;
      for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        const std::string_view key = LocalName(attrs[i]);
        std::uint64_t v = 0;
        if (key == "number") {
          // ReadCount checks only the upper bound, so zero is refused here; numbers start at 1.
          if (!ReadCount(attrs[i + 1], kNzbSegmentsMax, v) || v == 0)
            return Fail("segment number \"" + Cut(attrs[i + 1], 40) + "\" is not 1 to " + std::to_string(kNzbSegmentsMax));
          segment.number = static_cast<int>(v);
          numbered = true;
        } else if (key == "bytes") {
          if (!ReadCount(attrs[i + 1], std::uint64_t(1) << 40, v)) return Fail("segment size \"" + Cut(attrs[i + 1], 40) + "\" is no size");
          segment.bytes = v;
        }
      }
      if (!numbered) return Fail("a segment without a number");
      collecting = true;
      // Taken before this element is pushed. For nzb, file, segments it is 3; an element inside
      // the segment leaves depth 4 when it ends, and only the segment's own end brings it back to
      // 3.
      collectingDepth = path.size();
      text.clear();
    } else if (name == "group" && Parent("groups") && !collecting) {
      collecting = true;
      collectingDepth = path.size();
      text.clear();
    }
    path.emplace_back(name);
  }

  void End(const XML_Char* rawName) {
    const std::string_view name = LocalName(rawName);
    // The pop must come before the depth test, as collectingDepth does not count the collected
    // element itself.
    if (!path.empty()) path.pop_back();
    // Only the end of the element being collected ends it (an element
    // inside it is not its end).
    if (!collecting || path.size() != collectingDepth) return;
    collecting = false;
    if (name == "segment" && !doc.files.empty()) {
      NzbFile& f = doc.files.back();
      if (f.segments.size() >= kNzbSegmentsMax) return Fail("more than " + std::to_string(kNzbSegmentsMax) + " segments in a file");
      segment.messageId = NzbMessageId(Trimmed(text));
      if (segment.messageId.empty()) return Fail("segment " + std::to_string(segment.number) + ": \"" + Cut(Trimmed(text), 60) + "\" is no Message-ID");
      f.segments.push_back(std::move(segment));
    } else if (name == "group" && !doc.files.empty()) {
      NzbFile& f = doc.files.back();
      // Groups past the hundredth are dropped without an error, unlike too many files or segments,
      // which end the reading.
      if (f.groups.size() < 100) f.groups.push_back(Cut(Trimmed(text), kNzbTextMax));
    }
  }

  // Expat may deliver one text in several pieces, so they are appended and the bound is tested
  // against the sum.
  void Text(const XML_Char* s, int len) {
    if (!collecting) return;
    if (text.size() + static_cast<std::size_t>(len) > kNzbTextMax) return Fail("a text longer than " + std::to_string(kNzbTextMax) + " bytes");
    text.append(s, static_cast<std::size_t>(len));
  }
};

}  // namespace

// Accepts the ID with or without its brackets and returns it with them: "a@b" and "<a@b>" both
// give "<a@b>". A valid result passed in again comes back unchanged, which ReadItem relies on.
std::string NzbMessageId(std::string_view text) {
  std::string_view id = text;
  if (!id.empty() && id.front() == '<') {
    if (id.size() < 2 || id.back() != '>') return {};
    id = id.substr(1, id.size() - 2);
  }
  // The two added bytes are the brackets put back at the end.
  if (id.empty() || id.size() + 2 > kMessageIdMax) return {};
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    // Refuses blanks, control characters and bytes above ASCII, so an ID can hold no line break.
    if (c <= 32 || c >= 127 || c == '<' || c == '>') return {};
    if (c == '@') {
      if (at != std::string_view::npos) return {};
      at = i;
    }
  }
  // Exactly one "@" with something on both sides: "@b", "a@" and "a@b@c" all fail.
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) return {};
  return "<" + std::string(id) + ">";
}

bool ParseNzb(std::string_view text, NzbDocument& out, std::string& error) {
  out = {};
  error.clear();
  // This bound also keeps the length within the int that XML_Parse takes.
  if (text.size() > kNzbBytesMax) {
    error = "the file is larger than " + std::to_string(kNzbBytesMax >> 20) + " MB";
    return false;
  }
  Reader r;
  r.parser = XML_ParserCreate(nullptr);
  if (!r.parser) {
    error = "out of memory";
    return false;
  }
  XML_SetUserData(r.parser, &r);
  // No external DTD or parameter entity is read; a declared entity of any
  // kind, or one the reader cannot resolve, ends the reading.
  XML_SetParamEntityParsing(r.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetEntityDeclHandler(r.parser, [](void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(u)->Fail("entity declarations are not allowed");
  });
  XML_SetSkippedEntityHandler(r.parser, [](void* u, const XML_Char* name, int) {
    static_cast<Reader*>(u)->Fail("unknown entity \"" + Cut(name, 40) + "\"");
  });
  XML_SetExternalEntityRefHandler(r.parser, [](XML_Parser p, const XML_Char*, const XML_Char*, const XML_Char*,
                                               const XML_Char*) -> int {
    // This handler receives the parser rather than the user data, so the Reader is fetched from
    // it.
    static_cast<Reader*>(XML_GetUserData(p))->Fail("external entities are not allowed");
    return XML_STATUS_ERROR;
  });
  XML_SetElementHandler(
      r.parser, [](void* u, const XML_Char* n, const XML_Char** a) { static_cast<Reader*>(u)->Start(n, a); },
      [](void* u, const XML_Char* n) { static_cast<Reader*>(u)->End(n); });
  XML_SetCharacterDataHandler(r.parser,
                              [](void* u, const XML_Char* s, int len) { static_cast<Reader*>(u)->Text(s, len); });
  // The text is given as one final piece, so an element left open at its end is an error too.
  const XML_Status status = XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
  // A reason set by Fail is kept, as Expat would only report that parsing was aborted. Position
  // and error code must be read before the parser is freed.
  if (status != XML_STATUS_OK && r.error.empty())
    r.error = "line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(r.parser));
  XML_ParserFree(r.parser);
  if (r.error.empty() && r.doc.files.empty()) r.error = "no files in it";
  if (!r.error.empty()) {
    error = r.error;
    return false;
  }
  // Each file's segments by number, a number listed twice kept once.
  for (NzbFile& f : r.doc.files) {
    // The stable sort decides which duplicate survives: numbers 2, 1, 2 become 1, 2, 2, and unique
    // keeps the 2 listed first.
    std::stable_sort(f.segments.begin(), f.segments.end(),
                     [](const NzbSegment& a, const NzbSegment& b) { return a.number < b.number; });
    f.segments.erase(std::unique(f.segments.begin(), f.segments.end(),
                                 [](const NzbSegment& a, const NzbSegment& b) { return a.number == b.number; }),
                     f.segments.end());
  }
  out = std::move(r.doc);
  return true;
}

bool ReadNzbFile(const std::string& path, NzbDocument& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be read";
    return false;
  }
  std::string text;
  char buffer[65536];
  // The last block is usually short and makes read fail, yet its bytes count: 70000 bytes arrive
  // as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so an oversized file is given up early instead of being loaded
    // whole.
    if (text.size() > kNzbBytesMax) {
      error = "the file is larger than " + std::to_string(kNzbBytesMax >> 20) + " MB";
      return false;
    }
  }
  return ParseNzb(text, out, error);
}

// Holds references to the session and the file, so both must outlive this object. The highest
// segment number serves as the total.
NzbExtractItems::NzbExtractItems(NntpSession& session, const NzbFile& file) : session_(session), file_(file) {
  for (const NzbSegment& s : file_.segments) total_ = std::max(total_, s.number);
}

int NzbExtractItems::ItemCount() { return static_cast<int>(file_.segments.size()); }

// The segment's number as a part counter, so the extraction's order and
// its check for a missing part are those of a subject.
std::string NzbExtractItems::ItemSubject(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= file_.segments.size()) return {};
  // With segments 1, 2 and 4 the subjects are "segment (1/4)", "segment (2/4)" and "segment
  // (4/4)", which shows that 3 is missing.
  return "segment (" + std::to_string(file_.segments[static_cast<std::size_t>(index)].number) + "/" +
         std::to_string(total_) + ")";
}

ExtractItemSource::Read NzbExtractItems::ReadItem(int index, const std::function<void(std::string_view)>& line) {
  if (Cancelled()) return Read::Cancelled;
  if (index < 0 || static_cast<std::size_t>(index) >= file_.segments.size()) return Read::Skipped;
  const std::string& id = file_.segments[static_cast<std::size_t>(index)].messageId;
  // Checked again because an NzbFile need not come from ParseNzb; an ID not in the exact bracketed
  // form is skipped without a request.
  if (NzbMessageId(id) != id) return Read::Skipped;
  bool any = false;
  const bool whole = session_.StreamArticleById(id, [&](std::string_view l) {
    any = true;
    line(l);
  });
  // A failure after some lines were passed on is Incomplete, as the receiver already has part of
  // the article; with no line it is Skipped.
  if (!whole) return any ? Read::Incomplete : Read::Skipped;
  return Read::Done;
}

namespace {

// Puts the "File i of n: " prefix before each caption. It keeps a reference to the caller's
// function, which must outlive it and may be empty.
class CaptionedItems : public NzbExtractItems {
 public:
  CaptionedItems(NntpSession& session, const NzbFile& file, std::string prefix,
                 const std::function<void(std::string_view)>& caption)
      : NzbExtractItems(session, file), prefix_(std::move(prefix)), caption_(caption) {}
  void SetCaption(std::string_view text) override {
    if (caption_) caption_(prefix_ + std::string(text));
  }

 private:
  std::string prefix_;
  const std::function<void(std::string_view)>& caption_;
};

}  // namespace

NzbResult FetchNzb(NntpSession& session, const NzbDocument& nzb, const std::string& directory,
                   const std::function<void(std::string_view)>& caption) {
  NzbResult result;
  const std::size_t n = nzb.files.size();
  for (std::size_t i = 0; i < n; ++i) {
    const NzbFile& file = nzb.files[i];
    const std::string prefix = n > 1 ? "File " + std::to_string(i + 1) + " of " + std::to_string(n) + ": " : "";
    CaptionedItems items(session, file, prefix, caption);
    const ExtractResult r = ExtractItems(directory, items, nullptr);
    // Done before the outcome is looked at, so files written before a cancel or failure are still
    // listed.
    result.outputPaths.insert(result.outputPaths.end(), r.outputPaths.begin(), r.outputPaths.end());
    // Asked before `done`, so a cancelled extraction is not reported as a decoding error.
    if (CancelRequested()) {
      result.cancelled = true;
      result.message = "Cancelled";
      return result;
    }
    if (!r.done) {
      result.message = r.message.empty() ? "Decoding error - unable to decode" : r.message;
      if (n > 1) result.message = Cut(file.subject, 80) + ": " + result.message;
      return result;
    }
  }
  result.done = true;
  return result;
}

std::string NzbStatusText(const NzbResult& result, const std::string& directory) {
  if (result.outputPaths.size() == 1) return "Saved " + result.outputPaths.front();
  std::string text = "Saved " + std::to_string(result.outputPaths.size()) + " files to " + directory;
  if (!text.empty() && text.back() != '/') text += '/';
  text += ":";
  for (std::size_t i = 0; i < result.outputPaths.size(); ++i) {
    const std::string& p = result.outputPaths[i];
    text += i == 0 ? " " : ", ";
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is used.
    text += p.substr(p.rfind('/') + 1);
  }
  return text;
}
