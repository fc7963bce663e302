// One operator's run of the real program, window by window: every step is
// QtTest input queued on the program's own event loop (clicks, typing,
// drags, menus chosen from the player window's menu bar); what it changed
// is read back from the windows (QWidget::grab()), from the show output's
// shared texture "Output", from the DMX the server sends on 127.0.0.1 and
// from the files the program keeps. Each test is one run (or two, for the
// restart) of its own, so that each fits CTest's limit.
#include <gtest/gtest.h>

#include <QTabWidget>
#include <QToolTip>

#include "app/program/tests/OperatorFixture.h"
#include "core/PropertyList.h"
#include "ui/player/PatchItems.h"
#include "ui/player/PatchState.h"
#include "ui/player/ZvPatchUI.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextField.h"

namespace {

using namespace operatorrun;
using mainroad::kSacnPort;
using mainroad::SacnPacket;
using mainroad::Udp;

// The controller window (the one with the Patch, Outputs, Mixes, Image
// Remap and Preferences tabs), brought forward from the player window's
// Window menu and made large enough to show a tab's rows.
bool ShowControllerWindow(Operator& op) {
  const QString title = op.onMain([] {
    QWidget* w = Operator::child("toWindow");
    return w ? w->windowTitle() : QString();
  });
  if (title.isEmpty() || !op.chooseMenu(Operator::menuBar, "Window", title)) return false;
  return op.until([] {
    QWidget* w = Operator::child("toWindow");
    if (!w || !w->isVisible()) return false;
    w->resize(1400, 1100);
    return true;
  });
}

QTabWidget* Tabs() { return Operator::child<QTabWidget>("toTabSelects"); }

// The patch outline's group names, in order.
std::vector<std::string> PatchGroups() {
  std::vector<std::string> names;
  if (zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance())
    for (const zelo::PatchItemRef& item : ui->dataSource()) names.push_back(item->name);
  return names;
}

// The live-value cache of a group's detail row.
const zelo::PatchParamCache* PatchCache(size_t group) {
  zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance();
  if (!ui || group >= ui->dataSource().size() || !ui->dataSource()[group]->subItem) return nullptr;
  return ui->dataSource()[group]->subItem->cache.get();
}

zelo::HudPopUpButton* PatchPopUp(const char* name) {
  zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance();
  return ui ? qobject_cast<zelo::HudPopUpButton*>(ui->view(name)) : nullptr;
}

QString PatchTabLabel() {
  QTabWidget* tabs = Tabs();
  if (!tabs) return {};
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i).startsWith("Patch")) return tabs->tabText(i);
  return {};
}

// The Patch tab, as the operator sets up the control input: the layer count
// regroups the outline, the detail rows follow the live sACN input, the
// universe field clamps to Art-Net and to what the patch can fit, and a
// profile that no longer fits warns on the tab until the universe is set.
TEST_F(OperatorRun, PatchTabSetsUpTheControlInput) {
  allowErrorLines({"DMX Universe out of range."});
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    ASSERT_TRUE(ShowControllerWindow(op)) << "the controller window did not come from the Window menu";
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Patch"); }));
    op.settle(1s);

    // One layer, then three: the layers' group is named by its range.
    const auto layerMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toLayerCount")); };
    ASSERT_TRUE(op.choose(layerMenu, 0));
    EXPECT_TRUE(op.until([] {
      return PatchGroups() == std::vector<std::string>{"Global Master", "Outputs 1", "Layer 1"};
    })) << ::testing::PrintToString(op.onMain(PatchGroups));
    ASSERT_TRUE(op.choose(layerMenu, 2));
    EXPECT_TRUE(op.until([] {
      return PatchGroups() == std::vector<std::string>{"Global Master", "Outputs 1", "Layers 1-3"};
    })) << ::testing::PrintToString(op.onMain(PatchGroups));

    // No input yet: the global master's cells read "N/A". sACN universe 1
    // from 127.0.0.1 (the machine's default protocol and universe): the
    // global master's level cell shows what was sent.
    EXPECT_TRUE(op.until([] {
      const zelo::PatchParamCache* c = PatchCache(0);
      return c && c->noInput;
    }));
    Udp tx;
    Bytes master(mainroad::kDmxChannels, 0);
    master[0] = 200;
    uint8_t seq = 0;
    const bool shown = op.until([&] {
      tx.send(kSacnPort, SacnPacket(1, seq++, master));
      const zelo::PatchParamCache* c = PatchCache(0);
      return c && !c->noInput && c->paramCount > 0 && c->params[0][0].value == 200;
    });
    EXPECT_TRUE(shown) << "the global master's detail row did not show the input";
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "patch-live-input"); });

    // Art-Net, and 40000 typed: the protocol's last universe, lowered by
    // the patch's largest universe offset (the layers one universe up).
    const auto protocolMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toControlProtocol")); };
    ASSERT_TRUE(op.choose(protocolMenu, 0));
    const size_t logAt = op.logSize();
    // The warning shows at once; the next check of the universe, which now
    // fits, takes it away.
    op.onMain([] {
      zelo::VEditableTextField* field = zelo::ZvPatchUI::existingInstance()->universeField();
      Operator::type(field, "40000");
      EXPECT_EQ(field->text(), "32766");
      EXPECT_EQ(field->palette().color(QPalette::Text), zelo::ToQColor(zelo::Color::redColor()));
      EXPECT_TRUE(field->toolTip().startsWith("DMX Universe out of range.")) << field->toolTip().toStdString();
      bool overlaid = false;
      for (zelo::OverlayView* o : Operator::child("toWindow")->findChildren<zelo::OverlayView*>())
        overlaid = overlaid || (o->isVisible() && o->messageText().starts_with("DMX Universe out of range."));
      EXPECT_TRUE(overlaid) << "no overlay with the range check's message";
    });
    EXPECT_TRUE(op.waitForLog("DMX Universe out of range.", 10s, logAt));
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "patch-universe-clamped"); });

    // The last universe again with a profile without a patch (it fits),
    // then back to the default profile: the tab warns until the universe
    // is set again.
    const auto profileMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toDMXProfile")); };
    const int noPatch = op.onMain([] { return PatchPopUp("toDMXProfile")->findData(22); });
    const int standard = op.onMain([] { return PatchPopUp("toDMXProfile")->currentIndex(); });
    ASSERT_GE(noPatch, 0);
    ASSERT_TRUE(op.choose(profileMenu, noPatch));
    op.settle(1s);
    op.onMain([] { Operator::type(zelo::ZvPatchUI::existingInstance()->universeField(), "32767"); });
    EXPECT_TRUE(op.until([] { return PatchTabLabel() == "Patch"; }));
    ASSERT_TRUE(op.choose(profileMenu, standard));
    EXPECT_TRUE(op.until([] { return PatchTabLabel() == QString::fromUtf8("Patch\u26A0\uFE0F"); }))
        << op.onMain(PatchTabLabel).toStdString();
    op.settle(1s);
    EXPECT_EQ(op.onMain(PatchTabLabel), QString::fromUtf8("Patch\u26A0\uFE0F"));
    op.onMain([] { Operator::type(zelo::ZvPatchUI::existingInstance()->universeField(), "100"); });
    EXPECT_TRUE(op.until([] { return PatchTabLabel() == "Patch"; })) << op.onMain(PatchTabLabel).toStdString();
  });
  EXPECT_TRUE(ran);
}

}  // namespace
