/*
 * Checks that a DScene stays in step with the show dictionary behind it, and that its fields
 * survive an archive, a sort and a thumbnail. A scene starts without a dictionary. Once
 * becomeShowData() has made one, or the constructor was given one, the setters write into it, so
 * the tests set values on the scene and read them back from the dictionary, or the other way
 * round. Scenes built on the same dictionary share what is stored there, which the thumbnail test
 * uses to load a picture through its encoded bytes.
 */
#include "show/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/KeyedArchive.h"
#include "show/CueRecord.h"

namespace {

using zelo::Value;

// The fallback text makes a value that cannot be read as text stand out in a failure, where an
// empty string could pass for a stored one.
std::string Text(const Value& dict, const char* key) {
  return dict[key].stringValue("<missing>");
}

TEST(SceneTest, SettersMirrorIntoShowData) {
  DScene scene;
  // Must come before the setters, since a scene without show data has no dictionary to mirror
  // into. It also explains why loopEnable is expected as "0" below although no setter touches it.
  auto data = scene.becomeShowData();
  scene.setPlaySpeed(1.5f);
  scene.setFileFPS_float(29.97f);
  // Cue numbers are held in hundredths, so 1250 is cue 12.5; the text form drops the trailing
  // zero.
  scene.setCueNum(1250);
  scene.setLinkEnable(true);
  scene.setFadeInTime(-5);
  scene.setLoopCount(3);
  scene.setName(std::string("Opening"));
  const struct {
    const char* key;
    const char* text;
  } expected[] = {{"playSpeed", "1.5"}, {"fileFPS_float", "29.97"}, {"cueNum", "12.5"}, {"linkEnable", "1"},
                  {"loopEnable", "0"},  {"fadeInTime", "-5"},       {"loopCount", "3"}, {"name", "Opening"}};
  for (const auto& e : expected) EXPECT_EQ(Text(*data, e.key), e.text) << e.key;
  // 0.1f widened to a double is about 0.10000000149, so the text has to be made at float precision
  // to come out as "0.1".
  scene.setPlaySpeed(0.1f);
  EXPECT_EQ(Text(*data, "playSpeed"), "0.1") << "the shortest text that reads back";

  scene.setName(std::nullopt);
  EXPECT_FALSE(data->contains("name")) << "no name removes the key";
}

TEST(SceneTest, BecomingShowDataWritesEveryFieldWithAValue) {
  DScene scene;
  // The text fields have no value in a new scene and would get no key, so these three are filled
  // in to appear in the list below.
  scene.setText(DScene::kAnchorTime, std::string("10"));
  scene.setText(DScene::kAnchorRelativeTime, std::string("2"));
  scene.setText(DScene::kClip, std::string("001/002"));
  EXPECT_EQ(scene.showData(), nullptr);
  const auto data = scene.becomeShowData();
  for (const char* key :
       {"uniqueID",           "sortIndex",  "cueNum",      "linkUniqueID",     "loopCount",
        "linkEnable",         "loopEnable", "freeze",      "useAudioDuration", "linkTime",
        "loopTime",           "fadeInTime", "fadeOutTime", "playSpeed",        "fileFPS_float",
        "clipLengthFrames",   "inFrameDmx", "outFrameDmx", "filenum",          "anchorTime",
        "anchorRelativeTime", "clip"})
    EXPECT_TRUE(data->contains(key)) << key;
  EXPECT_FALSE(data->contains("name")) << "no value, no key";
  EXPECT_FALSE(data->contains("image"));
  EXPECT_EQ(Text(*data, "sortIndex"), "-1") << "no row, as 32 bits";
  EXPECT_EQ(scene.becomeShowData(), data) << "made once";
}

TEST(SceneTest, UniqueIdsTravelAsTheirLow32Bits) {
  DScene scene;
  scene.becomeShowData();
  // 0x100000007 is 2^32 + 7. Only the low 32 bits count, so key, show data and encoded keys must
  // all give 7.
  scene.setUniqueID(0x100000007ull);
  EXPECT_EQ(scene.key(), "7");
  EXPECT_EQ(Text(*scene.showData(), "uniqueID"), "7");
  EXPECT_EQ(scene.encodeKeys().at("uniqueID"), Value(7));
  EXPECT_EQ(DScene::keyFromUniqueID(0x100000007ull), "7");
  // Id 0 stands for no scene: it has no key, and in the other direction the key "0" yields no
  // dummy scene.
  EXPECT_EQ(DScene::keyFromUniqueID(0), std::nullopt);

  EXPECT_EQ(DScene::dummySceneWithKey(std::string("0")), nullptr);
  EXPECT_EQ(DScene::dummySceneWithKey(std::nullopt), nullptr);
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so the id must be read and
  // printed as unsigned.
  const auto dummy = DScene::dummySceneWithKey(std::string("4000000000"));
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(dummy->uniqueID(), 4000000000u);
  EXPECT_EQ(dummy->key(), "4000000000");
}

TEST(SceneTest, ReadsShowDataOfEitherNumberForm) {
  // Numeric fields accept numbers, booleans and texts alike. Input that cannot be read gives 0
  // rather than an error, so one bad field does not stop the others from loading.
  auto data = std::make_shared<Value>(Value::dictionary({
      {"uniqueID", "3000000000"},
      {"sortIndex", 4},
      {"cueNum", "2-1.05"},
      {"linkEnable", "1"},
      {"freeze", true},
      {"fadeOutTime", "12abc"},
      {"filenum", "none"},
      {"clipLengthFrames", Value::dictionary()},
      {"fileFPS_float", "25"},
      {"name", "Intro"},
      {"comment", 5},
  }));
  DScene scene(data);
  EXPECT_EQ(scene.uniqueID(), 3000000000u);
  EXPECT_EQ(scene.sortIndex(), 4);
  // The part before the dash sits above bit 20 and the rest is in hundredths: "2-1.05" gives 2 *
  // 1048576 + 105 = 2097257.
  EXPECT_EQ(scene.cueNum(), (2u << 20) | 105);
  EXPECT_TRUE(scene.linkEnable());
  EXPECT_TRUE(scene.freeze());
  // Reading stops at the first character that is not a digit, so "12abc" still gives 12.
  EXPECT_EQ(scene.fadeOutTime(), 12);
  EXPECT_EQ(scene.filenum(), 0) << "a text that is no number";
  EXPECT_EQ(scene.clipLengthFrames(), 0) << "a value of the wrong kind";
  EXPECT_EQ(scene.playSpeed(), 0) << "no play speed";
  EXPECT_EQ(scene.fileFPS_float(), 25);
  EXPECT_EQ(scene.name(), "Intro");
  // Text fields are stricter than numeric ones: the number 5 is not turned into "5" but counts as
  // no value.
  EXPECT_EQ(scene.comment(), std::nullopt);

  scene.setFilenum(8);
  EXPECT_EQ(Text(*data, "filenum"), "8") << "the show's own dictionary is written";
  EXPECT_EQ(Text(*data, "name"), "Intro") << "and nothing else changed";
}

TEST(SceneTest, OrderingIsStrictForSorting) {
  DScene a, b, c;
  a.setSortIndex(2);
  a.setUniqueID(9);
  b.setSortIndex(2);
  b.setUniqueID(3);
  c.setSortIndex(1);
  // Both rows have sort index 2, and compare() answers 1 whichever way round they are asked. That
  // is no strict weak ordering, so it must not be handed to std::sort; SceneSortsBefore breaks the
  // tie by unique id, 3 before 9.
  EXPECT_EQ(a.compare(b), 1);
  EXPECT_EQ(b.compare(a), 1) << "the callers' compare never answers 0";
  EXPECT_EQ(c.compare(a), -1);
  std::vector<const DScene*> rows = {&a, &b, &c};
  std::sort(rows.begin(), rows.end(),
            [](const DScene* x, const DScene* y) { return SceneSortsBefore(*x, *y); });
  EXPECT_EQ(rows, (std::vector<const DScene*>{&c, &b, &a}));
  EXPECT_FALSE(SceneSortsBefore(a, a));
}

// Red grows from left to right and green from top to bottom, so a pixel's colour tells its place
// in the picture. Rows are packed without padding, four bytes to a pixel.
zelo::RgbaImage Gradient(int w, int h) {
  zelo::RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = 128;
      p[3] = 255;
    }
  return image;
}

