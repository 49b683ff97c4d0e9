/*
 * Fetches new mail and tells what arrived by comparing the folder file's length before the fetch
 * with the offset at which each message starts. CheckMail fetches and passes the old length to
 * ItemsFrom; NewMailNotice turns such a list into notice text. CheckMail does not ask MayCheckMail
 * itself, so the caller has to do that first.
 */
#include "mail/mailcheck.h"

#include <sys/stat.h>

#include "base/busy.h"
#include "base/settings.h"
#include "mail/folderfile.h"
#include "mail/mailstore.h"
#include "net/socket.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kNoticeColumns = 80;

// A name or subject for the notice: valid UTF-8 on one line, cut, escaped.
std::string NoticeText(std::string_view raw) {
  std::string text = ValidUtf8(AsUtf8(raw));
  // Bytes of a multi-byte character are 0x80 or above, so this replaces ASCII controls alone; a
  // line break left in would start another line of the body.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::string_view cut = Utf8Prefix(text, text.size(), kNoticeColumns);
  std::string out(cut);
  if (cut.size() < text.size()) out += "...";
  // Escaped last, so that the cut cannot split an entity and entities use up no columns.
  return EscapeMarkup(out);
}

std::int64_t FileLength(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the ampersand of an added entity is not escaped a second time.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

DesktopNotice NewMailNotice(const std::vector<NewMail>& mail) {
  DesktopNotice notice;
  if (mail.empty()) return notice;
  if (mail.size() == 1) {
    notice.summary = "New mail from " + NoticeText(mail[0].from);
    notice.body = NoticeText(mail[0].subject);
    return notice;
  }
  notice.summary = std::to_string(mail.size()) + " new messages";
  for (std::size_t i = 0; i < mail.size() && i < kNoticeSenders; ++i) {
    if (i > 0) notice.body += "\n";
    notice.body += NoticeText(mail[i].from) + ": " + NoticeText(mail[i].subject);
  }
  // Five messages give three sender lines and then "and 2 more".
  if (mail.size() > kNoticeSenders) notice.body += "\nand " + std::to_string(mail.size() - kNoticeSenders) + " more";
  return notice;
}

bool MayCheckMail(bool modalOpen) {
  return Settings.checkMail != 0 && !Settings.popHost.empty() && !Settings.popUsername.empty() &&
         !Settings.popPassword.empty() && Settings.popReadonly == 0 && !NetworkInUse() && BusyNesting() == 0 &&
         !modalOpen;
}

MailCheckResult CheckMail(MailStore& store) {
  MailCheckResult result;
  if (store.FindFolder(kIncomingMailTitle) < 0) store.CreateFolder(kIncomingMailTitle);
  const int incoming = store.FindFolder(kIncomingMailTitle);
  const std::string path =
      incoming < 0 ? std::string() : std::string(store.folders[static_cast<std::size_t>(incoming)].path);
  // The length has to be taken after an unfinished append is cut off, or it would lie too far on
  // and new messages could start before it.
  RecoverInterruptedAppend(path);
  const std::int64_t before = path.empty() ? 0 : FileLength(path);
  result.fetch = FetchMail(store, false);
  // Without the folder the fetch still runs, but there is no file to list arrivals from.
  if (result.fetch.retrieved > 0 && !path.empty()) result.arrived = ItemsFrom(path, before);
  return result;
}

std::vector<NewMail> ItemsFrom(const std::string& folderPath, std::int64_t from) {
  std::vector<NewMail> found;
  FolderScan scan;
  if (!scan.Open(folderPath)) return found;
  FolderItem item;
  bool deleted = false;
  // An appended message starts at the old length or later: with 5000 bytes before, one at 5000 is
  // new and one at 4200 is not.
  while (scan.Next(item, deleted))
    if (!deleted && item.start >= from) found.push_back({item.from, item.subject});
  return found;
}

int UnreadCount(const std::string& folderPath) {
  FolderScan scan;
  if (!scan.Open(folderPath)) return 0;
  FolderItem item;
  bool deleted = false;
  int unread = 0;
  while (scan.Next(item, deleted))
    if (!deleted && (item.status == 'N' || item.status == ' ')) ++unread;
  return unread;
}

std::string UnreadSideText(int unread) { return unread > 0 ? std::to_string(unread) : std::string(); }
