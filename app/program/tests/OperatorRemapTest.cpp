// The image-remap editor in the operator's run: the controller window's
// "Image Remap" tab, its outline and vertex table, the editor's menu (in the
// application's menus while the tab shows) and its import/export dialog with
// the file panels, into which the operator types a path. The editor is live
// on the program's own server, so what it imports reaches the server's
// remap data. The show's scene 7 puts the red still on layer 1 with remap
// configuration 1 ("Object Option 3"): the editor's first configuration is
// what the show output shows.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <cmath>
#include <fstream>

#include "app/program/tests/OperatorFixture.h"
#include "app/program/tests/TextFitWalk.h"
#include "imageremap/RemapCsv.h"
#include "imageremap/MultiscreenDataSource.h"
#include "imageremap/RemapData.h"
#include "render/objects/RenderMixes.h"
#include "ui/imageremap/ImageRemapDialogs.h"
#include "ui/imageremap/MultiScreenEditor.h"
#include "ui/player/OpenGLView.h"

namespace {

using namespace operatorrun;

// The layer control ident of a layer's image-remap configuration number.
constexpr int kObjectOption3 = 38;
const QString kRemapCue = "7";

// The show of these runs: the demo with scene 7 (the red still, remapped
// through configuration 1).
void MakeRemapShow(const fs::path& show) {
  const std::string source = mainroad::EnvOr("ZELO_SOURCE_DIR", ".");
  ASSERT_EQ(mainroad::RunCommand({"python3", source + "/tools/make_demo_show.py", show.parent_path().string(),
                                  "--red-scene", "7", "--layer1-value", "7", std::to_string(kObjectOption3), "1"}),
            0);
}

zelo::MultiScreenEditor* Editor() { return zelo::MultiScreenEditor::existing(); }
zelo::MultiScreenCore* Core() { return Editor() ? &Editor()->core() : nullptr; }

const zelo::Value& Configuration(int c) {
  static const zelo::Value none;
  zelo::MultiScreenCore* core = Core();
  if (!core) return none;
  const zelo::Array* list = core->multidict()["configurations"].asArray();
  return list && c >= 0 && size_t(c) < list->size() ? (*list)[size_t(c)] : none;
}

// The editor's live session has nothing left to send or to fetch.
bool Settled() {
  zelo::MultiScreenCore* core = Core();
  return core && core->dictLoaded() && core->queuedEdits() == 0 && !core->editInFlight() && !core->needsUpdate();
}

std::string EditorState() {
  zelo::MultiScreenEditor* e = Editor();
  zelo::MultiScreenCore* core = Core();
  if (!e || !core) return "no editor";
  std::ostringstream out;
  out << "visible " << e->isEditorVisible() << ", loaded " << core->dictLoaded() << ", key " << core->currKey()
      << ", queued edits " << core->queuedEdits() << ", in flight " << core->editInFlight() << ", reload "
      << core->needsUpdate() << ", rows " << e->outline()->topLevelItemCount() << ", tab "
      << (Tabs() ? Tabs()->tabText(Tabs()->currentIndex()).toStdString() : "?");
  return out.str();
}

// The controller window with the "Image Remap" tab chosen and the editor
// holding the server's data (its first configuration in the outline).
bool OpenRemapEditor(Operator& op) {
  if (!ShowControllerWindow(op)) {
    ADD_FAILURE() << "the controller window did not come from the Window menu";
    return false;
  }
  // Beside the show output's window, which stays in view.
  op.onMain([] { Operator::child("toWindow")->move(1960, 790); });
  if (!op.onMain([] { return Operator::clickTab(Tabs(), "Image Remap"); })) {
    ADD_FAILURE() << "no Image Remap tab";
    return false;
  }
  const bool loaded = op.until([] {
    zelo::MultiScreenEditor* e = Editor();
    return e && e->isEditorVisible() && Settled() && e->outline()->topLevelItemCount() >= 1;
  }, 90s);
  if (!loaded) ADD_FAILURE() << "the editor did not load the server's data: " << op.onMain(EditorState);
  return loaded;
}

// The outline's row of an item: configuration c, or its screen s.
QTreeWidgetItem* OutlineRow(int c, int s = -1) {
  zelo::MultiScreenEditor* e = Editor();
  if (!e || c < 0 || c >= e->outline()->topLevelItemCount()) return nullptr;
  QTreeWidgetItem* row = e->outline()->topLevelItem(c);
  if (s < 0) return row;
  return s < row->childCount() ? row->child(s) : nullptr;
}

// Clicks the item's row in the outline (expanding its configuration first
// for a screen, as the operator opens the row's triangle).
// A reload from the server may rebuild the outline under the click: the
// row is found and clicked again.
bool SelectRow(Operator& op, int c, int s = -1) {
  const zelo::RemapItem wanted = s < 0 ? zelo::RemapItem{1, c} : zelo::RemapItem{2, c, s};
  for (int attempt = 0; attempt < 4; ++attempt) {
    const bool clicked = op.onMain([&] {
      QTreeWidgetItem* row = OutlineRow(c, s);
      if (!row) return false;
      if (s >= 0) row->parent()->setExpanded(true);
      QTreeWidget* outline = Editor()->outline();
      outline->scrollToItem(row);
      Operator::click(outline->viewport(), outline->visualItemRect(row).center());
      return true;
    });
    if (clicked && op.until([&] { return Core()->selection() == wanted; }, 10s)) return true;
    op.until(Settled, 30s);
  }
  ADD_FAILURE() << "the outline's row " << c << "." << s << " could not be selected: " << op.onMain(EditorState);
  return false;
}

// The outline's texts under configuration c.
std::vector<std::string> ScreenRows(int c) {
  std::vector<std::string> rows;
  if (QTreeWidgetItem* row = OutlineRow(c))
    for (int s = 0; s < row->childCount(); ++s) rows.push_back(row->child(s)->text(0).toStdString());
  return rows;
}

zelo::ImageRemapImportExport* ShownDialog() {
  return dynamic_cast<zelo::ImageRemapImportExport*>(QApplication::activeModalWidget());
}

// "Import/Export..." of the editor's menu, the dialog's button of that
// name, then the path typed into the file panel it opens, ended with
// Return. True when the panel took the path.
bool ImportExportThrough(Operator& op, const char* button, const fs::path& file) {
  if (!op.chooseMenu(Operator::menuBar, "Image Remap", "Import/Export...")) {
    ADD_FAILURE() << "no Import/Export... item in the Image Remap menu";
    return false;
  }
  if (!op.until([] { return ShownDialog() != nullptr; }, 20s)) {
    ADD_FAILURE() << "the import/export dialog did not open";
    return false;
  }
  // The button's work (a file panel) runs from the event loop.
  const bool pressed = op.onMain([button] {
    auto* b = ShownDialog()->findChild<QPushButton*>(button);
    if (!b || !b->isEnabled()) return false;
    QPointer<QPushButton> target(b);
    QMetaObject::invokeMethod(
        qApp, [target] { if (target) QTest::mouseClick(target, Qt::LeftButton); }, Qt::QueuedConnection);
    return true;
  });
  if (!pressed) {
    ADD_FAILURE() << "the dialog's " << button << " is not there to press";
    op.onMain([] { if (ShownDialog()) Operator::click(ShownDialog()->findChild<QPushButton*>("toCancelButton")); });
    return false;
  }
  const bool typed = TypeIntoFilePanel(op, file);
  if (!typed) ADD_FAILURE() << "no file panel came for " << button;
  // The panel and the dialog close.
  return typed && op.until([] { return QApplication::activeModalWidget() == nullptr; }, 20s);
}

// ---- The screens of the runs ----

// Where the show output (mix 2) lies in the space the remap's screens are
// placed in (the rendered world, from its top-left corner).
struct OutputPlace {
  int x = 0, y = 0, width = 0, height = 0;
};
OutputPlace ShowOutputPlace() {
  const zelo::MixRect world = zelo::RenderWorldRect();
  const auto mix = zelo::RenderMixAtIndex(2);
  if (!mix) return {};
  const zelo::MixRect r = mix->rect();
  return {int(std::lround(r.x - world.x)), int(std::lround(r.y - world.y)), int(std::lround(r.width)),
          int(std::lround(r.height))};
}

// Three screens, placed from the show output's top-left corner (o): a
// rectangle, a rectangle running off the world's left edge (negative x and
// centres) and a triangle strip whose left vertices lie left of it. Each
// shows part of the red still's inside (its texture is the still's 320 x
// 180 pixels); the output's middle stays out of all of them.
std::string ScreensCsv(const OutputPlace& o) {
  const auto n = [](int v) { return std::to_string(v); };
  std::string csv = zelo::StandardScreensImportHeader() + "\n";
  csv += "wall," + n(o.x + 200) + "," + n(o.y + 150) + ",400,300,40,40,240,100,160,90,nil,nil,nil\n";
  csv += "edge," + n(o.x - 200) + "," + n(o.y + 600) + ",500,200,20,20,280,140,-5,-7,-30,-40,nil\n";
  csv += "strip,0,0,0,0,0,0,0,0,nil,nil,-10,-20,0";
  const int left = o.x - 60, right = o.x + 340, top = o.y + 850, bottom = o.y + 1000;
  for (const auto& [x, y, u, v] : std::vector<std::array<int, 4>>{
           {left, top, 40, 40}, {right, top, 280, 40}, {left, bottom, 40, 140}, {right, bottom, 280, 140}})
    csv += "," + n(x) + "," + n(y) + "," + n(u) + "," + n(v);
  return csv + "\n";
}

// Points of the show output (from its top-left corner) the screens cover,
// and points just beside them and the middle, which they leave black.
struct Spot {
  const char* what;
  int x, y;
  bool red;
};
const std::vector<Spot> kSpots = {
    {"inside the wall", 400, 300, true},       {"left of the wall", 188, 300, false},
    {"right of the wall", 612, 300, false},    {"inside the edge", 150, 700, true},
    {"the edge at x 0", 4, 700, true},         {"right of the edge", 312, 700, false},
    {"inside the strip", 170, 925, true},      {"the strip at x 0", 4, 925, true},
    {"right of the strip", 352, 925, false},   {"the output's middle", 960, 540, false},
};

Rgb OutputPixel(const zelo::SharedTextureFrame& f, const OutputPlace& o, int x, int y) {
  return OutputReader::at(f, double(x) / std::max(1, o.width), double(y) / std::max(1, o.height));
}

// What the spots show against what the screens would put there: empty when
// every spot is as expected (all black when `imported` is false).
std::string SpotsDiffer(const zelo::SharedTextureFrame& f, const OutputPlace& o, bool imported) {
  std::ostringstream out;
  for (const Spot& s : kSpots) {
    const Rgb c = OutputPixel(f, o, s.x, s.y);
    const bool red = imported && s.red;
    if (red ? !c.near(kRed, 24) : c.brightest() > 24) out << s.what << " (" << s.x << ", " << s.y << ") " << c << "; ";
  }
  return out.str();
}

// Reads show-output frames until the spots are as expected; what differed
// in the last frame read otherwise.
std::string WaitForSpots(OutputReader& output, const OutputPlace& o, bool imported, const fs::path& png,
                         std::chrono::seconds limit = 45s) {
  std::string differ = "no frame from the show output";
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    auto f = output.frame();
    if (!f) continue;
    differ = SpotsDiffer(*f, o, imported);
    if (differ.empty() || Clock::now() + 100ms >= end) {
      OutputReader::savePng(*f, png);
      if (differ.empty()) break;
    }
  }
  return differ;
}