TEST(SceneTest, ThumbnailIsASmallJpegThatDecodesBack) {
  DScene scene;
  auto data = scene.becomeShowData();
  const auto picture = Gradient(200, 100);
  scene.setImageWithPicture(&picture);
  ASSERT_TRUE(scene.hasImage());
  ASSERT_TRUE(data->find("image") && data->find("image")->asData());
  EXPECT_EQ(*data->find("image")->asData(), *scene.imageData());

  // The second scene has only the dictionary to go by, so its picture must come from decoding the
  // stored bytes.
  DScene loaded(data);
  const auto& image = loaded.cgImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->height, DScene::kThumbnailMaxHeight);
  // 200 x 100 keeps its 2:1 shape when the height is limited: 80 wide means 40 high, which is why
  // the centre is read at row 20, column 40.
  EXPECT_EQ(image->width, 80);
  const uint8_t* centre = &image->pixels[(20 * 80 + 40) * 4];
  // The middle of the source is 100 * 255 / 200 = 127 in red and 50 * 255 / 100 = 127 in green.
  // The margin of 12 allows for scaling and JPEG loss.
  EXPECT_NEAR(centre[0], 127, 12);
  EXPECT_NEAR(centre[1], 127, 12);

  const auto small = Gradient(30, 10);
  scene.setImageWithPicture(&small);
  EXPECT_EQ(scene.cgImage()->height, 10) << "small pictures are not enlarged";
  scene.setImageWithPicture(nullptr);
  EXPECT_FALSE(scene.hasImage());
  EXPECT_FALSE(data->contains("image"));

  DScene unsaved;
  unsaved.setCgImage(Gradient(8, 8));
  EXPECT_FALSE(unsaved.hasImage()) << "without show data the image is not encoded";
  EXPECT_TRUE(unsaved.cgImage());
}

