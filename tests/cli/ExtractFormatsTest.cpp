// What orvanel-extract writes, run in process: the desktop's tsv, jsonl members, list
// decoding, and text made safe for the terminal and for sharing.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "InProcess.h"
#include "LoopbackServer.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "cli/JsonLines.h"
#include "cli/Messages.h"
#include "text/Utf8.h"

namespace orvanel {
namespace {

using namespace orvanel::testing;

class ExtractFormatsTest : public ::testing::Test {
 protected:
  ExtractFormatsTest() {
    server_.Route("/full", [](auto&, auto& c) {
      c.Respond(200, "<head><title>Full</title><meta name=\"keywords\" content=\"\"></head>");
    });
    server_.Route("/bare", [](auto&, auto& c) { c.Respond(200, "<p>no title</p>"); });
  }
  LoopbackServer server_;
  TempDir dir_;
};

TEST_F(ExtractFormatsTest, TsvIsTheDesktopTextFileByteForByte) {
  const auto r = RunInProcess({"-q"}, server_.Url("/full") + "\n" + server_.Url("/bare") + "\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "URL(s)\tTitle\tKeywords\tDescription\t\r\n" + server_.Url("/full") +
                       "\tFull\t\t\t\r\n"
                       "\r\n");  // the page without a title is an unchecked row
  EXPECT_EQ(r.err, "");          // -q: no summary line
  const auto told = RunInProcess({}, server_.Url("/full") + "\n");
  EXPECT_EQ(told.err.rfind("orvanel-extract: 1 addresses, 1 rows, 1 fetched, 0 failed", 0), 0u)
      << told.err;
  // The summary counts the rows written: in jsonl a page without a head has its own.
  const std::string both = server_.Url("/full") + "\n" + server_.Url("/bare") + "\n";
  for (const bool jsonl : {false, true}) {
    const auto head = RunInProcess({"-m", "head", "-f", jsonl ? "jsonl" : "tsv"}, both);
    const std::string rows = jsonl ? "2" : "1";
    EXPECT_EQ(head.err.rfind("orvanel-extract: 2 addresses, " + rows + " rows, 2 fetched", 0), 0u)
        << head.err;
  }
}

TEST_F(ExtractFormatsTest, EachModeAndTheTagList) {
  const std::string tags = dir_.File("tags.txt", "<title></title>\n\nkeywords\n");
  auto r = RunInProcess({"-q", "-m", "tags", "--tags-file", tags, "-t", "<p></p>"},
                        server_.Url("/bare") + "\n");
  const std::string bare = server_.Url("/bare");
  EXPECT_EQ(r.out, "URL(s)\tTag(s)\tResult(s)\t\r\n" + bare + "\t<title></title>\t\t\r\n" + bare +
                       "\tkeywords\t\t\r\n" + bare + "\t<p></p>\tno title\t\r\n");
  r = RunInProcess({"-q", "-m", "head"}, server_.Url("/full") + "\n" + bare);
  EXPECT_EQ(r.out,
            "URL(s)\tHead Tag\t\r\n" + server_.Url("/full") +
                "\t<head><title>Full</title><meta name=\"keywords\" content=\"\"></head>\t\r\n");
}

TEST_F(ExtractFormatsTest, JsonLinesTellNotFoundFromEmptyAndHaveNoStatusWithoutHttp) {
  const std::string page = dir_.File("local.htm", "<title>Local</title>");
  const auto r = RunInProcess({"-q", "-f", "jsonl"}, server_.Url("/full") + "\n" + page + "\n" +
                                                         dir_.path() + "/missing.htm\n");
  ASSERT_EQ(r.status, 1) << r.err;
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"title\":\"Full\",\"keywords\":\"\",\"description\":null,"
                          "\"error\":null,\"reason\":null,\"detail\":null,\"status\":200"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"charset\":\"utf-8\",\"charset_source\":\"detected\""),
            std::string::npos);
  // A local file has no HTTP status: null, not 0.
  EXPECT_NE(lines[1].find("\"status\":null,"), std::string::npos) << lines[1];
  // The document's size; none for a page that could not be had.
  EXPECT_TRUE(lines[1].ends_with(",\"bytes\":20}")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(",\"bytes\":0}")) << lines[2];
  EXPECT_NE(lines[2].find("\"reason\":\"address\",\"detail\":\"No host name in http:///"),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[2].find("\"charset\":null,\"charset_source\":null,"), std::string::npos);
}

