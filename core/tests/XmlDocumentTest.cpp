/*
 * Checks reading XML from a file or a string into a document whose elements are light handles.
 * Parsing gives nothing on failure and logs the reason under the given name. Lookups on an element
 * that was not found give further empty elements, so a path can be followed without checking the
 * steps.
 */
#include "core/XmlDocument.h"

#include <gtest/gtest.h>

#include "testkit/TempDir.h"

namespace zelo {
namespace {

TEST(XmlDocument, ElementsAttributesAndText) {
  testkit::TempDir dir;
  const auto path = dir.write("library.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<library version="3">
  <!-- a comment -->
  <profile name="Spot &amp; Wash" channels="16"><mode>Extended</mode></profile>
  <profile name="Dimmer"/>
  <note>fine <![CDATA[<raw>]]> text &#x263A;</note>
</library>)");
  auto doc = XmlDocument::load(path);
  ASSERT_TRUE(doc);
  XmlElement root = doc->root();
  EXPECT_EQ(root.name(), "library");
  EXPECT_EQ(root.attributeOr("version"), "3");
  EXPECT_FALSE(root.hasAttribute("missing"));
  EXPECT_EQ(root.attributeOr("missing", "none"), "none");

  auto profiles = root.children("profile");
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].attribute("name"), "Spot & Wash");
  EXPECT_EQ(profiles[0].child("mode").text(), "Extended");
  // Elements compare equal when they stand for the same place in the document.
  EXPECT_EQ(profiles[0].nextSibling("profile"), profiles[1]);
  EXPECT_FALSE(profiles[1].nextSibling("profile"));
  EXPECT_EQ(root.children().size(), 3u);  // the comment is not an element
  // The text joins the plain parts, the CDATA section and the character reference in document
  // order.
  EXPECT_EQ(root.child("note").text(), "fine <raw> text \u263A");

  // A lookup that finds nothing answers everything with nothing.
  XmlElement none = root.child("absent").child("deeper");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.text(), "");
  EXPECT_FALSE(none.attribute("x"));
  EXPECT_TRUE(none.children().empty());
}

TEST(XmlDocument, EntitiesInTheDoctypeNeverExpand) {
  const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
  <!ENTITY lol "lol">
  <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
  <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
  <!ENTITY lol9 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
  <!ENTITY secret SYSTEM "file:///etc/passwd">
  <!ENTITY % remote SYSTEM "http://127.0.0.1:9/evil.dtd"> %remote;
]>
<lolz><a>&lol9;</a><b>&secret;</b></lolz>)";
  auto doc = XmlDocument::parse(laughs);
  ASSERT_TRUE(doc);
  // Expanded, lol9 would be ten times ten times ten copies of "lol". The reference stays as
  // written instead, and so does the one that names a file.
  EXPECT_EQ(doc->root().child("a").text(), "&lol9;");
  EXPECT_EQ(doc->root().child("b").text(), "&secret;");
}

TEST(XmlDocument, MalformedDocumentsAreLoggedAndGiveNothing) {
  std::string deepDoctype = "<!DOCTYPE a [";
  // 200000 sections are opened and none is closed. The parser has to refuse this with the usual
  // message and must not run out of stack on the way.
  for (int i = 0; i < 200000; ++i) deepDoctype += "<![ INCLUDE [";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"unclosed", "<a><b></a>"},
      {"two roots", "<a/><b/>"},
      {"only a comment", "<!-- nothing -->"},
      {"bad attribute", "<a x=1/>"},
      {"nested conditional sections", deepDoctype},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(XmlDocument::parse(c.text, c.name));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(std::string("ERROR: XML document '") + c.name + "' unreadable: "), std::string::npos)
        << log;
  }
}

TEST(XmlDocument, DeepNestingParses) {
  std::string deep;
  // A parser that called itself once per level could use up the stack at 100000 levels. The same
  // goes for freeing the document when the test ends.
  for (int i = 0; i < 100000; ++i) deep += "<n>";
  for (int i = 0; i < 100000; ++i) deep += "</n>";
  auto doc = XmlDocument::parse(deep);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().name(), "n");
}

}  // namespace
}  // namespace zelo
