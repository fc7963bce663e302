// ISF headers and bodies without a GPU: what a header declares, the size
// expressions of passes, and the translation's coordinate mapping.
#include "platform/isf/ISFDocument.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/isf/ISFTranslate.h"

namespace {

using namespace zelo::isf;

// One header covers the input types and the ways a pass gets its size: from a persistent buffer's
// entry, as a plain number, as an expression, or not at all.
TEST(ISFDocument, AHeaderDeclaresInputsPassesAndItsBody) {
  std::string error;
  const auto d = Document::fromText(R"(/*{
  "DESCRIPTION": "d", "CREDIT": "c", "CATEGORIES": ["Blur"], "ISFVSN": "2",
  "INPUTS": [
    {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0, "MAX": 2},
    {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1], "LABELS": ["a", "b"]},
    {"NAME": "go", "TYPE": "event"},
    {"NAME": "at", "TYPE": "point2D", "DEFAULT": [1, 2]},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [0.1, 0.2, 0.3]},
    {"NAME": "inputImage", "TYPE": "image"}
  ],
  "PERSISTENT_BUFFERS": {"trail": {"WIDTH": "$WIDTH/4", "FLOAT": true}},
  "PASSES": [{"TARGET": "trail"}, {"TARGET": "half", "WIDTH": 100, "HEIGHT": "$HEIGHT * $amount"}, {}]
}*/
void main() { gl_FragColor = vec4(amount); }
)",
                                    "/x/blur.fs", &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->description(), "d");
  ASSERT_EQ(d->inputs().size(), 6u);
  EXPECT_EQ(d->input("amount")->maximum->at(0), 2.0);
  EXPECT_EQ(d->input("mode")->labels.size(), 2u);
  EXPECT_EQ(d->input("tint")->defaultValue[3], 1.0);  // three components: opaque
  EXPECT_EQ(d->input("at")->defaultValue[1], 2.0);
  ASSERT_EQ(d->passes().size(), 3u);
  // The first pass gives only its target's name; the persistent and float flags and the width come
  // from the "trail" entry of PERSISTENT_BUFFERS.
  EXPECT_TRUE(d->passes()[0].persistent);
  EXPECT_TRUE(d->passes()[0].floatTarget);
  // Any name but WIDTH and HEIGHT yields 0.5, which here serves $amount: the second pass's height
  // is 360 * 0.5 = 180.
  auto vars = [](const std::string& n) { return n == "WIDTH" ? 640.0 : n == "HEIGHT" ? 360.0 : 0.5; };
  EXPECT_EQ(d->passes()[0].width->evaluate(vars), 160.0);
  EXPECT_EQ(d->passes()[1].width->evaluate(vars), 100.0);
  EXPECT_EQ(d->passes()[1].height->evaluate(vars), 180.0);
  EXPECT_FALSE(d->passes()[2].width);
  EXPECT_EQ(d->bodyLine(), 13);

  // A file without passes draws once into the output.
  const auto plain = Document::fromText("/*{}*/ void main() {}", "/x/p.fs", &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->passes().size(), 1u);
  EXPECT_TRUE(plain->passes()[0].target.empty());
}

