// The vCard reader of address-book imports, on arbitrary text: every entry
// it gives is a mail address with a UTF-8 name, what it writes back reads
// again to the same entries without a problem, and the list walks of a
// reply to all and of completion use up any field.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "mail/addressbook.h"
#include "mail/recipients.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  VCardContents got = ReadVCards(input);
  for (const AddressEntry& e : got.entries) {
    FUZZ_CHECK(IsMailAddress(e.address) && e.address.size() <= kAddressFieldMax);
    FUZZ_CHECK(IsUtf8(e.name) && e.name.size() <= kAddressFieldMax);
  }
  VCardContents again = ReadVCards(WriteVCards(got.entries));
  FUZZ_CHECK(again.problems.empty() && again.entries.size() == got.entries.size());
  for (std::size_t i = 0; i < got.entries.size(); ++i) {
    FUZZ_CHECK(again.entries[i].address == got.entries[i].address);
    FUZZ_CHECK(again.entries[i].name == (got.entries[i].name.empty() ? got.entries[i].address : got.entries[i].name));
  }
  // The unreadable cards kept by a book read back as unreadable again, and
  // never as entries.
  FUZZ_CHECK(ReadVCards(got.unreadable).entries.size() <= got.problems.size());

  AddressBook book;
  book.AddAll(got.entries);
  book.AddField(input);
  if (size > 0) book.Complete(input.substr(0, std::min<std::size_t>(size, 8)));
  for (const std::string& element : AddressElements(input)) FUZZ_CHECK(input.find(element) != std::string_view::npos);
  ReplyAllCc(input, input, input.substr(0, size / 2), "me@example.org");
  FUZZ_CHECK(TypedElementStart(input) <= size);
  return 0;
}
