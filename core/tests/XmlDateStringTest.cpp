/*
 * Checks which date texts are accepted and that the accepted forms give the same moment.
 */
#include "core/XmlDateString.h"

#include <gtest/gtest.h>

namespace {

using zelo::DateWithXMLDateString;

TEST(XmlDateString, Forms) {
  // 2010-05-04 11:34:56 UTC
  const double expect = 1272972896.0;
  // The offset is subtracted: 12:34:56 at +01:00 and 06:34:56 at -0500 are both 11:34:56 UTC.
  // Fractions are dropped, and a numeric offset is required.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2010-05-04T12:34:56+01:00", true},
      {"2010-05-04T12:34:56.789+01:00", true},
      {"2010-05-04 12:34:56 +0100", true},
      {"2010-05-04 06:34:56 -0500", true},
      {"2010-05-04T12:34:56Z", false},
      {"2010-02-30 12:34:56 +0000", false},
      {"yesterday", false},
      {"", false},
      {"2010-05-04T12", false},
      {"2010-05-04 12:34:56", false},
  };
  for (auto c : cases) {
    auto d = DateWithXMLDateString(c.text);
    ASSERT_EQ(d.has_value(), c.ok) << c.text;
    if (d) {
      EXPECT_DOUBLE_EQ(d->unixTime(), expect) << c.text;
    }
  }
}

}  // namespace