// The numbers of a screen as the files carry them: rectangles, centres
// (absent: empty), tmode (absent: -1) and each vertex's x, y, z, u, v.
struct ScreenNumbers {
  std::vector<double> active, tex, tcentre, pcentre;
  int tmode = -1;
  std::vector<std::array<float, 5>> vertices;
  bool operator==(const ScreenNumbers&) const = default;
};
ScreenNumbers NumbersOf(const zelo::Value& screen) {
  ScreenNumbers n;
  n.active = zelo::RemapNumbersIn(screen["activeRect"].stringValue(), 4);
  n.tex = zelo::RemapNumbersIn(screen["texRect"].stringValue(), 4);
  if (screen.find("tcentre")) n.tcentre = zelo::RemapNumbersIn(screen["tcentre"].stringValue(), 2);
  if (screen.find("pcentre")) n.pcentre = zelo::RemapNumbersIn(screen["pcentre"].stringValue(), 2);
  if (screen.find("tmode")) n.tmode = zelo::RemapInt(screen["tmode"]);
  if (const zelo::Array* list = screen["vertices"].asArray())
    for (const zelo::Value& v : *list) {
      zelo::RemapEditVertex e;
      zelo::ParseRemapVertex(v.stringValue(), e);
      n.vertices.push_back({e.x, e.y, e.z, e.u, e.v});
    }
  return n;
}
std::ostream& operator<<(std::ostream& os, const ScreenNumbers& n) {
  const auto list = [&os](const std::vector<double>& v) {
    os << "[";
    for (double d : v) os << d << " ";
    os << "]";
  };
  os << "active ";
  list(n.active);
  os << " tex ";
  list(n.tex);
  os << " tcentre ";
  list(n.tcentre);
  os << " pcentre ";
  list(n.pcentre);
  os << " tmode " << n.tmode << " vertices";
  for (const auto& v : n.vertices) os << " {" << v[0] << "," << v[1] << "," << v[2] << "," << v[3] << "," << v[4] << "}";
  return os;
}
std::vector<ScreenNumbers> ScreensOf(int c) {
  std::vector<ScreenNumbers> out;
  if (const zelo::Array* list = Configuration(c)["screens"].asArray())
    for (const zelo::Value& s : *list) out.push_back(NumbersOf(s));
  return out;
}

