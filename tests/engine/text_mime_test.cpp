// MIME reading and writing: decoded text, character sets, encoded words,
// alternatives, HTML, flowed text, attachment lines, hostile structure, and
// the labels and encodings of outgoing text.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include <string>
#include <vector>

#include "text/articletext.h"
#include "support/testsupport.h"
#include "text/mime.h"
#include "text/replies.h"
#include "text/utf8.h"
#include "text/displaylines.h"

namespace {

std::string Msg(const std::string& headers, const std::string& body) {
  return "MIME-Version: 1.0\n" + headers + "\n" + body;
}

std::vector<std::string> Body(const std::string& headers, const std::string& body) {
  return MimeBodyLines(Msg(headers, body));
}

}  // namespace

TEST(MimeText, TransferEncodingsAndCharsets) {
  struct Case {
    const char* what;
    std::string headers, body;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"qp latin-1", "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n",
       "K=F6ln =\nund mehr\n", {"K\xc3\xb6ln und mehr"}},
      {"base64 utf-8", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n",
       "5pel5pys6KqeCnNlY29uZA==\n", {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "second"}},
      {"koi8-r 8bit", "Content-Type: text/plain; charset=koi8-r\n", "\xf0\xd2\xc9\xd7\xc5\xd4\n",
       {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}},
      {"no charset, valid utf-8", "Content-Type: text/plain\n", "caf\xc3\xa9\n", {"caf\xc3\xa9"}},
      {"no charset, not utf-8: windows-1252", "", "caf\xe9 \x80\n", {"caf\xc3\xa9 \xe2\x82\xac"}},
      {"unknown charset", "Content-Type: text/plain; charset=x-nonsense\n", "caf\xe9\n", {"caf\xc3\xa9"}},
      {"us-ascii label on 8-bit text", "Content-Type: text/plain; charset=us-ascii\n", "caf\xc3\xa9\n",
       {"caf\xc3\xa9"}},
      {"invalid qp escapes kept", "Content-Transfer-Encoding: quoted-printable\n", "a =ZZ b =4\n", {"a =ZZ b =4"}},
      {"truncated base64", "Content-Transfer-Encoding: base64\n", "aGVsbG8gd29y\naGVsb\n", {"hello worhel"}},
      {"crlf line ends", "Content-Type: text/plain\r\n", "one\r\ntwo\r\n", {"one", "two"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.headers, c.body), c.want) << c.what;
}

// What the converter lets through that is no UTF-8 (the old six-byte form
// in a part labelled UTF-8) never reaches a display line.
TEST(MimeText, ConvertedTextIsAlwaysUtf8) {
  const struct {
    const char* bytes;
    const char* charset;
  } cases[] = {{"ab\xfd\x82\x82\x82\x82\x82" "cd", "utf-8"},
               {"\xf8\x88\x80\x80\x80x", "UTF-8"},
               {"ok \xe4\xb8\xad", "utf-8"}};
  for (const auto& c : cases) {
    const std::string text = CharsetToUtf8(c.bytes, c.charset);
    EXPECT_TRUE(IsUtf8(text)) << c.bytes;
    EXPECT_NE(text.find(c.bytes[0] == 'a' ? "ab" : (c.bytes[0] == 'o' ? "ok \xe4\xb8\xad" : "x")), std::string::npos);
  }
}

TEST(MimeText, StructureAlternativesHtmlAndAttachments) {
  const std::string alt =
      "Content-Type: multipart/alternative; boundary=b\n";
  EXPECT_EQ(Body(alt, "--b\nContent-Type: text/html\n\n<p>html</p>\n--b\nContent-Type: text/plain\n\nplain\n--b--\n"),
            std::vector<std::string>{"plain"});
  EXPECT_EQ(Body(alt, "--b\nContent-Type: text/html\n\n<p>only &amp; html</p>\n--b--\n"),
            std::vector<std::string>{"only & html"});
  // Other parts become one line each; text parts around them stay text.
  std::vector<std::string> mixed =
      Body("Content-Type: multipart/mixed; boundary=\"x y\"\n",
           "preamble\n--x y\n\nfirst\n--x y\nContent-Type: image/png; name=\"a/../pic.png\"\n"
           "Content-Transfer-Encoding: base64\n\nAAECAw==\n--x y\nContent-Type: text/plain\n\nlast\n--x y--\n");
  EXPECT_EQ(mixed, (std::vector<std::string>{"first", "[Attachment: a/../pic.png, image/png, 4 bytes]", "", "last"}));
  // An enclosed message shows its header and text.
  EXPECT_EQ(Body("Content-Type: message/rfc822\n",
                 "From: =?utf-8?q?J=C3=B6rg?= <j@x>\nSubject: inner\nMIME-Version: 1.0\n\ninner text\n"),
            (std::vector<std::string>{"", "From: J\xc3\xb6rg <j@x>", "Subject: inner", "", "inner text"}));
  // A type with bytes that are no UTF-8 still makes a UTF-8 line.
  std::vector<std::string> odd = Body("Content-Type: \xf4\xbc\x86\x86/plain\n", "x\n");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_TRUE(IsUtf8(odd[0])) << odd[0];
  // A boundary that never closes ends with the message.
  EXPECT_EQ(Body("Content-Type: multipart/mixed; boundary=q\n", "--q\n\nopen part\nmore\n"),
            (std::vector<std::string>{"open part", "more"}));
}

