// A mail folder file of arbitrary bytes: the scan lists it, every item is
// loaded as the viewer would load it, the unread count agrees with the
// items listed, a compression keeps exactly the live messages (a rescan of
// the compressed file lists the same number), and read as the drafts folder
// ("/title Drafts") its drafts are listed without harm.
//
// Input: byte 0 holds the view flags, the rest is the folder file.
#include <string>

#include "base/settings.h"
#include "fuzzsupport.h"
#include "mail/drafts.h"
#include "mail/mailcheck.h"
#include "mail/mailstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  unsigned flags = fuzz::TakeByte(input);
  const std::string dir = fuzz::ScratchDir();
  MailDir = dir;
  const std::string path = dir + "MAIL0001.MFL";
  fuzz::WriteFile(path, input);

  MailStore store(dir);
  store.LoadFolders();
  FUZZ_CHECK(store.folders.Count() == 1);
  store.SelectFolder(0);
  store.ScanFolder();
  std::size_t live = 0;
  for (std::size_t i = 0; i < store.items.Count(); ++i) {
    store.SelectItem(static_cast<int>(i));
    store.LoadItemText({.wordWrap = (flags & 1) != 0, .fullHeaders = (flags & 2) != 0, .width = 20 + static_cast<int>(flags >> 2)});
    if (store.ItemStatus(static_cast<int>(i)) != 'D') ++live;
  }
  int unread = 0;
  for (std::size_t i = 0; i < store.items.Count(); ++i)
    if (store.items[i].status == 'N' || store.items[i].status == ' ') ++unread;
  if (store.items.Count() < 10000 && UnreadCount(path) != unread) {
    std::fprintf(stderr, "unread count %d, %d unread items listed\n", UnreadCount(path), unread);
    std::abort();
  }
  if (store.FindFolder(kDraftsTitle) == 0) {
    for (const LeftDraft& d : LeftDrafts(store)) {
      FUZZ_CHECK(d.place.start >= 0);
      FUZZ_CHECK(d.draft.attachments.empty());  // nothing from outside is sealed
    }
    // Of two drafts of one composer the earlier copy was marked deleted:
    // the live messages are counted again.
    store.ScanFolder();
    live = 0;
    for (std::size_t i = 0; i < store.items.Count(); ++i)
      if (store.ItemStatus(static_cast<int>(i)) != 'D') ++live;
  }
  if ((flags & 0xC0) == 0xC0 && store.CurrentFolder() &&
      store.CurrentFolder()->path == path) {
    if (store.CompressFolder()) {
      store.ScanFolder();
      if (store.items.Count() != live) {
        std::fprintf(stderr, "%zu live items before compression, %zu after\n", live,
                     store.items.Count());
        std::abort();
      }
    }
  }
  return 0;
}
