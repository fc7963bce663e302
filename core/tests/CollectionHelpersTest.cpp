/*
 * Checks a group of small helpers: safe setting and deep copying of values, list reordering, XML
 * lookups, text made from dictionary lists, and the projection solver. The tests share no state,
 * and those that need files create their own TempDir. Unusable input is expected to give an empty
 * result or leave the target unchanged.
 */
#include "core/CollectionHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/DictListText.h"
#include "core/ProjectionSolver.h"
#include "core/PropertyList.h"
#include "core/SystemLog.h"
#include "core/UserDefaults.h"
#include "core/XmlHelpers.h"
#include "testkit/TempDir.h"

using namespace zelo;

TEST(CollectionHelpers, SafeSetAndDeepCopy) {
  Dictionary d{{"a", 1}};
  // A null key is ignored, and an empty value removes the key, so of the three calls only "b"
  // remains.
  SafeSet(d, nullptr, 5);
  SafeSet(d, "b", "two");
  SafeSet(d, "a", Value());
  EXPECT_EQ(d, (Dictionary{{"b", "two"}}));

  testkit::TempDir dir;
  UserDefaults defaults(dir / "d.plist");
  SafeSet(defaults, "ThrottlePercentage", 50);
  EXPECT_EQ(defaults.intValue("ThrottlePercentage"), 50);
  SafeSet(defaults, "ThrottlePercentage", Value());
  EXPECT_FALSE(defaults.contains("ThrottlePercentage"));

  const Value original = Value::dictionary({{"list", Value::array({1})}});
  auto copy = MutableCopyDeepPropertyList(original);
  ASSERT_TRUE(copy);
  // Appending to the copied list must not reach the original, which shows that nested containers
  // are copied too.
  EXPECT_TRUE(copy->asDictionary()->at("list").append(2));
  EXPECT_EQ(original["list"].size(), 1u);
  EXPECT_EQ((*copy)["list"].size(), 2u);

  std::vector<std::string> lines;
  SetSystemLogCapture([&](std::string_view l) { lines.emplace_back(l); });
  // An empty Value has no property list form, so the whole copy fails and one line is logged.
  EXPECT_FALSE(MutableCopyDeepPropertyList(Value::dictionary({{"bad", Value()}})));
  // The capture holds a reference to the local lines, so it has to be removed before an ASSERT can
  // leave the test.
  SetSystemLogCapture(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error serializing property list"), std::string::npos);
}

TEST(CollectionHelpers, MoveOrInsert) {
  using L = std::vector<std::string>;
  const std::string A = "A", B = "B", C = "C", D = "D";
  struct Case {
    std::string object;
    // The object goes in front of the reference, or to the end when the reference is null or not
    // in the list. The position counts after removal: taking A out of A, B, C leaves B, C, and
    // placing it before C gives B, A, C.
    const std::string* reference;
    L result;
  } cases[] = {{C, &A, {"C", "A", "B"}}, {D, nullptr, {"A", "B", "C", "D"}}, {A, nullptr, {"B", "C", "A"}},
               {B, &B, {"A", "B", "C"}}, {D, &D, {"A", "B", "C", "D"}},      {A, &C, {"B", "A", "C"}}};
  for (const auto& c : cases) {
    L list = {"A", "B", "C"};
    MoveOrInsertObject(list, c.object, c.reference);
    EXPECT_EQ(list, c.result) << c.object;
  }
  L list = {"A", "B", "C"};
  const std::string missing = "X";
  MoveOrInsertObject(list, A, &missing);
  EXPECT_EQ(list, (L{"B", "C", "A"}));
  // Both arguments point into the list being changed. Removing B shifts the elements, so the
  // values must be taken before the list is touched.
  MoveOrInsertObject(list, list[0], &list[2]);  // an object held by the list itself
  EXPECT_EQ(list, (L{"C", "B", "A"}));
}

TEST(XmlHelpers, AttributesAndChildren) {
  auto doc = XmlDocument::parse(
      R"(<fixture channels="16" level="0.5" name="Spot 575 with a long name" uni="Caf&#233;">
           <channels>99</channels><mode>4</mode><weight>12.5</weight><empty/></fixture>)");
  ASSERT_TRUE(doc);
  XmlElement f = doc->root();
  EXPECT_EQ(ChildIntValue(f, "channels", -1), 16);  // the attribute wins
  EXPECT_EQ(ChildIntValue(f, "mode", -1), 4);
  EXPECT_EQ(ChildIntValue(f, "missing", -1), -1);
  EXPECT_FLOAT_EQ(ChildFloatValue(f, "weight", 0), 12.5f);
  EXPECT_FLOAT_EQ(ChildFloatValue(f, "level", 0), 0.5f);
  EXPECT_EQ(ChildString(f, "mode"), "");  // child elements are not attributes
  EXPECT_TRUE(ElementExists(f, "empty"));
  EXPECT_FALSE(AttributeExists(f, "mode"));
  EXPECT_EQ(ElementForName(f, "mode").text(), "4");

  char c[8];
  ChildStringToCString(f, "name", c, sizeof c);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(c, "Spot 57");
  ChildStringToCString(f, "uni", c, sizeof c);
  // The accented word would fit even as UTF-8, yet the result is empty: text with such a letter is
  // not copied in part.
  EXPECT_STREQ(c, "");
  uint8_t p[6];
  ChildStringToPString(f, "name", p, sizeof p);
  // A Pascal string starts with its length and has no terminator, so six bytes hold five
  // characters.
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(std::memcmp(p + 1, "Spot ", 5), 0);
}

TEST(DictListText, TaskLines) {
  const Value list =
      Value::array({Value::dictionary({{"u", 1}, {"path", "/a"}}), Value::dictionary({{"path", "/b"}})});
  EXPECT_EQ(DescribeDictArray(list), "u:1 path:/a\npath:/b\n");
  EXPECT_EQ(DescribeDictArray(Value::array()), "");
  EXPECT_FALSE(DescribeDictArray(Value::dictionary()));
  // Every dictionary ends its line; one that would make extra tasks is left out.
  const Value tricky =
      Value::array({Value::dictionary({{"u", 2}}), Value::dictionary({{"path", "/x\npath:/evil"}}),
                    Value::dictionary({{"a:b", 1}, {"path", "/y"}}), Value::dictionary({{"path", "/z"}})});
  // A line break in a value or a colon in a key drops the whole dictionary, including its valid
  // "/y" path.
  EXPECT_EQ(DescribeDictArray(tricky), "u:2 \npath:/z\n");

  testkit::TempDir dir;
  ASSERT_TRUE(writePropertyListFile(list, dir / "tasks.plist"));
  ASSERT_TRUE(writePropertyListFile(Value::dictionary({{"a", 1}}), dir / "dict.plist"));
  ASSERT_TRUE(writePropertyListFile(list, dir / "tasks.txt"));
  EXPECT_EQ(DescribePlistConfigFile((dir / "tasks.plist").string()), "u:1 path:/a\npath:/b\n");
  EXPECT_FALSE(DescribePlistConfigFile((dir / "dict.plist").string()));
  // The same content is refused here because of the file extension.
  EXPECT_FALSE(DescribePlistConfigFile((dir / "tasks.txt").string()));
}

TEST(ProjectionSolver, FromTheCorrespondenceDictionary) {
  auto point = [](const char* view) { return Value::dictionary({{"viewpoint", view}}); };
  // Keys are model points and viewpoints are pixels in the 640 by 480 view. The last point has no
  // viewpoint and must not stop the solution.
  Value d = Value::dictionary({{"info", Value::dictionary({{"mode", 0}, {"viewsize", "{640, 480}"}})},
                               {"0,0,0", point("0,0")},
                               {"4,0,0", point("640,0")},
                               {"4,3,0", point("640,480")},
                               {"0,3,0", point("0,480")},
                               {"9,9,0", Value::dictionary()}});
  auto m = SolveProjection(d);
  ASSERT_TRUE(m);
  const float x = 4, y = 3;
  // The matrix is column-major and z is 0, so the third column drops out. After division by w, the
  // corner at pixel 640,480 must land at 1,1.
  const float w = (*m)[3] * x + (*m)[7] * y + (*m)[15];
  EXPECT_NEAR(((*m)[0] * x + (*m)[4] * y + (*m)[12]) / w, 1.0, 1e-4);
  EXPECT_NEAR(((*m)[1] * x + (*m)[5] * y + (*m)[13]) / w, 1.0, 1e-4);
  d.set("info", Value::dictionary({{"mode", 2}}));
  EXPECT_FALSE(SolveProjection(d));
}
