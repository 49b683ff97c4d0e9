#include "text/replies.h"

#include <vector>

#include "base/settings.h"
#include "base/shortstring.h"

namespace {

const char kLineEnd[] = "\r\n";

bool HasRePrefix(std::string_view subject) { return StartsWith(subject, "Re:"); }

// Appends the display lines with `prefix` within the quote buffer: a line
// that does not fit is left out, later shorter lines may still be taken.
void AppendLines(std::string& buffer, const ArticleText& source, std::string_view prefix, std::size_t reserve) {
  for (const std::string& line : source.textLines) {
    if (buffer.size() + line.size() + reserve < kQuoteBufferSize) {
      buffer += prefix;
      buffer += line;
    }
    if (buffer.size() + 2 < kQuoteBufferSize) buffer += kLineEnd;
  }
}

std::string ReplyAddress(const ArticleText* source) {
  if (!source) return "";
  return source->replyTo.empty() ? source->from : source->replyTo;
}

}  // namespace

std::string ReplySubject(std::string_view subject) {
  if (!subject.empty() && !HasRePrefix(subject)) return Cut("Re: " + std::string(subject));
  return std::string(subject);
}

std::string FollowUpSubject(std::string_view subject) {
  if (!HasRePrefix(subject)) return Cut("Re: " + std::string(subject));
  return std::string(subject);
}

std::string AttributionLine(const ArticleText& source) {
  return "In article " + source.messageId + " " + source.from + " writes:";
}

std::string QuotedBody(const ArticleText& source) {
  std::string buffer = AttributionLine(source) + kLineEnd;
  AppendLines(buffer, source, ">", 2);
  return buffer;
}

std::string ForwardBody(const ArticleText& source) {
  std::string buffer = std::string(kForwardSeparator) + kLineEnd;
  AppendLines(buffer, source, "", 0);
  return buffer;
}

std::string BounceBody(const ArticleText& source) {
  std::string buffer;
  if (source.mime && !source.raw.empty()) {
    // A MIME message goes on as it came: its header still names the
    // encodings of its body.
    std::size_t start = 0;
    while (start < source.raw.size() && buffer.size() < kQuoteBufferSize) {
      std::size_t end = source.raw.find('\n', start);
      if (end == std::string::npos) end = source.raw.size();
      std::string_view line(source.raw.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (buffer.size() + line.size() + 2 >= kQuoteBufferSize) break;
      buffer += line;
      buffer += kLineEnd;
      start = end + 1;
    }
    return buffer;
  }
  AppendLines(buffer, source, "", 0);
  return buffer;
}

MailComposerFields MailComposerStart(MailKind kind, const ArticleText* source, std::string_view lastForward) {
  MailComposerFields f;
  switch (kind) {
    case MailKind::New:
    case MailKind::Reply:
      f.to = ReplyAddress(source);
      f.subject = source ? ReplySubject(source->subject) : "";
      if (kind == MailKind::Reply && source) f.body = QuotedBody(*source);
      break;
    case MailKind::Forward:
    case MailKind::Bounce:
      f.to = std::string(lastForward);
      if (source) f.subject = source->subject;
      if (kind == MailKind::Forward)
        f.body = source ? ForwardBody(*source) : std::string(kForwardSeparator) + kLineEnd;
      else if (source)
        f.body = BounceBody(*source);
      break;
  }
  return f;
}

PostComposerFields PostComposerStart(PostKind kind, const ArticleText* source, std::string_view currentGroup) {
  PostComposerFields f;
  if (kind == PostKind::NewArticle || !source) {
    if (kind == PostKind::NewArticle) f.newsgroups = std::string(currentGroup);
    else f.subject = FollowUpSubject("");
    return f;
  }
  f.newsgroups = FollowUpNewsgroups(*source);
  f.byMail = FollowUpByMail(*source);
  f.subject = FollowUpSubject(source->subject);
  f.keywords = source->keywords;
  f.summary = source->summary;
  f.distribution = source->distribution;
  f.body = QuotedBody(*source);
  return f;
}

std::string FollowUpReferences(std::string_view references, std::string_view messageId) {
  // The IDs of the thread, oldest first, then the answered one. A word too
  // long to be a Message-ID cannot be sent whole and is left out.
  std::vector<std::string_view> ids;
  auto take = [&](std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && blank(text[i])) ++i;
      std::size_t start = i;
      while (i < text.size() && !blank(text[i])) ++i;
      std::string_view word = text.substr(start, i - start);
      if (!word.empty() && word.size() <= kMessageIdMax) ids.push_back(word);
    }
  };
  take(references);
  take(messageId);
  // Too long for one header line: whole IDs go from the middle, the oldest
  // first, so the first one (the thread's start) and the last ones (the
  // answered article and its nearest parents) stay.
  auto length = [&] {
    std::size_t n = 0;
    for (std::string_view id : ids) n += id.size() + 1;
    return n == 0 ? 0 : n - 1;
  };
  constexpr std::size_t kRoom = kHeaderLineMax - (sizeof "References: " - 1);
  while (length() > kRoom && ids.size() > 2) ids.erase(ids.begin() + 1);
  std::string value;
  for (std::string_view id : ids) {
    if (!value.empty()) value += ' ';
    value += id;
  }
  return value;
}

bool FollowUpByMail(const ArticleText& source) {
  return ToLowerAscii(TrimBlanks(source.followupTo)) == "poster";
}

std::string FollowUpNewsgroups(const ArticleText& source) {
  std::string target = RemoveBlanks(source.followupTo);
  if (target.empty() || FollowUpByMail(source)) return source.newsgroups;
  return Cut(target);
}

void RememberLastForward(std::string_view to) { Settings.lastForward = Cut(to); }
