// The address reader: display names and bare addresses of arbitrary From
// texts, and the list reader, which must use up any list; the recipient
// reader of a To or Cc field, which either names the element it cannot read
// or gives only addresses an envelope can carry.
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "mail/recipients.h"
#include "text/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string name = DisplayName(input);
  std::string bare = BareAddress(input);
  ReadAddress(input);
  FUZZ_CHECK(bare.size() <= input.size() + 1);
  std::string list(input);
  for (std::size_t guard = 0; !list.empty(); ++guard) {
    std::size_t before = list.size();
    TakeAddress(list);
    if (list.size() >= before) {
      std::fprintf(stderr, "TakeAddress made no progress on a list of %zu bytes\n", before);
      std::abort();
    }
    FUZZ_CHECK(guard <= size);
  }
  std::vector<std::string> recipients;
  std::string bad;
  if (RecipientAddresses(input, recipients, bad)) {
    FUZZ_CHECK(bad.empty());
    for (const std::string& address : recipients) FUZZ_CHECK(IsMailAddress(address));
  } else {
    FUZZ_CHECK(!bad.empty() && input.find(bad) != std::string_view::npos);
  }
  return 0;
}