// A page without keywords is read to its end; its line tells the whole document, though
// only its beginning through the description fixes the rows.
TEST_F(ExtractFormatsTest, APageReadWholeIsReportedWhole) {
  const std::string page =
      "<meta charset=\"windows-1252\"><title>Caf\xE9</title>"
      "<meta name=\"description\" content=\"d\">" +
      std::string(60'000, 'b') + "<meta name=\"keywords\" content=\"k";
  server_.Route("/nokw", [&](auto&, auto& c) { c.Respond(200, page); });
  const auto r = RunInProcess({"-q", "-f", "jsonl"}, server_.Url("/nokw") + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"title\":\"Caf\xC3\xA9\",\"keywords\":null,\"description\":\"d\","),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"charset\":\"windows-1252\",\"charset_source\":\"meta\""),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(",\"bytes\":" + std::to_string(page.size()) + "}\n")) << r.out;
  // One decided early tells the beginning that decided it, however much more came.
  const std::string decided =
      "<meta charset=\"utf-8\"><title>t</title><meta name=\"keywords\" content=\"k\">"
      "<meta name=\"description\" content=\"d\">";
  server_.Route("/early",
                [&](auto&, auto& c) { c.Respond(200, decided + std::string(300'000, 'x')); });
  const auto early = RunInProcess({"-q", "-f", "jsonl"}, server_.Url("/early") + "\n");
  ASSERT_EQ(early.status, 0) << early.err;
  const auto at = early.out.rfind(",\"bytes\":");
  ASSERT_NE(at, std::string::npos) << early.out;
  const auto bytes = std::stoul(early.out.substr(at + 9));
  EXPECT_GT(bytes, decided.find("content=\"d")) << early.out;  // through the description
  EXPECT_LE(bytes, decided.size()) << early.out;
}

TEST(JsonLines, AnyBytesGiveValidJson) {
  std::string out;
  AppendJsonString(out, std::string("a\"\\\n\x01\x7f\xff\xc3\xa9", 9));
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\u0001\\u007f\xEF\xBF\xBD\xC3\xA9\"");
  // Every control character is escaped, the last of them (0x1F) too, and CR and TAB by
  // their own letters; a space is not.
  for (int c = 0; c < 0x20; ++c) {
    out.clear();
    AppendJsonString(out, std::string(1, static_cast<char>(c)));
    EXPECT_EQ(out[1], '\\') << c;
  }
  out.clear();
  AppendJsonString(out, "\x1f \r\t");
  EXPECT_EQ(out, "\"\\u001f \\r\\t\"");
}

// Escapes fall anywhere in long text, between runs of plain bytes that are copied whole.
TEST(JsonLines, LongTextKeepsEveryByteBetweenItsEscapes) {
  const std::string alphabet = "ab \"\\\n\t\x01\x7f\xc3\xa9<>";
  std::mt19937 rng(3);
  for (int round = 0; round < 500; ++round) {
    std::string text(rng() % 300, ' ');
    for (auto& c : text) c = alphabet[rng() % alphabet.size()];
    std::string expected = "\"";
    for (const unsigned char c : SanitiseUtf8(text)) {
      if (c == '"' || c == '\\') {
        expected += '\\';
        expected += static_cast<char>(c);
      } else if (c == '\n') {
        expected += "\\n";
      } else if (c == '\t') {
        expected += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        expected += c == 1 ? "\\u0001" : "\\u007f";
      } else {
        expected += static_cast<char>(c);
      }
    }
    expected += '"';
    std::string out = "{";
    AppendJsonString(out, text);
    ASSERT_EQ(out, "{" + expected) << round;
  }
}

TEST_F(ExtractFormatsTest, APageTitleWithTheLastControlCharacterStaysValidJson) {
  server_.Route("/unit", [](auto&, auto& c) {
    c.Respond(200,
              "<title>a\x1f"
              "b</title>");
  });
  const auto r = RunInProcess({"-q", "-f", "jsonl"}, server_.Url("/unit") + "\n");
  EXPECT_NE(r.out.find("\"title\":\"a\\u001fb\""), std::string::npos) << r.out;
}

// A page's text ends before its first NUL byte, whether the page is read to its end or not.
TEST_F(ExtractFormatsTest, APagesTextEndsAtItsFirstNul) {
  server_.Route("/nul", [](auto&, auto& c) {
    c.Respond(200, std::string("<title>kept</title>\0<meta name=\"keywords\" content=\"k\">", 54));
  });
  for (const char* whole : {"-q", "--no-early-stop"}) {
    const auto r = RunInProcess({"-q", "-f", "jsonl", whole}, server_.Url("/nul") + "\n");
    EXPECT_NE(r.out.find("\"title\":\"kept\",\"keywords\":null,"), std::string::npos) << r.out;
  }
}

TEST_F(ExtractFormatsTest, AListLineOfTheLimitIsReadAndOneByteMoreIsRefused) {
  // 65,536 bytes exactly: an address with a long query.
  const std::string base = server_.Url("/full") + "?";
  const std::string at_limit = base + std::string(65'536 - base.size(), 'a');
  auto r = RunInProcess({"-q", "-f", "jsonl"}, at_limit + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountLines(r.out), 1u);
  const std::string list = dir_.File("long.txt", at_limit + "a\n");
  r = RunInProcess({"-q", list});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 1 is longer than 65536 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ExtractFormatsTest, AnOddByteAtTheEndOfAUtf16ListFromAPipeIsNotDropped) {
  const std::string address = dir_.File("p.htm", "<title>T</title>");
  std::string utf16 = "\xFF\xFE";
  for (char c : address + "\n" + address) {
    utf16 += c;
    utf16 += '\0';
  }
  utf16 += 'x';  // half of a code unit
  const auto r = RunInProcess({"-q", "-f", "jsonl"}, utf16, InputKind::kPipe);
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
  EXPECT_EQ(lines[0].rfind("{\"url\":\"" + address + "\",", 0), 0u) << lines[0];
  // The last address ends with U+FFFD for the odd byte: it is not the first one again.
  EXPECT_EQ(lines[1].rfind("{\"url\":\"" + address + "\xEF\xBF\xBD\",", 0), 0u) << lines[1];
}

// Each list is read in its own form: a UTF-16 list before a UTF-8 one, or after it,
// leaves nothing of its form to the next, nor of an unfinished last line.
TEST_F(ExtractFormatsTest, EachListIsReadInItsOwnForm) {
  const std::string address = dir_.File("p.htm", "<title>T</title>");
  std::string utf16 = "\xFF\xFE";
  for (char c : address) {
    utf16 += c;
    utf16 += '\0';
  }
  const std::string wide = dir_.File("wide.txt", utf16);
  const std::string narrow = dir_.File("narrow.txt", address);
  const auto r = RunInProcess({"-q", "-f", "jsonl", wide, narrow, wide});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("{\"url\":\"" + address + "\",\"checked\":true,", 0), 0u) << line;
  }
}

TEST(ExtractMessages, ControlCharactersOfEveryKindAreShownEscaped) {
  EXPECT_EQ(Printable("a\x1b]0;x\x07z"), "a\\x1b]0;x\\x07z");
  EXPECT_EQ(Printable("\x7f"), "\\x7f");
  EXPECT_EQ(Printable("\xC2\x9B"
                      "31m \xC2\x80 \xC2\x9F"),
            "\\u009b31m \\u0080 \\u009f");
  EXPECT_EQ(Printable("\x9b\xff"), "\\x9b\\xff");  // not UTF-8: each byte
  EXPECT_EQ(Printable("b\xC3\xBC"
                      "cher \xC2\xA0"),
            "b\xC3\xBC"
            "cher \xC2\xA0");  // kept
}

TEST(ExtractMessages, PasswordsAreMaskedWhereverAnAddressIsQuoted) {
  EXPECT_EQ(MaskPasswords("URL http://ann:s3cret@host/p cannot be extracted."),
            "URL http://ann:***@host/p cannot be extracted.");
  EXPECT_EQ(MaskPasswords("https://a:b@c:8443/x and ftp://u:p@q"),
            "https://a:***@c:8443/x and ftp://u:***@q");
  EXPECT_EQ(MaskPasswords("http://user@host/ http://host/a:b@c"),
            "http://user@host/ http://host/a:b@c");  // no password; '@' in the path
  EXPECT_EQ(MaskPasswords("http://a:p@ss@host/"), "http://a:***@host/");
  EXPECT_EQ(MaskPasswords("URL a:pw@host/http cannot be extracted.", {"a:pw@host/http"}),
            "URL a:***@host/http cannot be extracted.");
  EXPECT_EQ(MaskPasswords("URL a:p@ss@host/ cannot be extracted.", {"a:p@ss@host/"}),
            "URL a:***@host/ cannot be extracted.");  // up to the last '@'
  // Passwords a parser would not read as passwords, masked as the user wrote them.
  for (const std::string password : {"p/w", "p#w", "p?w", "p w", "p:w@x"}) {
    const std::string address = "http://u:" + password + "@host:1/";
    EXPECT_EQ(MaskPasswords("URL " + address + " cannot be extracted.", {address}),
              "URL http://u:***@host:1/ cannot be extracted.")
        << password;
  }
  // Another scheme, read as a host name of an http address.
  EXPECT_EQ(MaskPasswords("URL http://ftp://u:pw@host/ cannot be extracted."),
            "URL http://ftp://u:***@host/ cannot be extracted.");
  EXPECT_EQ(MaskPasswords("URL http://ftp://u:p/w@host/ cannot be extracted.",
                          {"ftp://u:p/w@host/", "http://ftp://u:p/w@host/"}),
            "URL http://ftp://u:***@host/ cannot be extracted.");
  // Quoted more than once, masked each time.
  EXPECT_EQ(MaskPasswords("URL http://u:p/w@h/ failed: http://u:p/w@h/", {"http://u:p/w@h/"}),
            "URL http://u:***@h/ failed: http://u:***@h/");
  // Quotes and angle brackets end an address.
  EXPECT_EQ(MaskPasswords("'http://host'<x:y@z>"), "'http://host'<x:y@z>");
  // A port before a path with an '@' is no password.
  EXPECT_EQ(MaskPasswords("see http://host:8080/@name", {"http://host:8080/@name"}),
            "see http://host:8080/@name");
}

// Names from the list and the command line reach the terminal with their control
// characters escaped: a failure's line, and a refusal.
TEST_F(ExtractFormatsTest, NamesInMessagesCannotDriveTheTerminal) {
  auto r = RunInProcess({"-q"}, "http://bad\x1b[2Jhost/\n");  // malformed: no look-up
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bad\\x1b[2Jhost"), std::string::npos) << r.err;
  const std::string folder = dir_.path() + "/out\x1b]0;title\x07";
  std::filesystem::create_directory(folder);
  r = RunInProcess({"-q", "-o", folder}, "\n");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out\\x1b]0;title\\x07: it is a folder"), std::string::npos) << r.err;
}

TEST_F(ExtractFormatsTest, APasswordInAnAddressIsNeverReportedBack) {
  server_.Route("/redirect", [&](auto&, auto& c) {
    c.Respond(302, "",
              "Location: http://eve:hunter2@127.0.0.1:" + std::to_string(server_.Port()) +
                  "/missing\r\n");
  });
  server_.Route("/missing", [](auto&, auto& c) { c.Respond(404, ""); });
  const std::string port = std::to_string(server_.Port());
  const std::string address = "http://ann:s3cret@127.0.0.1:" + port + "/redirect";
  const std::string failed = dir_.path() + "/failed.txt";
  const auto r = RunInProcess({"-f", "jsonl", "--failures", failed}, address + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadAll(failed), address + "\n");  // as listed, to feed back in
  EXPECT_EQ(r.out.rfind("{\"url\":\"" + address + "\",", 0), 0u);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("http://ann:***@127.0.0.1:" + port + "/redirect"), std::string::npos);
  // The row keeps the address as listed, and masks what the transfer reports.
  const std::string row = r.out.substr(r.out.find(",\"checked\""));
  EXPECT_EQ(row.find("s3cret"), std::string::npos) << row;
  EXPECT_EQ(row.find("hunter2"), std::string::npos) << row;
  EXPECT_NE(row.find("\"final_url\":\"http://eve:***@127.0.0.1:" + port + "/missing\""),
            std::string::npos)
      << row;
}

}  // namespace
}  // namespace orvanel