// The data rows of a CSV text, split into fields.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line))
    if (!line.empty()) rows.push_back(zelo::SplitRemapCsvLine(line));
  return rows;
}

// Sets the first configuration's texture size to the still's, in the
// configuration's fields, as the operator types them.
void SetStillTextureSize(Operator& op) {
  ASSERT_TRUE(SelectRow(op, 0)) << "the first configuration's row could not be selected";
  op.onMain([] {
    Operator::type(Editor()->control("toConfigWidth"), "320");
    Operator::type(Editor()->control("toConfigHeight"), "180");
  });
  EXPECT_TRUE(op.until([] {
    const auto size = zelo::RemapSizeOf(Configuration(0)["texSize"]);
    return size.width == 320 && size.height == 180 && Settled();
  })) << "texSize " << op.onMain([] { return Configuration(0)["texSize"].stringValue(); });
}

// Imports the screens CSV into the first configuration (replacing its
// screens); the log's size before.
void ImportScreens(Operator& op, const fs::path& csv) {
  const size_t from = op.logSize();
  ASSERT_TRUE(SelectRow(op, 0));
  ASSERT_TRUE(ImportExportThrough(op, "toImportScreensReplaceButton", csv));
  ASSERT_TRUE(op.waitForLog("Image Remap import/export successful", 30s, from))
      << op.log().substr(std::min(from, op.log().size()));
  EXPECT_TRUE(op.until(Settled)) << "the imported screens were not sent to the server";
}

