// The bundle preview page built from file dictionaries of profile XML.
#include "profiles/VProfileQLGenerator.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testkit/TempDir.h"

namespace {

using zelo::Dictionary;
using zelo::Value;

// Wraps text as a data value, the form in which the tests hand over a file's content. The range
// constructor copies by length, so a zero byte in the text would not end it.
Value Bytes(const std::string& text) {
  return Value(zelo::Data(text.begin(), text.end()));
}

// Runs the generator and turns the bytes it returns into a string, so that the tests can search
// the page. The defaults serve tests that look at the profile blocks and not at the page head.
std::string Page(const Dictionary& files, const std::string& name = "Bundle",
                 const std::string& comment = "c", const std::string& user = "u") {
  const auto bytes = VProfileQLGenerator::buildHeaderFromFiles(files, name, comment, user);
  return std::string(bytes.begin(), bytes.end());
}

// Counts occurrences of what in text. The search resumes one character after a match, so
// overlapping ones count too: "aa" is found twice in "aaa". An empty what would match at every
// position.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Puts attributes and body into the XML as they are, so callers must pass text that is already
// escaped, such as M&amp;M.
std::string Profile(const std::string& attributes, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<profile " + attributes + ">\n" + body + "</profile>\n";
}

class Preview : public ::testing::Test {
 protected:
  // The member tz is constructed before SetUp runs, so tzset reads UTC here. The expected times
  // depend on it.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  testkit::ScopedEnv tz{"TZ", "UTC"};
};

// A file that is no profile must not open a block, yet the Profiles and Info boxes still appear.
TEST_F(Preview, APageWithoutProfilesHasTheHeadAndTheInfoOnly) {
  const std::string page = Page({{"readme.txt", Bytes("hi")}}, "Show Rig", "for the tour", "Sam");
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // check: the declaration must be the very first thing on the page.
  EXPECT_EQ(page.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
  for (const char* part : {"XHTML 1.0 Strict",
                           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">",
                           "href=\"style.css\"",
                           "content=\"Template\"",
                           "content=\"text/xhtml\"",
                           "content=\"2009-07-20\"",
                           "src=\"jquery-1.3.2.min.js\"",
                           "src=\"collapsibleNav.js\"",
                           "<div id=\"main\">",
                           "<div id=\"file\">",
                           "id=\"fileicon\" src=\"IconComp Prof 3d.png\"",
                           "<ul id=\"filemeta\">",
                           "<li id=\"filename\">{FINDER_FILE_NAME}</li>",
                           "<li id=\"filetype\">{FINDER_FILE_TYPE}</li>",
                           "<li id=\"filesize\">{FINDER_FILE_SIZE}</li>",
                           "<li id=\"filemodified\">{FINDER_FILE_DATE}</li>",
                           "<h2 id=\"manufacturer\"></h2>",
                           "<h1 id=\"profilename\">Show Rig</h1>",
                           "<p class=\"comment\">for the tour</p>",
                           "<h3>Profiles</h3>",
                           "<div id=\"profiles\" class=\"box\">",
                           "<h3>Info</h3>",
                           "<div id=\"info\" class=\"box\">",
                           "<li>version:  1.000000</li>",
                           "<li>creator:  Sam</li>",
                           "<li>created:  "})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("class=\"meta\""), std::string::npos);
  // The creation date reads "MMM dd, yyyy HH:mm:ss".
  const size_t at = page.find("<li>created:  ") + 14;
  // The start was moved past the 14 characters of the label, so the cut holds the date alone, up
  // to the closing tag.
  const std::string created = page.substr(at, page.find("</li>", at) - at);
  // The time of the run is not known beforehand, so the shape is checked and not the value: "Feb
  // 03, 2011 04:05:06" has 21 characters, a blank at index 3 and ", " at index 6.
  EXPECT_EQ(created.size(), 21u) << created;
  EXPECT_EQ(created[3], ' ');
  EXPECT_EQ(created.substr(6, 2), ", ");
}

TEST_F(Preview, EachProfileFillsItsBlock) {
  Dictionary files;
  // The stated channel count of 24 wins over the channel 40 that is in use. The note ends where
  // the nested b element starts, the warning loses its surrounding blanks, and the tags are joined
  // with commas.
  files["a/one.VCtrl"] = Bytes(
      Profile("manufacturer=\"A\" name=\"One\" option=\"Std\" format=\"0.7\" coherence=\"ok\" tags=\"a b c\"",
              "<chronicle mod_date=\"2011-02-03T04:05:06+00:00\" status=\"final\"/>"
              "<patch><notation><warning>\n   Hot lamp  \n</warning><comment>Use it<b>bold</b> "
              "later</comment></notation></patch>"
              "<mappings number_of_dmx_channels=\"24\"><param dmx_channel=\"40\"/></mappings>"));
  // The highest channel stands in the middle, so neither the first nor the last one read may
  // decide: 12 with 16 bits also takes 13, hence 13 channels.
  files["b/two.VCtrl"] =
      Bytes(Profile("manufacturer=\"A\" name=\"Two\"",
                    "<mappings><param dmx_channel=\"5\"/><param dmx_channel=\"12\" bits=\"16\"/>"
                    "<param dmx_channel=\"3\"/></mappings>"));
  files["c/three.VCtrl"] = Bytes(Profile("manufacturer=\"B\" name=\"Three\"", ""));
  // This entry holds a dictionary instead of bytes and must add no block, which the count of three
  // below confirms.
  files["com.tolvane.profilebundler.fileattributes"] = Value(Dictionary{});
  const std::string page = Page(files);
  EXPECT_EQ(Count(page, "<div class=\"meta\">"), 3u);
  EXPECT_NE(page.find("<h2 id=\"manufacturer\">A</h2>"), std::string::npos);
  // One.
  for (const char* part :
       {"<span class=\"name\">One</span>", "<span class=\"option\">Std</span>",
        "<span class=\"mod\">Feb 03, 2011 04:05:06</span>", "<span class=\"status\">final [0.7]</span>",
        "<span class=\"channels\">channels: 24</span>",
        "<span class=\"coherance\" style=\"color:#f99218\">ok</span>",
        "<span class=\"tags\">tags: a, b, c</span>", "<p class=\"notes\">Use it</p>",
        "<p class=\"warning\">Hot lamp</p>"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // Two: no stated count, so the highest channel, a 16-bit one taking two.
  EXPECT_NE(page.find("channels: 13"), std::string::npos);
  // Three: nothing said, the placeholders of note and warning stay.
  EXPECT_EQ(Count(page, "<p class=\"notes\">{NOTE}</p>"), 2u);
  // Two and Three have neither note nor warning, so each placeholder is left twice. One has both
  // of its own filled.
  EXPECT_EQ(Count(page, "<p class=\"warning\">{WARNING}</p>"), 2u);
  // The placeholders for the name, type, size and date of the file pass through unfilled, even
  // when profiles are present.
  EXPECT_EQ(Count(page, "{FINDER_FILE_"), 4u);
}

// Parsing turns entities back into plain characters, so values must be escaped again when they are
// written into the page.
TEST_F(Preview, EveryFilledValueIsEscapedAndBrokenFilesFillWhatTheyCan) {
  Dictionary files;
  // After parsing, the name holds a real script tag and the status a real quote. There is no
  // format attribute, so the brackets after the status stay empty.
  files["x.VCtrl"] =
      Bytes(Profile("manufacturer=\"M&amp;M\" name=\"&lt;script&gt;alert(1)&lt;/script&gt;\"",
                    "<chronicle mod_date=\"yesterday\" status=\"a&quot;b\"/>"
                    "<patch><notation><warning/>\n<comment>note</comment></notation></patch>"));
  // Cut off inside its mappings.
  files["y.VCtrl"] = Bytes(
      "<profile manufacturer=\"N\" name=\"Cut\" format=\"0.6\"><mappings><param dmx_channel=\"9\"/><param "
      "dmx_ch");
  // The three texts given by the caller hold angle brackets, quotes and an ampersand, and they
  // must be escaped just like values read from a profile.
  const std::string page = Page(files, "<b>", "\"quoted\"", "me & you");
  // The scripts of the page itself carry a src attribute, so a bare tag could come just from the
  // profile name.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"profilename\">&lt;b&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"comment\">&quot;quoted&quot;</p>"), std::string::npos);
  EXPECT_NE(page.find("creator:  me &amp; you"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"status\">a&quot;b []</span>"), std::string::npos);
  EXPECT_NE(page.find("<h2 id=\"manufacturer\">M&amp;M</h2>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"mod\"></span>"), std::string::npos);  // no date in "yesterday"
  // An empty warning takes the blank after it; the note keeps its own text.
  EXPECT_NE(page.find("<p class=\"warning\"></p>"), std::string::npos);
  // Were the empty warning to shift the texts that follow, the note would end up in the wrong
  // paragraph.
  EXPECT_NE(page.find("<p class=\"notes\">note</p>"), std::string::npos);
  // The cut file: its name and the channel read before the damage.
  EXPECT_NE(page.find("<span class=\"name\">Cut</span>"), std::string::npos);
  // The second param breaks off inside an attribute name and adds nothing, so channel 9 of the
  // first one decides.
  EXPECT_NE(page.find("channels: 9"), std::string::npos);
}

}  // namespace