// Parsing gets the set of permitted names and evaluation gets their values, so an unknown variable
// must already fail in parse. The failing cases are a missing operand, an unknown variable, an
// unknown function, an open parenthesis, text left over after a complete expression, and too few
// arguments.
TEST(ISFDocument, SizeExpressionsParseOrSayWhy) {
  const std::set<std::string> vars = {"WIDTH", "HEIGHT", "scale"};
  auto value = [](const std::string& n) { return n == "WIDTH" ? 1920.0 : n == "HEIGHT" ? 1080.0 : 0.25; };
  struct Case {
    const char* text;
    double expected;  // NaN: the text does not parse
  } cases[] = {
      {"$WIDTH", 1920},
      {"$WIDTH / 2 + 1", 961},
      {"-(2 - 8) * 3", 18},
      {"floor($HEIGHT * $scale)", 270},
      {"max(64, min($WIDTH, 100))", 100},
      {"pow(2, 10)", 1024},
      {"1e2", 100},
      {"$WIDTH *", NAN},
      {"$DEPTH", NAN},
      {"spin(3)", NAN},
      {"(1 + 2", NAN},
      {"3 4", NAN},
      {"max(1)", NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto e = SizeExpression::parse(c.text, vars, &error);
    // NaN is unequal even to itself, so the marker has to be tested with isnan.
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(e);
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(e) << error;
      EXPECT_DOUBLE_EQ(e->evaluate(value), c.expected);
    }
  }
  // Deep nesting from a file is refused, not recursed into.
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  // The null error also checks that a caller may leave out the reason.
  EXPECT_FALSE(SizeExpression::parse(deep, vars, nullptr));
}

TEST(ISFDocument, TheTranslationMapsTheBodyAndKeepsItsLines) {
  std::string error;
  const auto d = Document::fromText(
      "/*{\"INPUTS\": [{\"NAME\": \"img\", \"TYPE\": \"image\"}]}*/\n#version 120\nvoid main() {\n"
      "  // main stays in comments: gl_FragColor\n  gl_FragColor = IMG_THIS_PIXEL(img) + "
      "vec4(gl_FragCoord.y);\n}\n",
      "/x/t.fs", &error);
  ASSERT_TRUE(d) << error;
  const std::string glsl = TranslateFragment(*d, &error);
  ASSERT_FALSE(glsl.empty()) << error;
  // Searching backwards from position 0 can match only at the very start; GLSL wants the version
  // directive before any other code, which is also why the body's own one must be gone.
  EXPECT_EQ(glsl.rfind("#version 450 core\n", 0), 0u);
  EXPECT_EQ(glsl.find("#version 120"), std::string::npos);
  EXPECT_NE(glsl.find("uniform sampler2D img;"), std::string::npos);
  EXPECT_NE(glsl.find("void isf_main()"), std::string::npos);
  // The built-in names are replaced, while the IMG_ macro call stays in the body as written.
  EXPECT_NE(glsl.find("isf_FragColor = IMG_THIS_PIXEL(img) + vec4(isf_FragCoord.y);"), std::string::npos)
      << glsl;
  EXPECT_NE(glsl.find("// main stays in comments: gl_FragColor"), std::string::npos);
  EXPECT_NE(glsl.find("#line 1\n"), std::string::npos);

  const auto noMain = Document::fromText("/*{}*/ void other() {}", "/x/n.fs", &error);
  ASSERT_TRUE(noMain);
  EXPECT_TRUE(TranslateFragment(*noMain, &error).empty());
  EXPECT_NE(error.find("main"), std::string::npos);
}

// The refused names are an ISF built-in, the gl_ and isf_ prefixes, a double underscore (reserved
// in GLSL), a leading digit and the entry point's name. The refusal comes from fromText, before
// any translation.
TEST(ISFDocument, NamesThatClashWithTheTranslationAreRefused) {
  for (const char* name : {"TIME", "gl_Position", "isf_x", "a__b", "9lives", "main"}) {
    std::string error;
    const std::string text =
        std::string("/*{\"INPUTS\": [{\"NAME\": \"") + name + "\", \"TYPE\": \"float\"}]}*/";
    EXPECT_FALSE(Document::fromText(text, "/x/y.fs", &error)) << name;
    EXPECT_NE(error.find("not a usable name"), std::string::npos) << error;
  }
  std::string error;
  // The two inputs differ in type, so the clash is on the name alone.
  EXPECT_FALSE(
      Document::fromText(R"(/*{"INPUTS": [{"NAME": "a", "TYPE": "float"}, {"NAME": "a", "TYPE": "bool"}]}*/)",
                         "/x/y.fs", &error));
  EXPECT_NE(error.find("declared twice"), std::string::npos) << error;
}

}  // namespace