// The operator takes scene 1 (the red still filling the show output), then
// scene 7 (the same still through the remap, which has no screens yet: the
// output goes black) with the player window's take button, sets the remap
// configuration's texture size to the still's and imports three screens
// from a CSV file in the editor's import/export dialog: the outline lists
// them and the show output shows the still where they lie, a screen left of
// the output's edge included; a truncated file and a file of garbage each
// give the reader's message and change neither the editor's data nor the
// output.
TEST_F(OperatorRun, ImageRemapScreensImportedFromCsvPlaceTheOutput) {
  MakeRemapShow(show());
  const fs::path csv = home() / "Projection.csv";
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });
    const OutputPlace o = op.onMain(ShowOutputPlace);
    ASSERT_GT(o.width, 0) << "no show output";
    ASSERT_LT(o.x - 200, 0) << "the edge screen's x would not be negative";
    std::ofstream(csv) << ScreensCsv(o);

    // The red still on the show output, as scene 1 puts it (filling the
    // output), then as scene 7 does: through the remap, whose configuration
    // has no screens yet, so nothing of it shows.
    OutputReader output;
    const auto take = [&op](const QString& cue) {
      ASSERT_TRUE(ClickScene(op, cue));
      op.settle(500ms);
      op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
    };
    take("1");
    const auto red = output.centreUntil([](const Rgb& c) { return c.near(kRed); });
    ASSERT_TRUE(red && red->near(kRed)) << "scene 1 does not show: " << ::testing::PrintToString(red);
    take(kRemapCue);
    const std::string before = WaitForSpots(output, o, false, op.artifacts() / "remap-output-before.png");
    EXPECT_EQ(before, "") << "before the import";

    ASSERT_TRUE(OpenRemapEditor(op));
    SetStillTextureSize(op);
    ImportScreens(op, csv);
    // The editor lists the screens under the configuration.
    const std::vector<std::string> rows = op.onMain([] { return ScreenRows(0); });
    ASSERT_EQ(rows.size(), 3u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "[0] wall {{" + std::to_string(o.x + 200) + ", " + std::to_string(o.y + 150) + "}, {400, 300}}");
    EXPECT_EQ(rows[1], "[1] edge {{" + std::to_string(o.x - 200) + ", " + std::to_string(o.y + 600) + "}, {500, 200}}");
    EXPECT_TRUE(rows[2].starts_with("[2] strip {" + std::to_string(o.x - 60) + "," + std::to_string(o.y + 850)))
        << rows[2];
    ASSERT_TRUE(SelectRow(op, 0, 1));
    EXPECT_EQ(op.onMain([] { return static_cast<QLineEdit*>(Editor()->control("toActLeft"))->text(); }).toStdString(),
              std::to_string(o.x - 200) + ".0");
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "remap-editor-imported"); });

    // The still where the screens are, black around them.
    const std::string after = WaitForSpots(output, o, true, op.artifacts() / "remap-output-imported.png");
    EXPECT_EQ(after, "") << "after the import";

    // Bad files into the same configuration: a row cut short (the file
    // truncated), and bytes that are no CSV. The screens stay.
    const zelo::Value held = op.onMain([] { return Configuration(0); });
    const std::string text = ScreensCsv(o);
    const fs::path truncated = home() / "Truncated.csv", garbage = home() / "Garbage.csv";
    std::ofstream(truncated) << text.substr(0, text.find("edge,") + 12);
    static const char kNoCsv[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\xff,;;\n\x02\x03";
    std::ofstream(garbage, std::ios::binary) << std::string(kNoCsv, sizeof kNoCsv - 1);
    struct Bad {
      fs::path file;
      std::string status;
    };
    for (const Bad& bad : {Bad{truncated, "Required values missing for screen at row 2!"},
                           Bad{garbage, "Header contains unrecognized image remap key"}}) {
      const size_t from = op.logSize();
      ASSERT_TRUE(SelectRow(op, 0));
      ASSERT_TRUE(ImportExportThrough(op, "toImportScreensReplaceButton", bad.file));
      EXPECT_TRUE(op.waitForLog("Image Remap import/export status: " + bad.status, 30s, from))
          << bad.file << ": " << op.log().substr(std::min(from, op.log().size()));
      op.settle(1s);
      EXPECT_TRUE(op.onMain([&] { return Configuration(0) == held && Settled(); })) << bad.file << " changed the data";
      EXPECT_EQ(op.log().find("Image Remap import/export successful", from), std::string::npos) << bad.file;
    }
    EXPECT_EQ(op.onMain([] { return ScreenRows(0).size(); }), 3u);
    EXPECT_EQ(WaitForSpots(output, o, true, op.artifacts() / "remap-output-after-bad-files.png", 10s), "")
        << "after the bad files";
  });
  EXPECT_TRUE(ran);
}

