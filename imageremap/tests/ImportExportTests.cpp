// The editor's ways in and out without a window: CSV rows to screens and
// controls and back, the SVG line scanner with its triangulation and the
// writer with its overlap test, the quick builder's configurations and the
// controls renumbering.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <random>

#include "imageremap/RemapCsv.h"
#include "imageremap/RemapData.h"
#include "imageremap/RemapQuickBuilder.h"
#include "imageremap/RemapRenumber.h"
#include "imageremap/RemapSvg.h"
#include "imageremap/tests/RemapTestSupport.h"

namespace {

using namespace zelo;
using namespace remaptest;

// Both headers come from the importer's own functions, so the rows below depend on the order of
// the columns but not on a second copy of their names.
const std::string kScreensHeader = StandardScreensImportHeader();
const std::string kControlsHeader = StandardControlsImportHeader();

// The editor's data with the configuration at index 0 selected (or none).
struct Target {
  Value data = Tree({Configuration({RectScreen("{{1, 2}, {3, 4}}")}, "{640, 360}", "{1280, 720}")});
  // Fills a target that points into this object's data: type 1 selects a configuration, type 2 the
  // first screen of the first configuration, and type 0 nothing. The pointers go stale when an
  // array they lead through grows, so tests change the data first and take the target afterwards.
  RemapImportTarget target(int type, int index = 0) {
    RemapImportTarget t;
    t.data = &data;
    t.selectionType = type;
    // The index means something for a configuration alone; the other types get -1.
    t.selectedIndex = type == 1 ? index : -1;
    if (type == 1) t.selected = &data.find("configurations")->asArray()->at(static_cast<size_t>(index));
    if (type == 2)
      t.selected = &data.find("configurations")->asArray()->at(0).find("screens")->asArray()->at(0);
    return t;
  }
  const Value& config(size_t c) { return data["configurations"][c]; }
};

TEST(RemapCsvImport, ScreensRowsInAnyColumnOrderBecomeScreens) {
  struct Case {
    std::string name, text;
    std::function<void(const Value&)> check;
  };
  // tmode first, then the rest in the standard order.
  const std::string reordered = "tmode,name,active_x,active_y,active_w,active_h,tex_x,tex_y,tex_w,tex_h,"
                                "tcenter_x,tcenter_y,pcenter_x,pcenter_y,vertices";
  // Values after the fixed columns are read in fours, as x, y, u, v of one vertex. 11 values hold
  // two whole vertices, too few for a triangle, so the screen gets none. 12 hold three, and a 13th
  // is left over and ignored.
  const Case cases[] = {
      {"reordered, CR LF", reordered + "\r\n1,a,10,20,30,40,1,2,3,4,5,6,7,8\r\n",
       [](const Value& s) {
         EXPECT_EQ(s["name"].stringValue(), "a");
         EXPECT_EQ(s["tmode"].stringValue(), "1");
         EXPECT_EQ(s["activeRect"].stringValue(), "{{10, 20}, {30, 40}}");
         EXPECT_EQ(s["texRect"].stringValue(), "{{1, 2}, {3, 4}}");
         EXPECT_EQ(s["tcentre"].stringValue(), "{5, 6}");
         EXPECT_EQ(s["pcentre"].stringValue(), "{7, 8}");
         EXPECT_EQ(s["ortho"].stringValue(), "1");
         EXPECT_FALSE(s.contains("vertices"));
       }},
      {"11 vertex values", kScreensHeader + "\nb,0,0,1,1,0,0,1,1,0,0,0,0,0,1,2,3,4,5,6,7,8,9,10,11\n",
       [](const Value& s) { EXPECT_FALSE(s.contains("vertices")); }},
      {"12 vertex values", kScreensHeader + "\nb,0,0,1,1,0,0,1,1,0,0,0,0,0,1,2,3,4,5,6,7,8,9,10,11,12\n",
       [](const Value& s) { EXPECT_EQ(s["vertices"].size(), 3u); }},
      {"13 vertex values", kScreensHeader + "\nb,0,0,1,1,0,0,1,1,0,0,0,0,0,1,2,3,4,5,6,7,8,9,10,11,12,13\n",
       [](const Value& s) {
         ASSERT_EQ(s["vertices"].size(), 3u);
         // The file has no z column, so each vertex gets a z of 0 between its position and its
         // texture point: 1, 2, 3, 4 becomes {1,2,0,3,4}.
         EXPECT_EQ(s["vertices"][0].stringValue(), "{1,2,0,3,4}");
         EXPECT_EQ(s["vertices"][2].stringValue(), "{9,10,0,11,12}");
       }},
      {"nil tmode", kScreensHeader + "\nc,0,0,1,1,0,0,1,1,0,0,0,0,nil,1,2,3,4,5,6,7,8,9,10,11,12\n",
       [](const Value& s) {
         EXPECT_FALSE(s.contains("tmode"));
         // The vertices depend on tmode: with nil there, twelve good values are still dropped and
         // the screen is read as a plain rectangle.
         EXPECT_FALSE(s.contains("vertices"));
         EXPECT_EQ(s["ortho"].stringValue(), "1");
       }},
      {"nil centre", kScreensHeader + "\nd,0,0,1,1,0,0,1,1,nil,9,nil,nil,0\n",
       [](const Value& s) {
         // One nil half is enough to leave out the whole point, although the other half here is 9.
         EXPECT_FALSE(s.contains("tcentre"));
         EXPECT_FALSE(s.contains("pcentre"));
       }},
      {"quoted name with a comma", kScreensHeader + "\n\"left, upper\",0,0,1,1,0,0,1,1,0,0,0,0,0\n",
       [](const Value& s) { EXPECT_EQ(s["name"].stringValue(), "left, upper"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new target for each case, so that no case sees the screens imported by the one before.
    Target t;
    RemapImportTarget target = t.target(1);
    EXPECT_EQ(ImportRemapCsv(c.text, "file", kRemapImportScreensReplace, target), "Success!");
    // The screen that Target starts with is gone and the imported one stands alone, which is what
    // replacing means here. The assertion also guards the index on the next line.
    ASSERT_EQ(t.config(0)["screens"].size(), 1u);
    c.check(t.config(0)["screens"][0]);
  }
}

TEST(RemapCsvImport, BadFilesLeaveTheDataAsItWas) {
  struct Case {
    std::string text;
    std::string status;
  };
  const std::string row = "\na,0,0,1,1,0,0,1,1,0,0,0,0,0\n";
  // An import is all or nothing. In the third case the first row is good and the second is short,
  // yet the first row is not added either.
  const Case cases[] = {
      {kScreensHeader + ",colour" + row,
       "Header contains unrecognized image remap key 'colour'. Cannot import file.\nCannot import file. Required "
       "image remap keys missing"},
      {"name,active_x" + row, "\nCannot import file. Required image remap keys missing"},
      {kScreensHeader + row + "b,0,0,1\n", "Required values missing for screen at row 2!\n"},
      {kScreensHeader + "\n\n", "csv parsing failed to create array"},
  };
  for (const Case& c : cases) {
    Target t;
    // A full copy, since the import works directly on the tree that the target points into.
    const Value before = t.data;
    RemapImportTarget target = t.target(1);
    EXPECT_EQ(ImportRemapCsv(c.text, "file", kRemapImportScreensAppend, target), c.status) << c.text;
    EXPECT_EQ(t.data, before);
  }
  // An empty field inside a row keeps its column (the row still reads).
  Target t;
  RemapImportTarget target = t.target(1);
  EXPECT_EQ(ImportRemapCsv(kScreensHeader + "\n,0,0,1,1,0,0,1,1,0,0,0,0,0\n", "f", kRemapImportScreensReplace, target),
            "Success!");
  EXPECT_EQ(t.config(0)["screens"][0]["activeRect"].stringValue(), "{{0, 0}, {1, 1}}");
}

TEST(RemapCsvImport, ControlsByNameIntoOneOrAllScreens) {
  // Addresses in the file count from 1 and are stored from 0: 1 becomes 0 and 10 becomes 9. The
  // last two columns are the minimum and maximum, which are joined into one "min_max" text.
  const std::string text = kControlsHeader + "\nk1,1,1,Dimmer,8_u,0.5,0,0,0,1\nk2,0,10,Nonsense,16_o,1,2,3,-5,5\n";
  Target t;
  RemapImportTarget one = t.target(2);
  ASSERT_EQ(ImportRemapCsv(text, "f", kRemapImportControlsReplace, one), "Success!");
  const Value& controls = t.config(0)["screens"][0]["controls"];
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(RemapInt(controls[0]["parameter"]), 4);
  EXPECT_EQ(RemapInt(controls[0]["address"]), 0);
  EXPECT_EQ(RemapInt(controls[0]["format"]), kRemapFormat8Unsigned);
  EXPECT_EQ(RemapInt(controls[0]["universe"]), 1);
  EXPECT_EQ(RemapReal(controls[0]["scale"]), 0.5);
  EXPECT_EQ(controls[0]["min_max"].stringValue(), "{0, 1}");
  // A parameter name that is not known does not fail the import; the control is kept with
  // parameter 0.
  EXPECT_EQ(RemapInt(controls[1]["parameter"]), 0);
  EXPECT_EQ(RemapInt(controls[1]["address"]), 9);
  EXPECT_EQ(controls[1]["min_max"].stringValue(), "{-5, 5}");
  // One value too many for a screen's controls.
  RemapImportTarget again = t.target(2);
  // The row has 11 values for 10 columns. It is refused as a whole, and the two controls from the
  // first import stay.
  EXPECT_EQ(ImportRemapCsv(kControlsHeader + "\nk,0,1,Dimmer,8_u,1,0,0,0,1,extra\n", "f", kRemapImportControlsAppend,
                           again),
            "Too many values (11) for item at row 1!\n");
  EXPECT_EQ(t.config(0)["screens"][0]["controls"].size(), 2u);

  // Into every screen of a configuration, each its own copy.
  Target all;
  // The second screen is added before the target is taken, because growing the array may move its
  // elements.
  all.data.find("configurations")->asArray()->at(0).find("screens")->asArray()->push_back(RectScreen("{{0, 0}, {1, 1}}"));
  RemapImportTarget every = all.target(1);
  ASSERT_EQ(ImportRemapCsv(text, "f", kRemapImportControlsAllScreensReplace, every), "Success!");
  Value& first = all.data.find("configurations")->asArray()->at(0).find("screens")->asArray()->at(0);
  // Changes the control in the first screen and then reads the second. If the two screens shared
  // one list, the second would show "edited" as well.
  first.find("controls")->asArray()->at(0).set("name", "edited");
  EXPECT_EQ(all.config(0)["screens"][1]["controls"][0]["name"].stringValue(), "k1");
  // A configuration without screens.
  Target empty;
  // The list is present but empty, so there is no screen to take the controls, and the import says
  // so instead of reporting success.
  empty.data.find("configurations")->asArray()->at(0).set("screens", Value(Array{}));
  RemapImportTarget none = empty.target(1);
  EXPECT_EQ(ImportRemapCsv(text, "f", kRemapImportControlsAllScreensAppend, none),
            "csv import Add Controls to All Screens, config has no screens!");
}

TEST(RemapCsvImport, ANewConfigurationGoesAfterTheSelectedOneOrAtTheEnd) {
  const std::string text = kScreensHeader + "\na,0,0,1,1,0,0,1,1,0,0,0,0,0\n";
  Target t;
  // Its sizes differ from those of the selected configuration, so the checks below can tell which
  // of the two the new one takes them from.
  t.data.find("configurations")->asArray()->push_back(Configuration({}, "{10, 10}", "{20, 20}"));
  RemapImportTarget first = t.target(1, 0);
  ASSERT_EQ(ImportRemapCsv(text, "layout", kRemapImportScreensNewConfiguration, first), "Success!");
  ASSERT_EQ(t.data["configurations"].size(), 3u);
  EXPECT_EQ(t.config(1)["name"].stringValue(), "layout");
  // The UID comes from the number of configurations before the insert, 2, and not from the new
  // one's place at index 1.
  EXPECT_EQ(t.config(1)["UID"].stringValue(), "[2]");
  EXPECT_EQ(t.config(1)["texSize"].stringValue(), "{10, 10}") << "the last configuration's";
  EXPECT_EQ(t.config(1)["displaySize"].stringValue(), "{20, 20}");
  RemapImportTarget nothing = t.target(0);
  // With nothing selected there is no configuration to append to, so a new one is made at the end.
  // Its empty name is replaced by "Config".
  ASSERT_EQ(ImportRemapCsv(text, "", kRemapImportScreensAppend, nothing), "Success!");
  EXPECT_EQ(t.config(3)["name"].stringValue(), "Config");
  EXPECT_EQ(t.config(3)["UID"].stringValue(), "[3]");
}

TEST(RemapCsvExport, WritesRowsThatReadBackTheSame) {
  // The first screen has a comma in its name and neither texture rectangle nor mode; the second
  // has no name, and its vertices come with two, five and three numbers.
  Value screens = Value::array(
      {Value::dictionary({{"name", "a, b"}, {"activeRect", "{{-10, 5}, {100, 50}}"}, {"tcentre", "{3, 4}"}}),
       Value::dictionary({{"activeRect", "{{0, 0}, {8, 8}}"},
                          {"texRect", "{{1, 1}, {2, 2}}"},
                          {"tmode", "0"},
                          {"vertices", Value::array({"{-10,5}", "{1,2,0,3,4}", "{7,8,9}"})}})});
  const Value configuration = Value::dictionary({{"name", "conf"}, {"screens", screens}});
  const std::string csv = RemapScreensCsv(configuration);
  // What a screen lacks is filled in or written as nil. The first texture rectangle repeats the
  // active one, and the second screen is named by its place. A vertex of two or three numbers
  // repeats x and y as its texture point, and a z is left out, so {7,8,9} becomes 7,8,7,8.
  EXPECT_EQ(csv, kScreensHeader + "\n" + "\"a, b\",-10,5,100,50,-10,5,100,50,3,4,nil,nil,nil\n" +
                     "Screen 2,0,0,8,8,1,1,2,2,nil,nil,nil,nil,0,-10,5,-10,5,1,2,3,4,7,8,7,8\n");
  Target t;
  RemapImportTarget target = t.target(1);
  ASSERT_EQ(ImportRemapCsv(csv, "f", kRemapImportScreensReplace, target), "Success!");
  const Value& back = t.config(0)["screens"];
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]["name"].stringValue(), "a, b");
  EXPECT_EQ(back[0]["activeRect"].stringValue(), "{{-10, 5}, {100, 50}}");
  // The reading back is not identical to the source tree: the rectangle that the export filled in
  // is now stored as the screen's own.
  EXPECT_EQ(back[0]["texRect"].stringValue(), "{{-10, 5}, {100, 50}}");
  EXPECT_EQ(back[0]["tcentre"].stringValue(), "{3, 4}");
  EXPECT_EQ(back[1]["tmode"].stringValue(), "0");
  ASSERT_EQ(back[1]["vertices"].size(), 3u);
  EXPECT_EQ(back[1]["vertices"][0].stringValue(), "{-10,5,0,-10,5}");
  EXPECT_EQ(back[1]["vertices"][2].stringValue(), "{7,8,0,7,8}");
  EXPECT_EQ(RemapExportConfigName(configuration, "csv"), "Config - conf - Screens.csv");
  // Without a name the number in the UID is used, counted from 1, so [4] gives 5. For a screen the
  // last part counts, and [0.2] gives 3.
  EXPECT_EQ(RemapExportConfigName(Value::dictionary({{"UID", "[4]"}}), "svg"), "Config - 5 - Screens.svg");
  EXPECT_EQ(RemapExportScreenName(Value::dictionary({{"UID", "[0.2]"}})), "Screen - 3 - Controls.csv");

  // Controls, an unnamed parameter included, come back too.
  const Value screen = Value::dictionary(
      {{"controls", Value::array({Control(4, 0.5, 2, 2, 9, 1), Control(7, 1, 0, 1, 0, 0)})}});
  const std::string controls = RemapControlsCsv(screen);
  // The stored address 9 is written as 10, and the import below turns it back into 9.
  EXPECT_NE(controls.find("\nc,1,10,Dimmer,8_u,"), std::string::npos) << controls;
  Target c;
  RemapImportTarget into = c.target(2);
  ASSERT_EQ(ImportRemapCsv(controls, "f", kRemapImportControlsReplace, into), "Success!");
  ASSERT_EQ(c.config(0)["screens"][0]["controls"].size(), 2u);
  EXPECT_EQ(RemapInt(c.config(0)["screens"][0]["controls"][0]["address"]), 9);
  EXPECT_EQ(RemapInt(c.config(0)["screens"][0]["controls"][1]["format"]), kRemapFormat16Offset);
}

// ---- SVG ----

const Value& Screens(const RemapSvgScan& scan) {
  // The value is static so that the returned reference stays valid after the call. Each call
  // overwrites it, so a reference kept from one scan shows the next scan's screens.
  static Value v;
  v = Value(scan.screens);
  return v;
}

// The names carry both the kind of shape and the running number, so comparing this one list checks
// how many screens came out, their kinds and their order.
std::vector<std::string> Names(const RemapSvgScan& scan) {
  std::vector<std::string> out;
  for (const Value& s : scan.screens) out.push_back(s["name"].stringValue());
  return out;
}

TEST(RemapSvgScan, ShapesBecomeScreensByTheirCorners) {
  struct Case {
    std::string name, svg;
    std::vector<std::string> names;
  };
  // A point counts once white space follows it, so a list that ends right at the quote loses its
  // last point: three points leave two and no screen, four leave one triangle. Shapes with at most
  // one reflex corner stay one fan when they run counter-clockwise on screen; others are cut into
  // triangles, the U with 8 corners into 6. The numbers in the names run on across all shapes, and
  // a second polygon on the same line is not read.
  const Case cases[] = {
      {"triangle with the final space", "<polygon points=\"10,10 100,10 100,100 \"/>", {"Triangle 1"}},
      {"three points without it", "<polygon points=\"10,10 100,10 100,100\"/>", {}},
      {"four points without it", "<polygon points=\"10,10 100,10 100,100 0,50\"/>", {"Triangle 1"}},
      {"convex, counter-clockwise on screen", "<polygon points=\"0,0 0,100 100,100 100,0 \"/>", {"Polygon 1"}},
      {"convex, clockwise", "<polygon points=\"0,0 100,0 100,100 0,100 \"/>", {"Triangle 1", "Triangle 2"}},
      {"L with one reflex corner", "<polygon points=\"0,0 0,200 200,200 200,100 100,100 100,0 \"/>", {"Polygon 1"}},
      {"U with two", "<polygon points=\"0,0 0,200 300,200 300,0 200,0 200,100 100,100 100,0 \"/>",
       {"Triangle 1", "Triangle 2", "Triangle 3", "Triangle 4", "Triangle 5", "Triangle 6"}},
      {"names across shapes",
       "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>\n<polygon points=\"10,10 100,10 100,100 \"/>\n"
       "<polyline points=\"0,0 0,100 100,100 100,0 \"/>",
       {"Rectangle 1", "Triangle 2", "Polygon 3"}},
      {"a rectangle and a polygon on one line",
       "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/><polygon points=\"10,10 100,10 100,100 \"/>",
       {"Rectangle 1", "Triangle 2"}},
      {"two polygons on one line",
       "<polygon points=\"10,10 100,10 100,100 \"/><polygon points=\"1,1 9,1 9,9 \"/>", {"Triangle 1"}},
      {"over three lines after empty ones", "\n\n<polygon class=\"st0\" points=\"0,0 0,100 \n\t100,100 \n100,0 \"/>\n",
       {"Polygon 1"}},
      {"pieces that are no points", "<polygon points=\"10,10 x,y 100,10 100,100 1 \"/>", {"Triangle 1"}},
      {"a triangle missing a point", "<polygon points=\"10,10 100;10 100,100 \"/>", {}},
      {"never closed", "<polygon points=\"0,0 0,100 \n100,100 100,0 ", {"Polygon 1"}},
  };
  for (const Case& c : cases) {
    const RemapSvgScan scan = ScanRemapSvg(c.svg);
    EXPECT_EQ(Names(scan), c.names) << c.name;
  }
  // The polygon starts at its reflex corner, the fan's hub.
  const RemapSvgScan l = ScanRemapSvg("<polygon points=\"0,0 0,200 200,200 200,100 100,100 100,0 \"/>");
  // Asserted before the indexing below, which needs a first screen to exist.
  ASSERT_EQ(l.screens.size(), 1u);
  EXPECT_EQ(Screens(l)[0]["tmode"].stringValue(), "1");
  // The reflex corner (100, 100) is the fifth point as written, index 4, and is moved to the
  // front. From there each triangle of the fan lies inside the L; from another corner some would
  // cover the notch.
  EXPECT_EQ(Screens(l)[0]["vertices"][0].stringValue(), "{100, 100}");
  EXPECT_EQ(Screens(l)[0]["vertices"].size(), 6u);
  EXPECT_EQ(l.log.at(0), "Common vertex index = 4, reflex vertices = 1\n");
}

TEST(RemapSvgScan, ViewBoxesAndRectanglesReadTheirAttributesAsWords) {
  // The rectangle carries "rx" before "x" and "stroke-width" before "width". A search for the bare
  // letters would find these first and read 5 and 9. The height of 200.7 loses its fraction and
  // becomes 200.
  const RemapSvgScan scan = ScanRemapSvg(
      "<svg viewBox=\"0 0 1920 1080\">\n<rect rx=\"5\" x=\"10\" y=\"20\" stroke-width=\"9\" width=\"300\" "
      "height=\"200.7\"/>\n</svg>");
  ASSERT_TRUE(scan.texSize);
  EXPECT_EQ(scan.texSize->stringValue(), "{1920, 1080}");
  ASSERT_EQ(scan.screens.size(), 1u);
  EXPECT_EQ(Screens(scan)[0]["activeRect"].stringValue(), "{{10, 20}, {300, 200}}");
  EXPECT_EQ(Screens(scan)[0]["texRect"].stringValue(), "{{10, 20}, {300, 200}}");
  // A document with neither rectangles nor polygons gives an empty scan, and its missing viewBox
  // leaves the texture size unset instead of setting it to zero.
  const RemapSvgScan empty = ScanRemapSvg("<svg>\n<circle r=\"4\"/>\n</svg>");
  EXPECT_TRUE(empty.screens.empty());
  EXPECT_FALSE(empty.texSize);
  EXPECT_EQ(RemapSvgNothingFound(empty), "Cannot import .svg data, no rects found, no polygons or polylines found!");
}

TEST(RemapTriangulation, EarsAndTheirLimits) {
  std::vector<RemapSvgPoint> out;
  EXPECT_FALSE(TnTriangulatePolygon({{0, 0}, {1, 1}}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(TnTriangulatePolygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, out));
  // A polygon of n corners makes n - 2 triangles, so the square gives two, written out as 6
  // points.
  EXPECT_EQ(out.size(), 6u);
  out.clear();
  // All on one line: no ear anywhere.
  EXPECT_FALSE(TnTriangulatePolygon({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, out));
}

TEST(RemapSvgExport, WritesTheDocumentItsReaderAndXmlReadBack) {
  // One screen for each way of writing: a rectangle, a fan, a strip that lies flat, a strip that
  // folds over itself, and a last one whose two vertices are too few, which leaves nothing in the
  // document.
  const Value configuration = Value::dictionary(
      {{"name", "c"},
       {"texSize", "{1920, 1080}"},
       {"screens",
        Value::array({Value::dictionary({{"activeRect", "{{-10, 20}, {300, 200}}"}}),
                      Value::dictionary({{"tmode", "1"}, {"vertices", Value::array({"{0,0}", "{0,100}", "{100,100}", "{100,0}"})}}),
                      // A flat strip: one outline.
                      Value::dictionary({{"tmode", "0"},
                                         {"vertices", Value::array({"{0,0}", "{0,10}", "{10,0}", "{10,10}"})}}),
                      // A folded one: a triangle each.
                      Value::dictionary({{"tmode", "0"},
                                         {"vertices", Value::array({"{0,0}", "{10,0}", "{0,10}", "{10,10}", "{5,-5}"})}}),
                      Value::dictionary({{"tmode", "2"}, {"vertices", Value::array({"{0,0}", "{1,1}"})}})})}});
  const std::string svg = RemapScreensSvg(configuration);
  // The flat strip's vertices 0, 1, 2, 3 are written in the order 0, 2, 3, 1, which walks round
  // its edge. The folded strip has triangles that cover each other, so no single outline describes
  // it and its three triangles are written one by one.
  EXPECT_EQ(svg,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!-- Generator: Zelo Remote v5 SVG Export -->\n"
            "<svg version=\"1.1\" id=\"Layer_1\" xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" x=\"0px\" y=\"0px\"\n\tviewBox=\"0 0 1920 1080\">\n"
            "<style type=\"text/css\">\n\t.st0{fill:#AF00AF;}\n</style>\n"
            "<g>\n\t<rect x=\"-10\" y=\"20\" class=\"st0\" width=\"300\" height=\"200\"/>\n</g>\n"
            "<g>\n\t<polygon class=\"st0\" points=\"0,0 0,100 100,100 100,0 \"/>\n</g>\n"
            "<polygon class=\"st0\" points=\"0,0 10,0 10,10 0,10 \"/>\n"
            "<g>\n\t<polygon class=\"st0\" points=\"0,0 10,0 0,10\"/>\n"
            "\t<polygon class=\"st0\" points=\"10,0 0,10 10,10\"/>\n"
            "\t<polygon class=\"st0\" points=\"0,10 10,10 5,-5\"/>\n</g>\n"
            "</svg>");
  pugi::xml_document doc;
  // Parsed by an XML library as well, since the scanner above reads lines and would accept text
  // that is not well-formed XML.
  EXPECT_TRUE(doc.load_string(svg.c_str())) << "the export is XML";
  const RemapSvgScan back = ScanRemapSvg(svg);
  ASSERT_TRUE(back.texSize);
  EXPECT_EQ(back.texSize->stringValue(), "{1920, 1080}");
  // The rectangle, the fan and the outline (clockwise on screen: two
  // triangles); the folded strip's triangles have no final space.
  ASSERT_EQ(Names(back), (std::vector<std::string>{"Rectangle 1", "Polygon 2", "Triangle 3", "Triangle 4"}));
  EXPECT_EQ(Screens(back)[0]["activeRect"].stringValue(), "{{-10, 20}, {300, 200}}");
}

// Neighbouring triangles of a strip share an edge by nature. If touching counted as overlapping,
// no strip could be written as one outline.
TEST(RemapSvgExport, TrianglesSharingAnEdgeDoNotOverlap) {
  const double a[3][2] = {{0, 0}, {10, 0}, {0, 10}}, b[3][2] = {{10, 0}, {0, 10}, {10, 10}};
  // The corner (1, 1) of c lies inside a, which is a real overlap. d meets a at (10, 0) alone.
  const double c[3][2] = {{1, 1}, {20, 1}, {1, 20}}, d[3][2] = {{10, 0}, {20, 0}, {10, 10}};
  EXPECT_FALSE(RemapTrianglesOverlap(a, b));
  EXPECT_TRUE(RemapTrianglesOverlap(a, c));
  EXPECT_FALSE(RemapTrianglesOverlap(a, d)) << "a shared corner";
}

TEST(RemapReaders, AnyTextLeavesThemStanding) {
  // Pieces of real files shuffled with noise: nothing may crash or read
  // past the end, and a failing import changes nothing.
  const std::vector<std::string> pieces = {kScreensHeader, kControlsHeader, "\n", "\r\n", ",", "\"", "\"\"", "nil",
                                           "-12", "3.5", "<polygon ", "points=\"", "\"/>", "<rect ", "x=\"", "viewBox=\"",
                                           " ", "\t", "1,2", "{", "}", "\xff\xfe", std::string(1, '\0')};
  // The seed is fixed, so each run tries the same texts and a failure can be repeated.
  std::mt19937 random(61);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 40);
    // The pieces include a single zero byte and two bytes that are not valid UTF-8, so the readers
    // cannot rely on zero-terminated or well-formed text.
    for (int i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
    for (int type : {0, 1, 2}) {
      Target t;
      RemapImportTarget target = t.target(type);
      const Value before = t.data;
      // The import kind is random too, so it often does not suit the selection, such as a controls
      // import with nothing selected. That has to end in a status text like other failures.
      const std::string status = ImportRemapCsv(text, "f", static_cast<int>(random() % 7), target);
      if (status != "Success!") {
        EXPECT_EQ(t.data, before) << status;
      }
    }
    const RemapSvgScan scan = ScanRemapSvg(text);
    for (const Value& screen : scan.screens) {
      EXPECT_TRUE(CheckRemapScreen(screen, nullptr));
      if (screen.find("vertices")) {
        // A screen either has no vertex list or has one with at least three entries, enough for a
        // triangle.
        EXPECT_GE(screen["vertices"].size(), 3u);
      }
    }
  }
}

// ---- The quick builder ----

RemapBuilderSettings Grid() {
  // The numbers fit the surface exactly in width: 10 + 3 x 100 + 2 x 5 = 320. In height 20 + 2 x
  // 50 + 8 = 128 leaves room under 200.
  RemapBuilderSettings s;
  s.gsWidth = 320;
  s.gsHeight = 200;
  s.textureWidth = 640;
  s.textureHeight = 360;
  s.rows = 2;
  s.columns = 3;
  s.screenWidth = 100;
  s.screenHeight = 50;
  s.originX = 10;
  s.originY = 20;
  s.gapX = 5;
  s.gapY = 8;
  s.universeCount = 2;
  s.universe = 0;
  return s;
}

TEST(RemapQuickBuilder, AGridOfScreensFitsTheSurfaceOrIsRefused) {
  RemapBuilderSettings s = Grid();
  RemapBuilderResult r = BuildRemapArray(s, 2);
  ASSERT_TRUE(r.configuration) << r.alert->informative;
  const Value& c = *r.configuration;
  // The second argument counts from 0: 2 gives the name "Config 3" and the UID "[2]".
  EXPECT_EQ(c["name"].stringValue(), "Config 3 - Array");
  EXPECT_EQ(c["UID"].stringValue(), "[2]");
  EXPECT_EQ(c["displaySize"].stringValue(), "{320, 200}");
  EXPECT_EQ(c["texSize"].stringValue(), "{640, 360}");
  ASSERT_EQ(c["screens"].size(), 6u);
  // Screens are numbered row by row, so the sixth is in the second row and third column: x = 10 +
  // 2 x 105 = 220 and y = 20 + 58 = 78. Its right edge is at 320, the very edge of the surface.
  EXPECT_EQ(c["screens"][5]["activeRect"].stringValue(), "{{220, 78}, {100, 50}}");
  EXPECT_EQ(c["screens"][5]["name"].stringValue(), "Screen 6");
  EXPECT_EQ(c["screens"][5]["UID"].stringValue(), "[2.5]");
  EXPECT_FALSE(c["screens"][0].contains("controls"));
  // One less than the grid needs, which shows that an exact fit is the limit.
  s.gsWidth = 319;
  r = BuildRemapArray(s, 0);
  ASSERT_FALSE(r.configuration);
  EXPECT_EQ(r.alert->message, "Cannot Create Array");
  EXPECT_EQ(r.alert->informative,
            "The array is too wide to fit onto the Global Surface. Reduce the number of rectangles, their size, or "
            "offset.");
  // The width is still 319, so now both directions are too small and one message covers both.
  s.gsHeight = 10;
  EXPECT_NE(BuildRemapArray(s, 0).alert->informative.find("too wide and too high"), std::string::npos);
}

TEST(RemapQuickBuilder, ControlsTakeConsecutiveAddressesIntoTheNextUniverse) {
  RemapBuilderSettings s = Grid();
  s.controls = true;
  // Slots 0, 3 and 7 are filled and those between are left unset. Unset slots take no address, so
  // the three controls end up next to each other at 0, 1 and 2.
  s.controlSlots[0] = {kRemapRed, kRemapFormat8Unsigned};
  s.controlSlots[3] = {kRemapGreen, kRemapFormat8Unsigned};
  s.controlSlots[7] = {kRemapBlue, kRemapFormat8Unsigned};
  const Value c = *BuildRemapArray(s, 0).configuration;
  const Value& first = c["screens"][0]["controls"];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["name"].stringValue(), "Red");
  EXPECT_EQ(first[2]["address"].stringValue(), "2");
  // 1/255 written out, which brings an 8-bit channel into the range from 0 to 1.
  EXPECT_EQ(first[0]["scale"].stringValue(), "0.003921568627");
  EXPECT_EQ(first[1]["UID"].stringValue(), "[0.0.1]");
  EXPECT_EQ(first[0]["universe"].stringValue(), "0");
  // The addresses run on from screen to screen: the first screen used 0 to 2, so the second starts
  // at 3.
  EXPECT_EQ(c["screens"][1]["controls"][0]["address"].stringValue(), "3");
  EXPECT_EQ(c["screens"][1]["controls"][2]["address"].stringValue(), "5");
  // "RGB" on 16 bits takes 6, "RGBW" on 32 bits 16 and keeps scale 1.
  EXPECT_EQ(RemapRequiredAddresses(kRemapFormat16Unsigned, kRemapRGB), 6);
  EXPECT_EQ(RemapRequiredAddresses(kRemapFormat32Signed, kRemapRGBW), 16);
  RemapBuilderSettings w = Grid();
  w.controls = true;
  w.controlSlots[0] = {kRemapRGBW, kRemapFormat32Signed};
  EXPECT_EQ((*BuildRemapArray(w, 0).configuration)["screens"][0]["controls"][0]["scale"].stringValue(), "1");
  // From 511: the third of three moves on; after the last universe, none.
  s.address = 511;
  const Value rolled = *BuildRemapArray(s, 0).configuration;
  // The setting counts from 1 and the stored address from 0, so 511 is stored as 510. The next
  // control gets 511, the last address, and the third starts again at 0 in universe 1.
  const Value& k = rolled["screens"][0]["controls"];
  EXPECT_EQ(k[0]["address"].stringValue(), "510");
  EXPECT_EQ(k[1]["address"].stringValue(), "511");
  EXPECT_EQ(k[2]["address"].stringValue(), "0");
  EXPECT_EQ(k[2]["universe"].stringValue(), "1");
  // With two universes, universe 1 is the last, so the control that no longer fits gets -1, which
  // stands for no universe.
  s.universe = 1;
  EXPECT_EQ((*BuildRemapArray(s, 0).configuration)["screens"][0]["controls"][2]["universe"].stringValue(), "-1");
  s.universe = -1;
  s.address = 1;
  // A start without a universe stays without one; it is not taken for the first universe.
  EXPECT_EQ((*BuildRemapArray(s, 0).configuration)["screens"][0]["controls"][0]["universe"].stringValue(), "-1");
  // Repeated parameters, or none at all.
  s.controlSlots[3].parameter = kRemapRed;
  EXPECT_EQ(BuildRemapArray(s, 0).alert->informative, "Two or more controls have the same parameter selected.");
  // -1 marks a slot with no parameter selected. With controls switched on but none chosen, the
  // builder refuses instead of making screens without controls.
  for (RemapBuilderSlot& slot : s.controlSlots) slot.parameter = -1;
  EXPECT_EQ(BuildRemapArray(s, 0).alert->informative,
            "Controls are enabled, but no control has a valid parameter selected.");
}

TEST(RemapQuickBuilder, OneScreenForEveryMixButTheSurface) {
  RemapBuilderSettings s = Grid();
  // Mix 0, the surface itself, gets no screen. The width of 1920.9 loses its fraction and becomes
  // 1920.
  std::vector<RemapBuilderMix> mixes = {{0, "global surface", 0, 0, 3840, 1080},
                                        {1, "Left", 0, 0, 1920.9, 1080},
                                        {3, "Untitled Mix 003", 1920, 0, 1920, 1080}};
  const RemapBuilderResult r = BuildRemapFromMixes(s, mixes, 0);
  ASSERT_TRUE(r.configuration);
  EXPECT_EQ((*r.configuration)["name"].stringValue(), "Config 1 - Mixes");
  ASSERT_EQ((*r.configuration)["screens"].size(), 2u);
  EXPECT_EQ((*r.configuration)["screens"][0]["activeRect"].stringValue(), "{{0, 0}, {1920, 1080}}");
  EXPECT_EQ((*r.configuration)["screens"][1]["name"].stringValue(), "Untitled Mix 003");
  // With the surface as the sole mix no screens would be left, so the result is an alert and no
  // configuration.
  const RemapBuilderResult none = BuildRemapFromMixes(s, {mixes[0]}, 0);
  ASSERT_TRUE(none.alert);
  EXPECT_EQ(none.alert->message, "Cannot Create Configuration");
}

// ---- Renumbering ----

Array Controls(std::initializer_list<std::pair<int, int>> addressAndFormatParameter) {
  Array out;
  for (auto [address, kind] : addressAndFormatParameter) {
    // kind: 1 one address (8_u), 2 two (16_o), 3 three (8_u RGB).
    const int format = kind == 2 ? kRemapFormat16Offset : kRemapFormat8Unsigned;
    // The parameter decides how many channels a control needs and the format how many bytes each
    // takes. RGB in 8 bits is therefore 3 addresses, a dimmer in 16 bits 2.
    const int parameter = kind == 3 ? kRemapRGB : kRemapDimmer;
    out.push_back(Value::dictionary({{"address", std::to_string(address)},
                                     {"format", std::to_string(format)},
                                     {"parameter", std::to_string(parameter)},
                                     {"universe", Value(int64_t{0})}}));
  }
  return out;
}

TEST(RemapRenumber, PacksByAddressOrListOrderWithinTheUniverse) {
  // In list order: stored address 10 with one address, 3 with three and 7 with two, so the two
  // orders of renumbering give different results.
  const Array stored = Controls({{10, 1}, {3, 3}, {7, 2}});
  RemapControlsRenumber byAddress(stored);
  EXPECT_EQ(byAddress.count(), 3);
  EXPECT_EQ(byAddress.totalAddresses(), 6);
  // The lowest and highest are reported counting from 1, as an editor shows them: the stored 3 and
  // 10 become 4 and 11.
  EXPECT_EQ(byAddress.lowestAddress(), 4);
  EXPECT_EQ(byAddress.highestAddress(), 11);
  // Order 0 goes by the old address: the control at 3 takes 0 to 2, the one at 7 takes 3 and 4,
  // and the one at 10 takes 5. The copies keep their places in the list, so the first copy shows
  // 5.
  ASSERT_TRUE(byAddress.renumber(1, 0, nullptr));
  EXPECT_EQ(RemapInt(byAddress.copies()[0]["address"]), 5);
  EXPECT_EQ(RemapInt(byAddress.copies()[1]["address"]), 0);
  EXPECT_EQ(RemapInt(byAddress.copies()[2]["address"]), 3);
  EXPECT_EQ(byAddress.lastAddress(), 6);
  RemapControlsRenumber listOrder(stored);
  // Order 1 goes by the list: one address at 0, three from 1 and two from 4.
  ASSERT_TRUE(listOrder.renumber(1, 1, nullptr));
  EXPECT_EQ(RemapInt(listOrder.copies()[0]["address"]), 0);
  EXPECT_EQ(RemapInt(listOrder.copies()[1]["address"]), 1);
  EXPECT_EQ(RemapInt(listOrder.copies()[2]["address"]), 4);
  EXPECT_EQ(listOrder.lastAddress(), 6);
  // 507 ends at 512 exactly; 508 would pass it.
  RemapControlsRenumber edge(Controls({{0, 3}, {5, 2}, {9, 1}}));
  // The three controls need 3 + 2 + 1 = 6 addresses, so a start of 507 reaches 512 and a start of
  // 508 would need 513.
  int restored = 0;
  EXPECT_TRUE(edge.renumber(507, 1, &restored));
  EXPECT_FALSE(edge.renumber(508, 1, &restored));
  // The renumbering to 507 succeeded before this, so 507 is where the first control now stands. A
  // refused start leaves the copies as they were and hands back a value that the editor can show
  // again.
  EXPECT_EQ(restored, 507) << "back to the first listed control's address";
  // Stored address 511 is the last one, and a 16-bit control needs one more after it.
  EXPECT_EQ(RemapControlsRenumber(Controls({{511, 2}})).lastAddressRed(), true);
}

TEST(RemapRenumber, CommitWritesBackOnlyWhatChanged) {
  Array stored = Controls({{10, 1}, {3, 3}});
  // The titles are looked up in this list and the controls store the index: "5" is index 0 and "9"
  // is index 1.
  const Value universes = Value::array({"5", "9"});
  std::string log;
  // Nothing changed, or a universe every control already holds.
  EXPECT_FALSE(RemapControlsRenumber(stored).commit(kRemapDontChange, universes, stored, &log));
  // Title "5" is index 0, which both controls already hold, so nothing is written and the result
  // is false.
  EXPECT_FALSE(RemapControlsRenumber(stored).commit("5", universes, stored, &log));
  RemapControlsRenumber moved(stored);
  EXPECT_TRUE(moved.commit("9", universes, stored, &log));
  EXPECT_EQ(stored[0]["universe"], Value(int64_t{1}));
  // The address keeps its value but is stored as a number after the commit, where it was text
  // before.
  EXPECT_EQ(stored[1]["address"], Value(int64_t{3}));
  EXPECT_EQ(stored[1]["format"].stringValue(), "2") << "only address and universe change";
  // A control without "universe" is written back with 0.
  Array bare = {Value::dictionary({{"address", "4"}})};
  RemapControlsRenumber r(bare);
  // The stored address 4 moves to 0, a real change, so the commit below has something to write.
  ASSERT_TRUE(r.renumber(1, 0, nullptr));
  EXPECT_TRUE(r.commit(kRemapDontChange, universes, bare, &log));
  EXPECT_EQ(bare[0]["universe"], Value(int64_t{0}));
  EXPECT_EQ(bare[0]["address"], Value(int64_t{0}));
  // A title that matches nothing leaves the universes and says so.
  Array kept = Controls({{1, 1}});
  EXPECT_FALSE(RemapControlsRenumber(kept).commit("77", universes, kept, &log));
  EXPECT_NE(log.find("no universe match by title"), std::string::npos);
  // Choosing no universe is a change like any other: it stores -1 and returns true.
  EXPECT_TRUE(RemapControlsRenumber(kept).commit(kRemapNoUniverse, universes, kept, &log));
  EXPECT_EQ(kept[0]["universe"], Value(int64_t{-1}));
}

}  // namespace
