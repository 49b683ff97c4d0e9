#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/settings.h"
#include "text/articletext.h"
#include "text/utf8.h"
#include "text/displaylines.h"
#include "views/pagination.h"
#include "views/viewerfont.h"

namespace {

std::vector<std::string> Lines(const ArticleText& t) { return t.textLines.Items(); }

// WrapPiece takes each display line off the front of its argument, so text is a private copy and
// the loop ends once it is used up. Empty text gives no lines at all here, unlike AddBodyLines,
// which gives one empty line.
std::vector<std::string> WrapAll(std::string text, int width) {
  std::vector<std::string> out;
  while (!text.empty()) out.push_back(WrapPiece(text, width));
  return out;
}

TEST(WordWrap, BreaksAtLastBlankOrCutsHard) {
  std::string letters100(100, 'a');
  EXPECT_EQ(WrapAll(letters100, 80), (std::vector<std::string>{std::string(80, 'a'), std::string(20, 'a')}));

  std::string exact80(80, 'b');
  EXPECT_EQ(WrapAll(exact80, 80), std::vector<std::string>{exact80});

  // A blank at position 81: the first 80 characters, the blank dropped.
  std::string blank81 = std::string(80, 'c') + " " + "rest";
  EXPECT_EQ(WrapAll(blank81, 80), (std::vector<std::string>{std::string(80, 'c'), "rest"}));

  // Break at the last blank within the walk; further blanks stay in front.
  std::string words = std::string(70, 'd') + " eeeee  " + std::string(20, 'f');
  // The blanks stand at positions 71, 77 and 78. The break falls on 78, which is dropped, while 77
  // stays as the trailing blank of the first line.
  EXPECT_EQ(WrapAll(words, 80),
            (std::vector<std::string>{std::string(70, 'd') + " eeeee ", std::string(20, 'f')}));

  // A blank followed by an overlong word gives an empty line first.
  std::string lead = " " + std::string(90, 'g');
  // The only blank is the first character, so breaking there leaves nothing in front of it; the 90
  // letters are then cut hard into 80 and 10.
  EXPECT_EQ(WrapAll(lead, 80), (std::vector<std::string>{"", std::string(80, 'g'), std::string(10, 'g')}));
}

TEST(WordWrap, TabsCountToNextStopAndAreExpanded) {
  std::string line = "abcde\tX";  // tab at column 5 reaches 8
  EXPECT_EQ(WrapPiece(line, 80), "abcde   X");
  // 5 + tab(->8) + 72 letters = 80 columns: fits exactly.
  std::string fits = "abcde\t" + std::string(72, 'y');
  EXPECT_EQ(WrapAll(fits, 80).size(), 1u);
  std::string over = "abcde\t" + std::string(73, 'y');  // the tab is the last break
  // The tab reaches column 8, and 8 + 73 = 81 is one column too many. The tab chosen as the break
  // is dropped like a blank, not expanded.
  EXPECT_EQ(WrapAll(over, 80), (std::vector<std::string>{"abcde", std::string(73, 'y')}));
}

TEST(TabExpansion, StopsEveryEightAndCutAt255) {
  EXPECT_EQ(ExpandTabs("\tx"), "        x");
  EXPECT_EQ(ExpandTabs("1234567\tx"), "1234567 x");
  EXPECT_EQ(ExpandTabs("12345678\tx"), "12345678        x");
  // Forty tabs would fill 320 columns; the result stops at 255.
  EXPECT_EQ(ExpandTabs(std::string(40, '\t')).size(), 255u);
}

TEST(Rot13, RotatesLettersOnly) {
  EXPECT_EQ(Rot13("abc"), "nop");
  EXPECT_EQ(Rot13("NOP"), "ABC");
  EXPECT_EQ(Rot13("Zz 09.,!\x80"), "Mm 09.,!\x80");
  EXPECT_EQ(Rot13(Rot13("Hello, World")), "Hello, World");
}

TEST(HeaderSets, NewsAndMailBriefListsDiffer) {
  struct Case {
    const char* line;
    bool news, mail;
  } cases[] = {
      {"From: a@b", true, true},          {"Date: x", true, true},
      {"Subject: s", true, true},         {"Keywords: k", true, true},
      {"Summary: s", true, true},         {"To: t", false, true},
      {"Cc: c", false, true},             {"Reply-To: r", false, true},
      {"Newsgroups: g", false, false},    {"Message-ID: <m>", false, false},
      {"References: <r>", false, false},  {"Distribution: d", false, false},
      {"X-Newsreader: z", false, false},  {" continued", false, false},
      {"subject: lower", false, false},   {"\tFrom: folded", false, false},
  };
  // Names match by exact case, and a line starting with a blank or tab matches neither list, even
  // when a listed name follows it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(NewsHeaderShown(c.line), c.news);
    EXPECT_EQ(MailHeaderShown(c.line), c.mail);
  }
}