TEST(MimeText, DeepNestingIsListedNotFollowed) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
                                         std::to_string(i + 1) + "\n\n";
  body += "--b1000\n\ndeep text\n";
  std::vector<std::string> lines = Body("Content-Type: multipart/mixed; boundary=b0\n", body);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Attachment: unnamed, multipart/mixed", 0), 0u);
}

TEST(MimeText, FlowedAndHtmlText) {
  EXPECT_EQ(JoinFlowed({"one ", "two ", "three", "> q1 ", "> q2", "-- ", "sig"}, false),
            (std::vector<std::string>{"one two three", "> q1 q2", "-- ", "sig"}));
  EXPECT_EQ(JoinFlowed({"abc ", "def"}, true), std::vector<std::string>{"abcdef"});
  EXPECT_EQ(JoinFlowed({" >stuffed"}, false), std::vector<std::string>{">stuffed"});
  EXPECT_EQ(Body("Content-Type: text/plain; format=flowed; delsp=no\n", "a long \nline\n"),
            std::vector<std::string>{"a long line"});
  EXPECT_EQ(HtmlToText("<html><head><title>t</title></head><body>A<br>B&nbsp;&#x263a; <!-- c --><script>x<y</script>"
                       "&unknown; &#0;</body>"),
            "A\nB\xc2\xa0\xe2\x98\xba &unknown; \xef\xbf\xbd");
}

namespace {

// What Python's email package takes as the text of a message: its content
// type, then its decoded payload in its declared charset (else UTF-8, else
// Windows-1252), one entry per line.
std::vector<std::string> PythonText(const TempDir& dir, const std::string& message) {
  WriteFileBytes(dir / "m.eml", message);
  WriteFileBytes(dir / "ref.py",
                 "import email, sys\n"
                 "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                 "b = m.get_payload(decode=True)\n"
                 "if not isinstance(b, bytes): b = b''\n"
                 "cs = m.get_content_charset()\n"
                 "try: t = b.decode(cs or 'utf-8')\n"
                 "except (LookupError, UnicodeDecodeError): t = b.decode('cp1252', 'replace')\n"
                 "sys.stdout.buffer.write((m.get_content_type() + '\\n' + t).encode('utf-8'))\n");
  std::string command = "python3 '" + (dir / "ref.py") + "' '" + (dir / "m.eml") + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  std::vector<std::string> lines = SplitLines(out);
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

}  // namespace

// Messages whose structure is broken show the text they hold, as Python's
// email package reads them: a multipart without its boundary as its raw
// text, an invalid Content-Type as text/plain, a header that breaks off (or
// never starts) with the rest as body.
TEST(MimeText, BrokenStructureShowsItsText) {
  TempDir dir;
  // Python names the declared type of a broken multipart, and reads it as text.
  const std::string text = "text/plain", mixed = "multipart/mixed";
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"multipart without a boundary", mixed, "MIME-Version: 1.0\nContent-Type: multipart/mixed\n\n--x\n\nhello\n--x--\n"},
      {"boundary that never comes", mixed,
       "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=zz\n\n--x\nContent-Type: text/plain\n\nhi\n--x--\n"},
      {"text without subtype", text, "MIME-Version: 1.0\nContent-Type: text\n\nplain text\n"},
      {"invalid type keeps its charset", text,
       "MIME-Version: 1.0\nContent-Type: text; charset=iso-8859-2\nContent-Transfer-Encoding: quoted-printable\n\n"
       "=B1 and =E6\n"},
      {"type without subtype", text, "MIME-Version: 1.0\nContent-Type: image\n\nnot an image\n"},
      {"multipart without subtype", text, "MIME-Version: 1.0\nContent-Type: multipart; boundary=b\n\n--b\n\nx\n--b--\n"},
      {"header line without a colon", text,
       "MIME-Version: 1.0\nSubject: x\nthis line has no colon\nFrom: a@b\n\nbody line\n"},
      {"crlf header line with a blank in its name", text, "MIME-Version: 1.0\r\nBad name: v\r\nX: y\r\n\r\nbody\r\n"},
      {"no header at all", text, "first line of text\nMIME-Version: 1.0\n\nsecond\n"},
  };
  for (const auto& [what, type, message] : cases) {
    SCOPED_TRACE(what);
    std::vector<std::string> python = PythonText(dir, message);
    ASSERT_FALSE(python.empty()) << "python3 gave nothing";
    EXPECT_EQ(python[0], type);
    python.erase(python.begin());
    EXPECT_EQ(MimeBodyLines(message), python);
  }
  // A part inside a multipart with an invalid type is text as well.
  EXPECT_EQ(Body("Content-Type: multipart/mixed; boundary=b\n", "--b\nContent-Type: text\n\ninner\n--b--\n"),
            std::vector<std::string>{"inner"});
  std::vector<MimeFile> files;
  ForEachMimeAttachment(Msg("Content-Type: text\n", "x\n"), [&](const MimeFile& f) {
    files.push_back(f);
    return true;
  });
  EXPECT_TRUE(files.empty());
}

