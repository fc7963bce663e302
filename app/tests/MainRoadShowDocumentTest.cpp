// The show document in the running program: the demo show opened from the
// command line, then a later run that reopens its edited working copy and
// saves it on OSC "/zp/menu/save" (the File menu's Save) through the
// document; a save that cannot write is reported and the show stays edited.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/tests/MainRoadFixture.h"
#include "core/UserDefaults.h"

namespace {

using namespace mainroad;

fs::path DefaultsFile(const fs::path& home) { return home / "config/ZeloPlayer/ZeloPlayer.plist"; }

class MainRoadShowDocument : public MainRoad {
 protected:
  // A first run opens the demo show from the command line; its working
  // copy then gets a marker and the user defaults say it was left edited,
  // as after a quit that kept unsaved changes.
  void leaveAnEditedShow(const std::string& restoredNotice = "") {
    ASSERT_NO_FATAL_FAILURE(runTheShowAndEditItsWorkingCopy("edited in the working copy"));
    zelo::UserDefaults d(DefaultsFile(home()));
    EXPECT_EQ(d.stringValue("LastSaveBookmark"), show().string()) << "the command-line show is the document's file";
    d.set("isDocumentEdited", zelo::Value(true));
    if (!restoredNotice.empty()) d.set("RestoredSettingsFromArchive", zelo::Value(restoredNotice));
    ASSERT_TRUE(d.synchronize());
  }

  std::string savedMarker() const {
    const zelo::Value file = zelo::readPropertyListFile(show()).value_or(zelo::Value());
    return file["Data"]["DocumentTestMarker"].stringValue();
  }

  // Sends "/zp/menu/save" until done() holds, at most a minute.
  bool saveUntil(Program& p, const std::function<bool()>& done) {
    EXPECT_TRUE(p.waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p.log();
    Udp tx;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      tx.send(kOscPort, OscMessage("/zp/menu/save"));
      const auto next = Clock::now() + std::chrono::seconds(2);
      while (Clock::now() < next) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return done();
  }
};

TEST_F(MainRoadShowDocument, OscSaveWritesTheEditedShowToItsFile) {
  leaveAnEditedShow("Settings restored from archive");
  ASSERT_EQ(savedMarker(), "");
  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
  // The restored-settings notice opens as a callout when the splash closes.
  EXPECT_TRUE(p->waitForLog("closing splashScreen", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(p->waitForLog("Settings restored from archive", std::chrono::seconds(30))) << p->log();
  EXPECT_TRUE(saveUntil(*p, [&] { return savedMarker() == "edited in the working copy"; })) << p->log();
  {
    zelo::UserDefaults d(DefaultsFile(home()));
    EXPECT_FALSE(d.boolValue("isDocumentEdited", true)) << "the save marks the show clean";
  }
  quitCleanly(*p);
  const std::string log = p->log();
  EXPECT_EQ(log.find("File panel (no display): 'Save Show As...'"), std::string::npos)
      << "a show with a file saves to it\n" << log;
  zelo::UserDefaults d(DefaultsFile(home()));
  EXPECT_FALSE(d.boolValue("isDocumentEdited", true));
  EXPECT_FALSE(d.contains("RestoredSettingsFromArchive"));
}

TEST_F(MainRoadShowDocument, AFailedSaveIsReportedAndTheShowStaysEdited) {
  leaveAnEditedShow();
  auto p = start();
  ASSERT_TRUE(p->waitForLog("Finished Loading Show.")) << p->log();
  // The show file cannot be replaced: a read-only folder for an ordinary
  // user; as root (who writes anyway) a folder takes the file's name.
  const bool root = geteuid() == 0;
  if (root) {
    fs::rename(show(), show().string() + ".away");
    fs::create_directories(show() / "in the way");
  } else {
    fs::permissions(show().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_TRUE(saveUntil(*p, [&] { return p->log().find("Error Saving Show") != std::string::npos; })) << p->log();
  EXPECT_EQ(p->terminate(), 0) << p->log();
  fs::permissions(show().parent_path(), fs::perms::owner_all);
  const std::string log = p->log();
  EXPECT_NE(log.find("ERROR: Error Saving show file to disk:"), std::string::npos) << log;
  if (!root) {
    EXPECT_EQ(savedMarker(), "") << "the show file is as it was";
  }
  zelo::UserDefaults d(DefaultsFile(home()));
  EXPECT_TRUE(d.boolValue("isDocumentEdited")) << "the unsaved changes are still marked\n" << log;
  // They are in the working copy for the next launch.
  const zelo::Value working = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  EXPECT_EQ(working["Data"]["DocumentTestMarker"].stringValue(), "edited in the working copy");
}

}  // namespace