TEST(SceneTest, ThumbnailThatDoesNotDecodeLosesNothingElse) {
  auto data = std::make_shared<Value>(Value::dictionary(
      {{"name", "Broken"}, {"image", Value(zelo::Data{0xFF, 0xD8, 0x00, 0x01})}, {"filenum", "4"}}));
  DScene scene(data);
  EXPECT_FALSE(scene.cgImage());
  EXPECT_FALSE(scene.cgImage()) << "asked again, still nothing and no crash";
  EXPECT_EQ(scene.name(), "Broken");
  EXPECT_EQ(scene.filenum(), 4);
  EXPECT_TRUE(data->contains("image")) << "the stored bytes stay in the show";
}

TEST(SceneTest, ArchiveRoundTrip) {
  RegisterShowArchiveClasses();
  auto scene = std::make_shared<DScene>();
  scene->becomeShowData();
  scene->setUniqueID(77);
  scene->setSortIndex(3);
  scene->setCueNum(500);
  scene->setPlaySpeed(0.5f);
  scene->setLoopEnable(true);
  scene->setName(std::string("Finale"));
  const auto thumb = Gradient(60, 40);
  scene->setImageWithPicture(&thumb);

  const auto archived =
      zelo::ArchivedDataFromObject(Value(std::shared_ptr<const zelo::ArchivableObject>(scene)));
  ASSERT_TRUE(archived);
  const auto root = zelo::UnarchivedObjectFromData(*archived);
  ASSERT_TRUE(root);
  // A borrowed pointer to the object that root holds, so root has to stay alive for the checks
  // below.
  const auto* back = dynamic_cast<const DScene*>(root->objectValue().get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->uniqueID(), 77u);
  EXPECT_EQ(back->sortIndex(), 3);
  EXPECT_EQ(back->cueNum(), 500u);
  EXPECT_EQ(back->playSpeed(), 0.5f);
  EXPECT_TRUE(back->loopEnable());
  EXPECT_EQ(back->name(), "Finale");
  EXPECT_EQ(back->imageData(), scene->imageData());
  // The tie to the show dictionary is not archived; a restored scene has its values but mirrors
  // nowhere until it is given show data.
  EXPECT_EQ(back->showData(), nullptr);
}

TEST(SceneTest, ManualChangeSceneAndCueKey) {
  DScene manual;
  manual.setUniqueID(DScene::kManualChangeSceneID);
  EXPECT_TRUE(manual.isManualUndo());
  EXPECT_EQ(manual.description(), "DScene Manual Change");
  EXPECT_EQ(manual.tcVal(), kTCValInvalid);

  DScene scene;
  scene.setUniqueID(12);
  scene.setName(std::string("Walk-in"));
  // A scene cue takes its key from the scene's unique id, while a preset cue uses the key it is
  // given as it stands.
  const auto type = ZvCueType::scene(scene);
  EXPECT_EQ(type->key(), "12");
  EXPECT_NE(type->description().find("sceneKey 12 'Walk-in'"), std::string::npos);
  EXPECT_EQ(ZvCueType::preset("4")->key(), "4");
}

}  // namespace