TEST(HeaderLines, NewsBriefFullAndWrapped) {
  ArticleText t;
  AddNewsHeaderLine(t, "X-Newsreader: z", false, false);
  AddNewsHeaderLine(t, " continuation", false, false);
  AddNewsHeaderLine(t, "Subject:\tHi", false, false);
  // The continuation goes the way of the hidden header before it. "Subject:" is exactly 8
  // characters, so its tab fills a whole stop of 8 blanks.
  EXPECT_EQ(Lines(t), std::vector<std::string>{"Subject:        Hi"});

  ArticleText full;
  AddNewsHeaderLine(full, " continuation", true, false);
  AddNewsHeaderLine(full, "", true, false);
  EXPECT_EQ(Lines(full), (std::vector<std::string>{" continuation", ""}));

  ArticleText wrapped;
  AddNewsHeaderLine(wrapped, "Subject: " + std::string(100, 'w'), false, true);
  // The blank after the header name is the last possible break, so the name stands alone and the
  // 100 letters are cut at 80.
  EXPECT_EQ(Lines(wrapped), (std::vector<std::string>{"Subject:", std::string(80, 'w'), std::string(20, 'w')}));
}

TEST(HeaderLines, MailBriefKeepsEndOfHeader) {
  ArticleText t;
  for (const char* l : {"Received: x", "To: me", "Message-ID: <1@x>", "Cc: you", ""}) AddMailHeaderLine(t, l, false);
  EXPECT_EQ(Lines(t), (std::vector<std::string>{"To: me", "Cc: you", ""}));
}

TEST(BodyLines, CutAt255WithoutWrapAndRot13OnlyWhenAsked) {
  ArticleText t;
  AddBodyLines(t, std::string(600, 'a'), false, 80, false);
  // With wrapping off the width of 80 plays no part: 600 = 255 + 255 + 90.
  ASSERT_EQ(t.textLines.Count(), 3u);
  EXPECT_EQ(t.textLines[0].size(), 255u);
  EXPECT_EQ(t.textLines[1].size(), 255u);
  EXPECT_EQ(t.textLines[2].size(), 90u);

  ArticleText e;
  AddBodyLines(e, "", true, 80, false);
  EXPECT_EQ(Lines(e), std::vector<std::string>{""});

  ArticleText r;
  AddBodyLines(r, "abc\tNOP", false, 80, true);
  EXPECT_EQ(Lines(r), std::vector<std::string>{"nop     ABC"});

  // A tab that would reach column 256 does not fit: it starts the next line.
  ArticleText tabs;
  AddBodyLines(tabs, std::string(250, 'x') + "\t\tyy", false, 80, false);
  // From column 250 the first tab would reach 256, so both tabs move to the next line and count
  // from column 0 there, giving 8 + 8 blanks.
  EXPECT_EQ(Lines(tabs), (std::vector<std::string>{std::string(250, 'x'), std::string(16, ' ') + "yy"}));
  ArticleText tabs2;
  AddBodyLines(tabs2, std::string(245, 'x') + "\tyy", false, 80, false);
  // From 245 the tab reaches only 248, so three blanks and the text still fit on the line.
  EXPECT_EQ(Lines(tabs2), (std::vector<std::string>{std::string(245, 'x') + "   yy"}));
}

