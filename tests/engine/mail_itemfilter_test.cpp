// The filter line's engine: case folding of UTF-8 text, and the rows of
// the item list it keeps while items are typed for and taken out.
#include <gtest/gtest.h>

#include "mail/folderfile.h"
#include "mail/itemfilter.h"
#include "text/casefold.h"

TEST(CaseFold, LettersFoldOtherBytesStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello WORLD 42", "hello world 42"},
      {"ÀÉÎÕÜ ÞØ × ß", "àéîõü þø × ß"},       // the sign × and ß stay
      {"ŁÓDŹ ĄĘ Ÿ", "łódź ąę ÿ"},              // Latin Extended-A in both pairings
      {"ΑΒΓ ΣΩ", "αβγ σω"},
      {"МОСКВА Ёж", "москва ёж"},
      {"中文 ＡＢ", "中文 ＡＢ"},                // no folding outside the ranges
      {std::string("a\xC3(B\xFF"), std::string("a\xC3(b\xFF")},  // broken bytes kept as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CaseFolded(in), out) << in;
}

namespace {

Collection<FolderItem> Items(std::initializer_list<std::pair<const char*, const char*>> list) {
  Collection<FolderItem> items;
  for (const auto& [from, subject] : list) {
    FolderItem item;
    item.from = from;
    item.subject = subject;
    items.Insert(items.Count(), item);
  }
  return items;
}

}  // namespace

// Narrowing on the rows shown, widening from all items; a text never
// matches across sender and subject; removing items keeps the rows on the
// items they showed.
TEST(ItemFilter, RowsFollowTextAndRemovals) {
  Collection<FolderItem> items =
      Items({{"Ann", "report"}, {"Bob", "lunch"}, {"Report Bot", "build"}, {"Carl", "REPORTS"}, {"Dan", "x"}});
  ItemFilter f;
  f.Reset(items);
  EXPECT_FALSE(f.Active());
  EXPECT_EQ(f.Rows(), 5);
  EXPECT_EQ(f.ItemOfRow(4), 4);
  EXPECT_EQ(f.ItemOfRow(5), -1);

  f.SetText("rep", items);
  EXPECT_EQ(f.Shown(), (std::vector<int>{0, 2, 3}));
  f.SetText("reports", items);
  EXPECT_EQ(f.Shown(), (std::vector<int>{3}));
  f.SetText("re", items);
  EXPECT_EQ(f.Shown(), (std::vector<int>{0, 2, 3}));
  f.SetText("annrep", items);  // the end of the sender and the start of the subject
  EXPECT_EQ(f.Rows(), 0);
  f.SetText("\n", items);      // only the separator: no text at all
  EXPECT_FALSE(f.Active());

  f.SetText("rep", items);
  EXPECT_EQ(f.RowOfItem(2), 1);
  EXPECT_EQ(f.RowOfItem(1), -1);
  EXPECT_EQ(f.ItemsOfRows({0, 2, 7}), (std::vector<int>{0, 3}));
  items.RemoveAt(1);  // "lunch", not shown: the later items move up
  f.ItemRemoved(1);
  EXPECT_EQ(f.Shown(), (std::vector<int>{0, 1, 2}));
  items.RemoveAt(0);  // "report", shown in row 0
  f.ItemRemoved(0);
  EXPECT_EQ(f.Shown(), (std::vector<int>{0, 1}));
  // Typing on still looks at the right keys after the removals.
  f.SetText("repo", items);
  EXPECT_EQ(f.Shown(), (std::vector<int>{0, 1}));
  f.SetText("", items);
  EXPECT_EQ(f.Rows(), 3);
  EXPECT_EQ(f.RowOfItem(2), 2);
}