// The operator imports the screens, changes the strip's first vertex in
// the vertex table (z 5, u 40.6), exports the configuration's screens to a
// CSV file and imports that file as a new configuration: the file holds the
// rows as they were written, negative values included, and the new
// configuration's screens are the first's with whole-number vertices at z 0.
TEST_F(OperatorRun, ImageRemapScreensExportedAndImportedAgainAreTheSame) {
  const fs::path csv = home() / "Projection.csv", exported = home() / "Exported.csv";
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    const OutputPlace o = op.onMain(ShowOutputPlace);
    ASSERT_GT(o.width, 0) << "no show output";
    ASSERT_LT(o.x - 200, 0);
    std::ofstream(csv) << ScreensCsv(o);
    ASSERT_TRUE(OpenRemapEditor(op));
    ImportScreens(op, csv);
    ASSERT_EQ(op.onMain([] { return ScreenRows(0).size(); }), 3u);

    // The strip's first vertex: z and u typed into the vertex table.
    ASSERT_TRUE(SelectRow(op, 0, 2));
    for (const auto& [column, value] : {std::pair{2, "5"}, std::pair{3, "40.6"}}) {
      const bool edited = op.onMain([column, value] {
        auto* table = static_cast<QTableWidget*>(Editor()->control("toVertexList"));
        if (!table || !table->isVisible() || !table->item(0, column)) return false;
        const QPoint at = table->visualItemRect(table->item(0, column)).center();
        Operator::activate(table);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : table->findChildren<QLineEdit*>())
          if (e->isVisible()) editor = e;
        if (!editor) return false;
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, value);
        QTest::keyClick(editor, Qt::Key_Return);
        return true;
      });
      ASSERT_TRUE(edited) << "the vertex table's cell " << column << " could not be edited";
    }
    ASSERT_TRUE(op.until([] {
      const std::vector<ScreenNumbers> s = ScreensOf(0);
      return s.size() == 3 && !s[2].vertices.empty() && s[2].vertices[0][2] == 5.0f &&
             std::abs(s[2].vertices[0][3] - 40.6f) < 1e-3f && Settled();
    })) << ::testing::PrintToString(op.onMain([] { return ScreensOf(0); }));
    const std::vector<ScreenNumbers> first = op.onMain([] { return ScreensOf(0); });

    // Export: the file holds the rows as written (the vertex's z is not in
    // the file and its u is whole).
    size_t from = op.logSize();
    ASSERT_TRUE(SelectRow(op, 0));
    ASSERT_TRUE(ImportExportThrough(op, "toExportScreensCsvButton", exported));
    ASSERT_TRUE(op.waitForLog("Image Remap import/export successful", 30s, from))
        << op.log().substr(std::min(from, op.log().size()));
    const std::string written = testkit::readFile(exported);
    EXPECT_EQ(CsvRows(written), CsvRows(ScreensCsv(o))) << written;
    EXPECT_EQ(written.substr(0, written.find('\n')), zelo::StandardScreensImportHeader());

    // The export imported as a new configuration, after the first.
    from = op.logSize();
    ASSERT_TRUE(SelectRow(op, 0));
    ASSERT_TRUE(ImportExportThrough(op, "toImportScreensAddConfigButton", exported));
    ASSERT_TRUE(op.waitForLog("Image Remap import/export successful", 30s, from))
        << op.log().substr(std::min(from, op.log().size()));
    ASSERT_TRUE(op.until([] { return Configuration(1)["screens"].size() == 3 && Settled(); }));
    EXPECT_EQ(op.onMain([] { return Configuration(1)["name"].stringValue(); }), "Exported");
    const std::vector<ScreenNumbers> again = op.onMain([] { return ScreensOf(1); });
    // The first configuration's screens, with the vertices as the file
    // carries them: whole numbers, z 0.
    std::vector<ScreenNumbers> expected = first;
    for (ScreenNumbers& s : expected)
      for (auto& v : s.vertices) {
        v[2] = 0;
        for (float& n : v) n = std::trunc(n);
      }
    EXPECT_EQ(again, expected);
    EXPECT_EQ(again[1].active[0], o.x - 200);
    EXPECT_EQ(again[1].tcentre, (std::vector<double>{-5, -7}));
    EXPECT_EQ(again[2].vertices[0][0], float(o.x - 60));
    EXPECT_EQ(op.onMain([] { return ScreenRows(1).size(); }), 3u);
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "remap-editor-reimported"); });
  });
  EXPECT_TRUE(ran);
}