// A source line read in pieces must give exactly the display lines of the
// whole line, wherever the pieces are cut.
TEST(BodyLines, PiecesGiveTheSameLinesAsTheWholeLine) {
  std::string line;
  for (int i = 0; i < 120; ++i) line += (i % 7 == 0 ? "word\tx " : "abcdefghij ");
  line += std::string(700, 'z');
  for (bool wrap : {false, true}) {
    ArticleText whole;
    AddBodyLines(whole, line, wrap, 80, true);
    // The line has 1948 characters: size 1 splits every possible place, 80 and 81 fall on and just
    // past the wrap width, 255 is the cut length, and 100000 passes the line whole.
    for (std::size_t pieceSize : {1u, 7u, 80u, 81u, 255u, 100000u}) {
      SCOPED_TRACE(testing::Message() << "wrap " << wrap << " piece " << pieceSize);
      ArticleText pieces;
      BodyLineBuilder b(pieces, wrap, 80, true);
      for (std::size_t at = 0; at < line.size(); at += pieceSize) {
        // Exactly one piece, the one that reaches the end of the line, may carry the last flag,
        // because it closes the source line; substr shortens that piece to what is left.
        bool last = at + pieceSize >= line.size();
        b.AddPiece(std::string_view(line).substr(at, pieceSize), last);
      }
      EXPECT_FALSE(b.InLine());
      EXPECT_EQ(Lines(pieces), Lines(whole));
    }
  }
  // A line consumed exactly by its last break adds no extra empty line; an
  // empty line in pieces still gives one.
  ArticleText t;
  BodyLineBuilder b(t, true, 80);
  // After 80 letters the builder can't yet know whether a blank follows. The blank in the next
  // piece serves as the break and ends the source line, and the same builder then starts a new,
  // empty one.
  b.AddPiece(std::string(80, 'q'), false);
  b.AddPiece(" ", true);
  b.AddPiece("", true);
  EXPECT_EQ(Lines(t), (std::vector<std::string>{std::string(80, 'q'), ""}));
}

TEST(BodyLines, MegabyteLineWithoutBlanks) {
  ArticleText t;
  BodyLineBuilder b(t, true, 80);
  std::string piece(255, 'm');
  for (int i = 0; i < 4112; ++i) b.AddPiece(piece, i == 4111);  // ~1 MB
  // 255 * 4112 = 1048560 characters make exactly 13107 full lines, so an extra empty line at the
  // end would fail here too.
  EXPECT_EQ(t.textLines.Count(), (255u * 4112 + 79) / 80);
}