TEST(MimeText, HtmlReferencesUnclosedElementsAndMetaCharset) {
  // References 128 to 159 are Windows-1252, as HTML reads them.
  EXPECT_EQ(HtmlToText("&#149; item &#x93;q&#148; &#128;5 &#129;"),
            "\xe2\x80\xa2 item \xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac" "5 \xef\xbf\xbd");
  struct Case {
    const char* what;
    std::string html, want;
  };
  const std::vector<Case> cases = {
      {"unclosed head ends at the body", "<HEAD><title>t</title><BODY>shown text", "shown text"},
      {"unclosed head without a body", "<head>kept text", "kept text"},
      {"unclosed script", "before<script>after", "beforeafter"},
      {"unclosed style", "<style>p{}<p>para", "p{}\npara"},
      {"closed elements still go", "<head><title>t</title></head><script>x</script><style>y</style>text", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html), c.want) << c.what;
  // Many unclosed elements cost no more than a few.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<script>s";
  EXPECT_EQ(HtmlToText(many).size(), 20000u);

  // The meta charset counts when the header names none (or one nobody knows).
  const std::string latin2 = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">"
                             "</head><body>\xb1</body></html>\n";
  EXPECT_EQ(Body("Content-Type: text/html\n", latin2), std::vector<std::string>{"\xc4\x85"});
  EXPECT_EQ(Body("Content-Type: text/html; charset=x-nonsense\n", "<meta charset='koi8-r'>\xf0\n"),
            std::vector<std::string>{"\xd0\x9f"});
  // A known header charset wins.
  EXPECT_EQ(Body("Content-Type: text/html; charset=iso-8859-1\n", latin2), std::vector<std::string>{"\xc2\xb1"});
}