// The operator at one display opens the Image Remap tab of the Zelo window
// at its start size: every text fits, opening it logs no frame-buffer
// error; with the configuration selected "+ Screen" twice shows the two
// new screens under the opened configuration, "Configuration (2 screens)"
// over its fields, and the server holds them; the preview shows the whole
// configuration, fitted into it.
TEST_F(OneDisplayRun, ImageRemapAddsScreensAndFitsThePreview) {
  if (!onX()) GTEST_SKIP() << "the window is read from the screen: no X server";
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    ASSERT_TRUE(ShowControllerWindow(op, false));
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Image Remap"); }));
    ASSERT_TRUE(op.until([] {
      zelo::MultiScreenEditor* e = Editor();
      return e && e->isEditorVisible() && Settled() && e->outline()->topLevelItemCount() >= 1;
    }, 90s)) << op.onMain(EditorState);
    EXPECT_EQ(op.onMain([] { return textfit::Lines(textfit::Walk(Operator::child("toWindow"))); }), "");

    ASSERT_TRUE(SelectRow(op, 0));
    const size_t before = op.onMain([] { return Configuration(0)["screens"].size(); });
    for (int press = 0; press < 2; ++press) {
      op.onMain([] { Operator::click(Editor()->control("toAddScreenObject")); });
      ASSERT_TRUE(op.until([&] { return Configuration(0)["screens"].size() == before + press + 1 && Settled(); }))
          << op.onMain(EditorState);
    }
    const QString title = QString("Configuration (%1 screens)").arg(before + 2);
    EXPECT_TRUE(op.until([&] {
      auto* box = Editor()->control("toConfigEditor");
      return box && box->isVisible() && box->property("title").toString() == title;
    })) << op.onMain([] { return Editor()->control("toConfigEditor")->property("title").toString().toStdString(); });
    // The rows of the new screens show in the outline.
    EXPECT_TRUE(op.onMain([&] {
      QTreeWidget* outline = Editor()->outline();
      QTreeWidgetItem* row = OutlineRow(0);
      if (!row || !row->isExpanded() || row->childCount() != int(before + 2)) return false;
      for (int s = 0; s < row->childCount(); ++s)
        if (!outline->viewport()->rect().intersects(outline->visualItemRect(row->child(s)))) return false;
      return true;
    })) << ::testing::PrintToString(op.onMain([] { return ScreenRows(0); }));
    // The server has them.
    EXPECT_TRUE(op.until([&] {
      zelo::ZeloMultiscreenDataSource* server = zelo::ZeloMultiscreenDataSource::shared();
      const auto dict = server ? server->dict() : nullptr;
      return dict && (*dict)["configurations"][0]["screens"].size() == before + 2;
    }));
    // The whole canvas inside the preview, filling it one way.
    const std::string fit = op.onMain([] {
      zelo::openGLview* p = Editor()->preview();
      const zelo::RemapPreviewState& s = p->state();
      const double w = s.canvas.width * s.zoomFactor, h = s.canvas.height * s.zoomFactor;
      std::ostringstream out;
      if (w > p->width() || h > p->height() || (w < p->width() - 10 && h < p->height() - 10))
        out << "canvas " << w << "x" << h << " in a preview of " << p->width() << "x" << p->height();
      return out.str();
    });
    EXPECT_EQ(fit, "");
    EXPECT_EQ(op.onMain([] { return textfit::Lines(textfit::Walk(Operator::child("toWindow"))); }), "");
    op.onMain([&op] { SaveScreenOf(op, Operator::child("toWindow"), "remap-editor"); });
  }, [](Operator& op) {
    EXPECT_EQ(op.log().find("FBO setup error"), std::string::npos) << "a frame-buffer error was logged";
  });
  EXPECT_TRUE(ran);
}

}  // namespace
