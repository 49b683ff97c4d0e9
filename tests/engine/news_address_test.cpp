/*
 * Checks how one address text splits into a display name and a bare address, and how a
 * comma-separated list is consumed. The table cases pass the same text to DisplayName and
 * BareAddress, so both readings must agree on where the name ends. The list cases call TakeAddress
 * repeatedly on one string, which it shortens from the front.
 */
#include <gtest/gtest.h>

#include "text/address.h"

namespace {

struct AddressCase {
  const char* text;
  const char* name;
  const char* address;
};

TEST(AddressReader, NameAndAddressForms) {
  const AddressCase cases[] = {
      {"A. Writer <aw@host.example>", "A. Writer", "aw@host.example"},
      {"aw@host.example (A. Writer)", "A. Writer", "aw@host.example"},
      {"aw@host.example", "aw@host.example", "aw@host.example"},
      {"\"Writer, A.\" <aw@host>", "Writer, A.", "aw@host"},       // comma inside quotes
      {"aw@host (Writer, A. (the elder))", "Writer, A. (the elder)", "aw@host"},  // nested comment
      {"<aw@host>", "aw@host", "aw@host"},
      {"  spaced@host  ", "spaced@host", "spaced@host"},
      {"<a,b@host> Trailing Name", "Trailing Name", "a,b@host"},  // comma in brackets, words after
      {"\"Say \\\"Hi\\\"\" <q@host>", "Say \"Hi\"", "q@host"},    // quoted pair inside a phrase
      {"", "", ""},
      {"Unclosed <aw@host", "Unclosed", "aw@host"},
      {"(only a comment", "only a comment", ""},
      {"x@h (a \\) b) y", "a ) b", "x@h  y"},  // a quoted pair in a comment, words after it
      {"x@h (ends in \\", "ends in \\", "x@h"},  // a lone backslash at the end is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A missing name falls back to the address, as in "<aw@host>", but a missing address stays
    // empty: "(only a comment" gives a name alone.
    EXPECT_EQ(DisplayName(c.text), c.name);
    EXPECT_EQ(BareAddress(c.text), c.address);
  }
}

TEST(AddressReader, TakeAddressWalksAList) {
  std::string list = "A <a@x>,   \"B, Jr\" <b@y> , c@z (C),d@w";
  std::vector<std::pair<std::string, std::string>> got;
  while (!list.empty()) {
    // The loop ends only because each call cuts an element off list.
    ParsedAddress a = TakeAddress(list);
    got.emplace_back(a.name, a.address);
  }
  std::vector<std::pair<std::string, std::string>> want = {
      {"A", "a@x"}, {"B, Jr", "b@y"}, {"C", "c@z"}, {"d@w", "d@w"}};
  EXPECT_EQ(got, want);
}

TEST(AddressReader, TakeAddressOnEmptyElementAndRest) {
  std::string list = "a@b,, c@d";
  EXPECT_EQ(TakeAddress(list).address, "a@b");
  // Just one comma goes with the element taken. The second stays and marks the empty element,
  // which the next call removes along with the space after it.
  EXPECT_EQ(list, ", c@d");
  EXPECT_EQ(TakeAddress(list).address, "");  // the empty element
  EXPECT_EQ(list, "c@d");
  EXPECT_EQ(TakeAddress(list).address, "c@d");
  EXPECT_TRUE(list.empty());
}

}  // namespace