// Decoded (UTF-8) lines are cut by columns and within 255 bytes; whatever
// decides a cut, the display lines put together give back the whole line.
TEST(BodyLines, Utf8CutLosesNothing) {
  const std::string nbsp = "\xC2\xA0", e = "\xC3\xA9", wide = "\xE4\xB8\xAD", acute = "e\xCC\x81";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string line;
    bool wrap;
    std::vector<std::size_t> sizes;  // bytes of each display line
  };
  const std::vector<Case> cases = {
      // Two characters of two bytes: the first cut falls at 255 bytes, not columns.
      {"nbsp then ascii", nbsp + nbsp + std::string(600, 'a'), false, {255, 255, 94}},
      {"ascii then nbsp", std::string(600, 'a') + nbsp + nbsp, false, {255, 255, 94}},
      // A character that would end past byte 255 starts the next line.
      {"two-byte char across the cut", std::string(254, 'f') + e + "ound", false, {254, 6}},
      {"two-byte char at the cut", std::string(253, 'f') + e + "ound", false, {255, 4}},
      {"wide characters", repeat(wide, 100), false, {255, 45}},
      {"combining marks", repeat(acute, 100), false, {255, 45}},
      {"wrapped wide characters", repeat(wide, 100), true, {120, 120, 60}},
      {"wrapped combining marks", repeat(acute, 100), true, {240, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleText t;
    AddBodyLines(t, c.line, c.wrap, 80, false, true);
    std::string joined;
    std::vector<std::size_t> sizes;
    for (const std::string& l : Lines(t)) {
      EXPECT_TRUE(IsUtf8(l));
      sizes.push_back(l.size());
      joined += l;
    }
    EXPECT_EQ(joined, c.line);
    EXPECT_EQ(sizes, c.sizes);
  }
  // Tabs go to the next stop by columns, and their blanks count in the 255 bytes.
  ArticleText tab;
  AddBodyLines(tab, e + "\tx", false, 80, false, true);
  EXPECT_EQ(Lines(tab), std::vector<std::string>{e + std::string(7, ' ') + "x"});
  ArticleText tabs;
  AddBodyLines(tabs, repeat(e, 120) + "\t\t" + e, false, 80, false, true);
  EXPECT_EQ(Lines(tabs), (std::vector<std::string>{repeat(e, 120) + std::string(8, ' '), std::string(8, ' ') + e}));
  // A wrapped decoded header line is shown whole, however long.
  ArticleText h;
  AddHeaderLine(h, "Subject: " + repeat(e, 200), true, 80, true);
  std::string joined;
  for (const std::string& l : Lines(h)) joined += l;
  EXPECT_EQ(joined, "Subject:" + repeat(e, 200));
}

TEST(ViewerFontText, FormatAndParse) {
  ResetViewerFont();
  // The face name is followed by 13 numbers: height is the first, weight the fifth, italic the
  // sixth and pitchAndFamily the last.
  ParseViewerFont("Courier New,-13,0,0,0,700,1,0,0,0,3,2,1,49");
  const auto& f = ViewerFont.description;
  EXPECT_EQ(f.faceName, "Courier New");
  EXPECT_EQ(f.height, -13);
  EXPECT_EQ(f.weight, 700);
  EXPECT_EQ(f.italic, 1);
  EXPECT_EQ(f.pitchAndFamily, 49);
  EXPECT_EQ(FormatViewerFont(), "Courier New,-13,0,0,0,700,1,0,0,0,3,2,1,49");

  // No commas: all face name, all numbers 0. Missing numbers are 0; 8-bit
  // fields are taken modulo 256; the face is cut to 31.
  ParseViewerFont("Just A Face");
  EXPECT_EQ(FormatViewerFont(), "Just A Face,0,0,0,0,0,0,0,0,0,0,0,0,0");
  ParseViewerFont(std::string(40, 'F') + ",12,,3, 4 ,5,6,300");
  EXPECT_EQ(ViewerFont.description.faceName, std::string(31, 'F'));
  EXPECT_EQ(ViewerFont.description.height, 12);
  EXPECT_EQ(ViewerFont.description.width, 3);  // the empty field counts as a blank
  // With the empty field skipped, the numbers are 12, 3, 4, 5, 6, 300, which puts 300 in the sixth
  // place, italic, where it is stored as 44.
  EXPECT_EQ(ViewerFont.description.italic, 300 % 256);

  InstallViewerFontHooks();
  // The hooks must be installed before they are called; they set and format the same global font
  // that ResetViewerFont restores below.
  SettingsHooks.setViewerFont("Mono,10");
  EXPECT_EQ(SettingsHooks.viewerFontText(), "Mono,10,0,0,0,0,0,0,0,0,0,0,0,0");
  ResetViewerFont();
  EXPECT_EQ(FormatViewerFont(), "System,0,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST(Pagination, PagesAndLineRanges) {
  // The result is cut toward zero: 13 * 300 / 96 = 40.625 gives 40, and -13 * 600 / 96 = -81.25
  // gives -81. The sign is kept.
  EXPECT_EQ(ScaleFontHeight(13, 300, 96), 40);
  EXPECT_EQ(ScaleFontHeight(-13, 600, 96), -81);
  EXPECT_EQ(PageMargin(300), 150);
  // The margin is taken off at both ends: (3300 - 2 * 150) / 40 = 75. In the next case the margins
  // exceed the page height, and the minimum applies.
  EXPECT_EQ(LinesPerPage(3300, 150, 40), 75);
  EXPECT_EQ(LinesPerPage(100, 60, 40), 1);  // at least one

  EXPECT_EQ(PageCount(130, 60), 3);
  EXPECT_EQ(PageCount(120, 60), 2);
  EXPECT_EQ(PageCount(0, 60), 0);
  // 130 lines: 60, 60, 10.
  EXPECT_EQ(FirstLineOfPage(1, 60), 0);
  // Pages count from 1 but lines from 0, and the last line is inclusive; on page 3 it is limited
  // to 129, the end of the text, instead of 179.
  EXPECT_EQ(LastLineOfPage(1, 60, 130), 59);
  EXPECT_EQ(FirstLineOfPage(3, 60), 120);
  EXPECT_EQ(LastLineOfPage(3, 60, 130), 129);
  EXPECT_TRUE(HasNextPage(59, 130));
  EXPECT_FALSE(HasNextPage(129, 130));
  EXPECT_FALSE(HasNextPage(LastLineOfPage(2, 60, 120), 120));
  EXPECT_EQ(LineTop(125, 120, 150, 40), 350);
}

TEST(Pagination, PageSequenceForCopiesAndCollation) {
  using Pages = std::vector<int>;
  EXPECT_EQ(PrintPageSequence(1, 3, 2, true), (Pages{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(PrintPageSequence(1, 3, 2, false), (Pages{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(PrintPageSequence(2, 3, 1, false), (Pages{2, 3}));  // a page range, one copy
  EXPECT_EQ(PrintPageSequence(4, 4, 3, true), (Pages{4, 4, 4}));
  EXPECT_EQ(PrintPageSequence(1, 2, 0, true), (Pages{1, 2}));   // no copies count as one
  EXPECT_EQ(PrintPageSequence(1, 2, -5, false), (Pages{1, 2}));
  EXPECT_TRUE(PrintPageSequence(3, 2, 2, true).empty());        // a range past the end
}

}  // namespace
