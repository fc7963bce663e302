/*
 * Checks the quick look at an XML file that decides whether it is a fixture profile or a
 * configuration, without building either. A peek is made from bytes or a path, and Parse collects
 * the ID, format, newest seen date, legacy names and referenced paths while tracking open elements
 * on a stack. IsProfile and IsConfiguration judge by those fields and parse on demand if that
 * hasn't happened yet. Unreadable input leaves the fields at their initial values and gives the
 * answer false.
 */
#include "profiles/VProfileXMLPeek.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/TempDir.h"

namespace {

// A view on the string's own bytes, so the string has to outlive any parse that reads them.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

VProfileXMLPeek peekOf(const std::string& xml) {
  VProfileXMLPeek p{bytes(xml)};
  // Parsing happens here, while the XML string is still alive; the tests then read the collected
  // fields from the returned peek.
  p.Parse();
  return p;
}

std::string profile(const std::string& attributes, const std::string& body = "") {
  return "<?xml version=\"1.0\"?>\n<profile " + attributes + ">" + body + "</profile>";
}

const char* kDated = "mod_date=\"2010-05-04T12:34:56+01:00\"";

TEST(VProfileXMLPeek, FixtureIDFromTheRoot) {
  auto p = peekOf(profile(std::string("manufacturer=\"Acme\" name=\"Spot 5\" format=\"0.7\" ") + kDated));
  // A missing option is written as "-", so the ID still has three parts.
  EXPECT_EQ(p.fixtureID, "Acme/Spot 5/-");
  EXPECT_TRUE(p.IsProfile());
  // 12:34:56 at +01:00 is 11:34:56 UTC; the offset is applied and not dropped.
  EXPECT_DOUBLE_EQ(p.modDate->unixTime(), 1272972896.0);

  auto withOption = peekOf(profile("manufacturer=\"Acme\" name=\"Spot\" option=\"16 bit\""));
  EXPECT_EQ(withOption.fixtureID, "Acme/Spot/16 bit");

  auto emptyName = peekOf(profile(std::string("manufacturer=\"Acme\" name=\"\" format=\"0.7\" ") + kDated));
  // An empty name leaves the whole ID empty, and that alone makes the answer false, as the format
  // and the date are both present.
  EXPECT_EQ(emptyName.fixtureID, "");
  EXPECT_FALSE(emptyName.IsProfile());

  // A nested profile element never names the fixture, but its dates count.
  auto nested = peekOf("<library><profile manufacturer=\"A\" name=\"B\" format=\"0.7\" " +
                       std::string(kDated) + "/></library>");
  EXPECT_EQ(nested.fixtureID, "");
  EXPECT_TRUE(nested.modDate.has_value());
}

TEST(VProfileXMLPeek, FormatRange) {
  struct Case {
    const char* format;
    bool profile;
  } cases[] = {{"0.6", true},   {"0.65", true},  {"0.7", true},
               {"0.59", false}, {"0.71", false}, {nullptr, false}};
  for (auto c : cases) {
    std::string attributes = std::string("manufacturer=\"A\" name=\"B\" ") + kDated;
    if (c.format) attributes += std::string(" format=\"") + c.format + "\"";
    auto p = peekOf(profile(attributes));
    EXPECT_EQ(p.IsProfile(), c.profile) << (c.format ? c.format : "none");
  }
  // Without any date it is no profile.
  EXPECT_FALSE(peekOf(profile("manufacturer=\"A\" name=\"B\" format=\"0.7\"")).IsProfile());
}

TEST(VProfileXMLPeek, ChronicleAndPaths) {
  std::string body =
      "<chronicle mod_date=\"2011-01-01 00:00:00 +0000\" legacy_name=\"  Old One ,\n Old Two\t,Old Three "
      "\n\"/>"
      "<chronicle legacy_name=\"\"/>"
      "<info_3d model_3d_head=\"head.obj\" model_3d_whole=\"/Models/w.obj\"/>"
      "<patch icon=\"icon.png\" default_configuration=\"configs/default.xml\"/>"
      "<patch icon=\"head.obj\"/>";
  auto p = peekOf(profile(std::string("manufacturer=\"A\" name=\"B\" format=\"0.7\" ") + kDated, body));
  // The list is split at commas and each name loses its surrounding blanks, tabs and line breaks.
  // The empty legacy_name of the second chronicle adds no entry.
  EXPECT_EQ(p.legacyNames, (std::vector<std::string>{"Old One", "Old Two", "Old Three"}));
  EXPECT_DOUBLE_EQ(p.modDate->unixTime(), 1293840000.0);  // the chronicle's date replaces the root's
  // The map is keyed by path, so "head.obj" appears once, and its later use as an icon replaces
  // the earlier role as a head model.
  EXPECT_EQ(p.paths, (std::map<std::string, std::string>{{"head.obj", "icon"},
                                                         {"/Models/w.obj", "model_3d_whole"},
                                                         {"icon.png", "icon"},
                                                         {"configs/default.xml", "default_configuration"}}));
  EXPECT_TRUE(p.elementStack.empty());
}

TEST(VProfileXMLPeek, BadInputLeavesInitialValues) {
  for (std::string xml : {std::string("<profile manufacturer=\"A\" name=\"B\""), std::string(""),
                          std::string("not xml at all")}) {
    VProfileXMLPeek p{bytes(xml)};
    EXPECT_FALSE(p.IsProfile());
    // Parse was never called here: IsProfile started it. The flag is set even when the parse
    // fails, so bad input isn't read again.
    EXPECT_TRUE(p.isParsed);
    EXPECT_EQ(p.fixtureID, "");
    EXPECT_FALSE(p.modDate.has_value());
  }
  // A bad date leaves the date unset.
  auto p = peekOf(profile("manufacturer=\"A\" name=\"B\" format=\"0.7\" mod_date=\"soon\""));
  EXPECT_FALSE(p.modDate.has_value());
  VProfileXMLPeek missing{std::filesystem::path("/nonexistent/profile.xml")};
  EXPECT_FALSE(missing.IsProfile());
}

TEST(VProfileXMLPeek, DoctypeIsSkippedAndEntitiesStayUnresolved) {
  testkit::TempDir dir;
  // A real file stands behind the entity, so its text would turn up in the fixture ID if the
  // parser resolved it.
  auto secret = dir.write("secret.txt", "TOPSECRET");
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE profile [<!ENTITY leak SYSTEM \"file://" +
                    secret.string() + "\">]>\n<profile manufacturer=\"A\" name=\"&leak;\" format=\"0.7\" " +
                    kDated + "/>";
  auto path = dir.write("p.xml", xml);
  VProfileXMLPeek p{path};
  p.Parse();
  EXPECT_EQ(p.fixtureID.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(p.elementStack.size(), 0u);
  // The format comes after the entity in the tag, so reading it shows that the parse went on. The
  // field holds 0.7 in float precision, hence the float literal.
  EXPECT_DOUBLE_EQ(p.xmlFormat, 0.7f);
}

TEST(VProfileXMLPeek, ParseRepeatsOnlyForConfigurations) {
  testkit::TempDir dir;
  auto path = dir / "late.xml";
  VProfileXMLPeek profilePeek{path};
  VProfileConfigXMLPeek configPeek{path};
  // Both peeks have to be asked before the file exists. The profile peek then keeps its failed
  // answer, while the configuration peek reads the path again and finds the file.
  EXPECT_FALSE(profilePeek.IsProfile());
  EXPECT_FALSE(configPeek.IsConfiguration());
  dir.write("late.xml", "<configuration format=\"0.7\" mod_date=\"2011-01-01 00:00:00 +0000\"/>");
  EXPECT_FALSE(profilePeek.IsProfile());  // not parsed again
  EXPECT_TRUE(configPeek.IsConfiguration());
  EXPECT_TRUE(configPeek.isConfigRoot);
}

TEST(VProfileConfigXMLPeek, FormatDateAndImages) {
  auto peek = [](const std::string& xml) {
    VProfileConfigXMLPeek p{bytes(xml)};
    p.Parse();
    return p;
  };
  auto good = peek(
      "<configuration format=\"0.7\"><chronicle mod_date=\"2011-01-01 00:00:00 +0000\"/>"
      "<wheel><value gobo_image=\"gobos/a.png\"/><value gobo_image=\"/Gobos/b.png\"/><value/></wheel>"
      "</configuration>");
  // The date comes from the chronicle child alone, since the root has none. The value without an
  // image adds no path.
  EXPECT_TRUE(good.IsConfiguration());
  EXPECT_EQ(good.paths, (std::map<std::string, std::string>{{"gobos/a.png", "gobo_image"},
                                                            {"/Gobos/b.png", "gobo_image"}}));
  // Configurations need exactly 0.7 here; 0.6, which a profile may have, is refused.
  for (const char* format : {"0.6", "0.71", "0.69"}) {
    auto p = peek(std::string("<configuration format=\"") + format +
                  "\" mod_date=\"2011-01-01 00:00:00 +0000\"/>");
    EXPECT_FALSE(p.IsConfiguration()) << format;
  }
  EXPECT_FALSE(peek("<configuration format=\"0.7\"/>").IsConfiguration());
  auto notRoot = peek("<x><configuration format=\"0.7\" mod_date=\"2011-01-01 00:00:00 +0000\"/></x>");
  EXPECT_FALSE(notRoot.isConfigRoot);
  EXPECT_FALSE(notRoot.IsConfiguration());
}

}  // namespace
