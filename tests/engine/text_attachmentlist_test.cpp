// The viewer's attachment list: sizes as shown, names made safe and
// numbered as Extract numbers them, saving by position.
#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"
#include "text/attachmentlist.h"

namespace {

std::string Part(const std::string& disposition, const std::string& body) {
  return "--b\nContent-Type: application/octet-stream\n" + disposition + "\n\n" + body + "\n";
}

// A text part, then a part without a name, one named "a.txt" twice, and a
// name that is only a path.
std::string Message() {
  return "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\ntext\n" +
         Part("Content-Disposition: attachment", "one") + Part("Content-Disposition: attachment; filename=a.txt", "two") +
         Part("Content-Disposition: attachment; filename=a.txt", "three") +
         Part("Content-Disposition: attachment; filename=\"/tmp/\"", "four") + "--b--\n";
}

}  // namespace

TEST(AttachmentList, SizeTexts) {
  const struct {
    std::size_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},           {1023, "1023 bytes"},        {1024, "1.0 KB"},
               {1536, "1.5 KB"},         {1048575, "1024.0 KB"},      {1048576, "1.0 MB"},
               {5ull << 30, "5.0 GB"},   {3ull << 50, "3072.0 TB"}};
  for (const auto& c : cases) EXPECT_EQ(AttachmentSizeText(c.bytes), c.text) << c.bytes;
}

TEST(AttachmentList, NamesAndSaving) {
  const std::string message = Message();
  const std::vector<AttachmentEntry> entries = ListMimeAttachments(message);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "attachment1");
  EXPECT_EQ(entries[1].name, "a.txt");
  EXPECT_EQ(entries[2].name, "a.txt");
  EXPECT_EQ(entries[3].name, "attachment2");  // nothing usable left of the path
  EXPECT_EQ(entries[3].size, 4u);
  EXPECT_EQ(entries[0].type, "application/octet-stream");

  TempDir dir;
  SavedAttachment first = SaveMimeAttachment(message, 1, dir.path());
  SavedAttachment second = SaveMimeAttachment(message, 2, dir.path());
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(first.path, dir / "a.txt");
  EXPECT_EQ(ReadFileBytes(first.path), "two");
  EXPECT_EQ(second.path, dir / "a-2.txt");  // never over the first
  EXPECT_EQ(ReadFileBytes(second.path), "three");
  EXPECT_NE(second.note, "");
  EXPECT_EQ(SaveMimeAttachment(message, 4, dir.path()).error, "No such attachment");
  EXPECT_EQ(SaveMimeAttachment(message, 0, dir / "missing").error, "Directory does not exist");
  EXPECT_EQ(SaveMimeAttachment("Subject: plain\n\nbody\n", 0, dir.path()).error, "No such attachment");
}