TEST(MimeText, CharsetAliasesInCommonUse) {
  struct Case {
    const char* label;
    std::string bytes, want;
  };
  const std::string big5 = "\xa4\xa4", zhong = "\xe4\xb8\xad";  // 中
  const std::vector<Case> cases = {
      {"CHINESEBIG5", big5, zhong},
      {"x-x-big5", big5, zhong},
      {"x-sjis", "\x82\xa0", "\xe3\x81\x82"},
      {"x-euc-jp", "\xa4\xa2", "\xe3\x81\x82"},
      {"x-gbk", "\xd6\xd0", zhong},
      {"gb_2312-80", "\xd6\xd0", zhong},
      {"unicode-1-1-utf-7", "+Ti0-", zhong},
      {"x-unicode20utf8", zhong, zhong},
      {"x-mac-roman", "\x8e", "\xc3\xa9"},
      {"windows1252", "\x93", "\xe2\x80\x9c"},
      {"cp-850", "\x82", "\xc3\xa9"},
      {"8859-2", "\xb1", "\xc4\x85"},
      {"x-iso-8859-2", "\xb1", "\xc4\x85"},
      {"\"ISO-8859-2\"", "\xb1", "\xc4\x85"},
      {"ks_c_5601-1987", "\xc7\xd1", "\xed\x95\x9c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetToUtf8(c.bytes, c.label), c.want) << c.label;
    // Encoded words take the same names (quotes belong to parameters only).
    if (c.label[0] == '"') continue;
    std::string q;
    for (unsigned char b : c.bytes) {
      static const char* const hex = "0123456789ABCDEF";
      q += {'=', hex[b >> 4], hex[b & 15]};
    }
    EXPECT_EQ(DecodeHeaderText("=?" + std::string(c.label) + "?q?" + q + "?="), c.want) << c.label;
  }
}

TEST(MimeHeaders, EncodedWordsDecodeToOneLine) {
  EXPECT_EQ(DecodeHeaderText("=?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?5pel5pys?="), "Gr\xc3\xbc\xc3\x9f" "e\xe6\x97\xa5\xe6\x9c\xac");
  // Line breaks and controls never leave the line.
  EXPECT_EQ(DecodeHeaderText("=?utf-8?q?a=0D=0ASubject:_x=07?="), "a  Subject: x ");
  EXPECT_EQ(DecodeHeaderText("plain caf\xe9"), "plain caf\xc3\xa9");
  // Stray 8-bit bytes beside encoded words, and words whose bytes are not
  // their set's: still UTF-8.
  EXPECT_TRUE(IsUtf8(DecodeHeaderText("Su\xf7\x95\x9a\x9ct =?utf-8?q?caf=C3=A9?=")));
  EXPECT_TRUE(IsUtf8(DecodeHeaderText("=?utf-8?q?=FF=C3?= =?shift_jis?b?gf8=?=")));
  // A word in an unknown set is read by the fallback sets.
  EXPECT_EQ(DecodeHeaderText("=?x-unknown?q?caf=E9?="), "caf\xc3\xa9");
  // List lines change only where there are encoded words.
  EXPECT_EQ(DecodeListText("caf\xe9"), "caf\xe9");
  EXPECT_EQ(DecodeListText("=?utf-8?q?caf=C3=A9?="), "caf\xc3\xa9");
  EXPECT_TRUE(IsMimeVersionLine("mime-version: 1.0"));
  EXPECT_FALSE(IsMimeVersionLine("MIME-Versions"));
}

TEST(MimeWriting, HeadersAndBodies) {
  EXPECT_EQ(EncodeHeaderText("plain subject"), "plain subject");
  std::string encoded = EncodeHeaderText("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
  EXPECT_FALSE(HasEightBit(encoded));
  EXPECT_EQ(DecodeHeaderText(encoded), "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
  std::vector<std::string> qp = QuotedPrintableLines({"na\xc3\xafve", "trailing ", std::string(100, 'x')});
  for (const std::string& line : qp) EXPECT_LE(line.size(), 76u) << line;
  EXPECT_EQ(qp[0], "na=C3=AFve");
  EXPECT_EQ(qp[1], "trailing=20");
  // A line not in UTF-8 is taken as Windows-1252.
  EXPECT_EQ(QuotedPrintableLines({"caf\xe9"})[0], "caf=C3=A9");

  // A line-initial "From " goes as "=46rom ", also where the two more bytes
  // need a soft break, and also at the start of a soft-broken piece; every
  // line decodes back to what was typed.
  const std::vector<std::string> from = {"From here \xc3\xa4", "From " + std::string(69, 'f') + "\xc3\xa4",
                                         std::string(75, 'y') + "From x", "not From here", "From"};
  std::vector<std::string> encodedFrom = QuotedPrintableLines(from);
  EXPECT_EQ(encodedFrom[0], "=46rom here =C3=A4");
  std::string decoded = Msg("Content-Transfer-Encoding: quoted-printable\nContent-Type: text/plain; charset=utf-8\n", "");
  for (const std::string& line : encodedFrom) {
    EXPECT_LE(line.size(), 76u) << line;
    EXPECT_NE(line.rfind("From ", 0), 0u) << line;
    decoded += line + "\n";
  }
  EXPECT_EQ(MimeBodyLines(decoded), from);
}

TEST(MimeWriting, MultipartCarriesTheFile) {
  TempDir dir;
  std::string bytes = RandomBytes(5000, 3);
  WriteFileBytes(dir / "f\xc3\xbcr.bin", bytes);
  std::vector<std::string> headers, body;
  ASSERT_TRUE(MultipartWithAttachment({"text \xc3\xa4"}, dir / "f\xc3\xbcr.bin", true, headers, body));
  EXPECT_FALSE(MultipartWithAttachment({"x"}, dir / "missing", true, headers, body));
  ASSERT_TRUE(MultipartWithAttachment({"text \xc3\xa4"}, dir / "f\xc3\xbcr.bin", true, headers, body));
  std::string message;
  for (const auto& l : headers) message += l + "\n";
  message += "\n";
  for (const auto& l : body) message += l + "\n";
  std::vector<MimeFile> files;
  ForEachMimeAttachment(message, [&](const MimeFile& f) {
    files.push_back(f);
    return true;
  });
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "f\xc3\xbcr.bin");
  EXPECT_EQ(files[0].data, bytes);
  EXPECT_EQ(MimeBodyLines(message)[0], "text \xc3\xa4");
}

TEST(Utf8Display, WrapAndCutByCharacters) {
  // Wide characters fill two columns: 40 of them make an 80-column line.
  std::string wide;
  for (int i = 0; i < 50; ++i) wide += "\xe6\x97\xa5";
  ArticleText t;
  AddBodyLines(t, wide, true, 80, false, true);
  ASSERT_EQ(t.textLines.Count(), 2u);
  EXPECT_EQ(TextColumns(t.textLines.At(0)), 80u);
  EXPECT_EQ(t.textLines.At(1).size(), 30u);
  // Combining marks take no column; a wrap never splits a character.
  std::string combining;
  for (int i = 0; i < 85; ++i) combining += "e\xcc\x81";
  ArticleText c;
  AddBodyLines(c, combining, true, 80, false, true);
  ASSERT_EQ(c.textLines.Count(), 2u);
  EXPECT_EQ(c.textLines.At(0).size(), 240u);
  // Without wrap a display line stays within 255 bytes, whole characters.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "\xd0\xb6";
  ArticleText d;
  AddBodyLines(d, cyrillic, false, 80, false, true);
  ASSERT_EQ(d.textLines.Count(), 2u);
  EXPECT_EQ(d.textLines.At(0).size(), 254u);
  EXPECT_TRUE(IsUtf8(d.textLines.At(0)));
  // A tab before them shifts the cut; it still falls between characters.
  ArticleText tabbed;
  AddBodyLines(tabbed, "x\t" + cyrillic, false, 80, false, true);
  for (const std::string& line : tabbed.textLines) {
    EXPECT_LE(line.size(), 255u);
    EXPECT_TRUE(IsUtf8(line));
  }
  // ASCII is cut exactly as the byte rules cut it.
  ArticleText a, b;
  std::string ascii = std::string(100, 'a') + " " + std::string(300, 'b');
  AddBodyLines(a, ascii, true, 80, false, true);
  AddBodyLines(b, ascii, true, 80, false, false);
  EXPECT_EQ(std::vector<std::string>(a.textLines.begin(), a.textLines.end()),
            std::vector<std::string>(b.textLines.begin(), b.textLines.end()));
}

TEST(MimeReplies, QuoteDecodedTextAndBounceTheMessageAsItCame) {
  const std::vector<std::string> header = {
      "From: =?utf-8?q?M=C3=BCller=2C_J=C3=B6rg?= <j@example.org>", "Subject: =?iso-8859-1?q?K=F6ln?=",
      "Message-ID: <k@example.org>", "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
      "Content-Transfer-Encoding: base64"};
  ArticleText t;
  t.mime = true;
  for (const std::string& h : header) AppendRawLine(t.raw, h);
  AppendRawLine(t.raw, "");
  AppendRawLine(t.raw, "R3LDvMOfZQ==");
  t.messageId = "<k@example.org>";
  StoreDecodedHeaders(t, header);
  AddMimeBodyLines(t, true, 80, false);
  // The name keeps its comma inside quotes: the reply address still parses.
  EXPECT_EQ(t.from, "\"M\xc3\xbcller, J\xc3\xb6rg\" <j@example.org>");
  EXPECT_EQ(t.subject, "K\xc3\xb6ln");
  EXPECT_EQ(QuotedBody(t), "In article <k@example.org> \"M\xc3\xbcller, J\xc3\xb6rg\" <j@example.org> writes:\r\n"
                           ">Gr\xc3\xbc\xc3\x9f" "e\r\n");
  EXPECT_EQ(ForwardBody(t).substr(ForwardBody(t).size() - 9), "Gr\xc3\xbc\xc3\x9f" "e\r\n");
  std::string bounce = BounceBody(t);
  EXPECT_NE(bounce.find("Content-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ==\r\n"), std::string::npos) << bounce;
  // Sent again, the decoded name goes back into encoded words.
  EXPECT_FALSE(HasEightBit(EncodeAddressText(t.from)));
  EXPECT_EQ(DecodeAddressText(EncodeAddressText(t.from)), t.from);
}
