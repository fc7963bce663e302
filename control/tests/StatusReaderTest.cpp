// The status reader: replies into server objects, preference texts,
// content-editor texts whole and in parts, and messages that lie.
#include <gtest/gtest.h>

#include <cstring>

#include "control/MultiPartMessages.h"
#include "control/StatusReader.h"
#include "control/ZeloObject.h"
#include "control/tests/CaptureLog.h"
#include "core/PropertyList.h"
#include "platform/NotificationCenter.h"

namespace {

using namespace zelo;
using Bytes = std::vector<uint8_t>;

// Answers for the service: whatever the address, the reader gets the same server object, or null
// once known is false. Change bits only add up, so a test that looks at one message must set
// changes to 0 before it.
struct Host : StatusReaderHost {
  std::shared_ptr<ZeloObject> server = std::make_shared<ZeloObject>("Zelo reader");
  bool known = true;
  uint32_t changes = 0;
  ZvMsgNotificationDataCollector collector;
  std::shared_ptr<ZeloObject> zeloObjectForAddress(uint32_t, bool) override { return known ? server : nullptr; }
  void setChanges(uint32_t bits) override { changes |= bits; }
  ZvMsgNotificationDataCollector& collectorMgr() override { return collector; }
};

// Writes the high byte first. It does not grow the buffer, so both bytes must already be there.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

Bytes Header(uint8_t opcode, uint16_t flags = 0) {
  return BuildStatusHeader(opcode, flags, 14);
}

// Appends one entry: its length, its type, then the body. The length counts the four bytes in
// front of the body; a longer body is cut to fit and a shorter one is followed by zeros.
void AddEntry(Bytes& m, uint16_t type, size_t length, const void* body = nullptr, size_t bodyLength = 0) {
  const size_t at = m.size();
  m.resize(at + length, 0);
  Put16(m, at, static_cast<uint16_t>(length));
  Put16(m, at + 2, type);
  if (body) std::memcpy(m.data() + at + 4, body, std::min(bodyLength, length - 4));
}

// The ten bytes before the data hold the image size, the original size and the number of data
// bytes. Three bytes of data thus make an entry of 4 + 10 + 3 = 17. The extra bytes are added as
// zeros and left out of the count.
void AddImage(Bytes& m, uint16_t type, const Bytes& data, size_t extra = 0) {
  Bytes body(10 + data.size() + extra, 0);
  Put16(body, 0, 160);
  Put16(body, 2, 90);
  Put16(body, 4, 1920);
  Put16(body, 6, 1080);
  Put16(body, 8, static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), body.begin() + 10);
  AddEntry(m, type, 4 + body.size(), body.data(), body.size());
}

class Reader : public ::testing::Test {
 protected:
  // Live image feedback is a setting shared by all server objects, so TearDown turns it off again
  // for the tests that follow.
  void SetUp() override { ZeloObject::setLiveImageFeedbackEnabled(true); }
  void TearDown() override { ZeloObject::setLiveImageFeedbackEnabled(false); }
  void read(const Bytes& m) { ReadStatusMessage(host, m.data(), m.size(), false, 0x0A000002); }
  Host host;
};

TEST_F(Reader, AStatusReplyFillsTheGeneralStatusAndALayerDetail) {
  ServerStatusRecord r{};
  r.layercount = 3;
  r.vMajor = 4;
  std::strcpy(r.alias, "left");
  LayerDetail d;
  d.texlib = 4;
  d.texnum = 5;
  Bytes m = Header(11);
  // An entry of 460 bytes holds a body of 456 behind its four bytes, and a layer detail of 196
  // holds 192. The reader insists on both lengths.
  AddEntry(m, 0x0001, 460, &r, sizeof r);
  AddEntry(m, 0x0003, 196, &d, sizeof d);
  AddEntry(m, 0x8802, 196, &d, sizeof d);  // layer 1 by the other form
  read(m);
  EXPECT_EQ(host.server->layerCount(), 3);
  EXPECT_EQ(host.server->layerDetail(0).texlib, 4);
  EXPECT_EQ(host.server->layerDetail(1).texnum, 5);
  // The texnum 5 of layer 0 can be read back from the layer statistics as well.
  EXPECT_EQ(host.server->layerStats(0).media_file, 5);
  EXPECT_NE(host.server->generalStatusArrived(), 0);
  EXPECT_EQ(host.changes, 0x10u) << "a waited-for general status";
}

TEST_F(Reader, WrongLengthsAndMissingImagesEndTheMessageKeepingWhatCameBefore) {
  ServerStatusRecord r{};
  r.layercount = 3;
  LayerDetail d;
  d.texlib = 9;
  struct Case {
    const char* what;
    uint16_t stopType;
    size_t stopLength;
  };
  // Each message is a good general status, then the entry that stops the reader, then a good
  // detail for layer 1. The first must be kept and the last never read.
  for (const Case& c : {Case{"general status of 456", 0x8800, 456}, Case{"layer detail of 192", 0x0003, 192},
                        Case{"no image for type 0x8000", 0x8000, 18}}) {
    // A new host for each case, so that a layer count of 3 cannot be left from the case before.
    Host h;
    h.server->setIsRunning(true);
    Bytes m = Header(11);
    AddEntry(m, 0x0001, 460, &r, sizeof r);
    AddEntry(m, c.stopType, c.stopLength);
    AddEntry(m, 0x0004, 196, &d, sizeof d);
    ReadStatusMessage(h, m.data(), m.size(), false, 1);
    EXPECT_EQ(h.server->layerCount(), 3) << c.what;
    // Type 0x0004 is layer 1. Its texlib would be 9 if the reader had gone on.
    EXPECT_EQ(h.server->layerDetail(1).texlib, 0) << c.what << ": the rest is skipped";
  }
}

TEST_F(Reader, ImageEntriesGoToTheirPictures) {
  host.server->setIsRunning(true);
  struct Case {
    uint16_t type;
    std::function<std::shared_ptr<ZeloImage>(ZeloObject&)> image;
  };
  // One picture can be named in two ways: 0x8001 and 0x0300 both mean the image of layer 0, and
  // 0x0400 the next layer. The DMX master images are 0x0100 for the first and 0x4001 for the
  // second.
  const Case cases[] = {
      {0x8001, [](ZeloObject& s) { return s.layerImageAtIndex(0); }},
      {0x0300, [](ZeloObject& s) { return s.layerImageAtIndex(0); }},
      {0x0400, [](ZeloObject& s) { return s.layerImageAtIndex(1); }},
      {0x0100, [](ZeloObject& s) { return s.DMX_MasterImageAtIndex(0); }},
      {0x4001, [](ZeloObject& s) { return s.DMX_MasterImageAtIndex(1); }},
  };
  for (const Case& c : cases) {
    // The bits add up over messages, so without this a case could pass on the change reported for
    // the one before.
    host.changes = 0;
    Bytes m = Header(11);
    AddImage(m, c.type, {1, 2, 3});
    read(m);
    std::shared_ptr<ZeloImage> image = c.image(*host.server);
    ASSERT_TRUE(image->imageData()) << std::hex << c.type;
    EXPECT_EQ(*image->imageData(), (Bytes{1, 2, 3}));
    EXPECT_EQ(image->imageSize(), (Size2D{160, 90}));
    EXPECT_EQ(image->originalSize(), (Size2D{1920, 1080}));
    EXPECT_NE(image->arrived(), 0);
    EXPECT_EQ(host.changes, 0x04u);
    // The next case may use the same picture, as the first two do; emptying it proves that the
    // data comes from the new message.
    image->setImageData({});
  }
  // An image whose data passes its entry ends the message.
  Bytes m = Header(11);
  AddImage(m, 0x8002, {7, 7});
  // The message header takes 14 bytes, the entry's length and type 4, and the four sizes 8, so the
  // data count stands at 14 + 12.
  Put16(m, 14 + 12, 50);  // claims 50 bytes in an entry of 2
  // Starts from data that is present but empty, so the check below can look at its size and find
  // nothing added.
  host.server->layerImageAtIndex(1)->setImageData({});
  controltest::CaptureLog log;
  read(m);
  EXPECT_EQ(host.server->layerImageAtIndex(1)->imageData()->size(), 0u);
  EXPECT_TRUE(log.contains("passes its entry"));
}

TEST_F(Reader, EntriesRunningPastTheMessageEndTheList) {
  ServerStatusRecord r{};
  r.layercount = 2;
  Bytes m = Header(11);
  AddEntry(m, 0x0001, 460, &r, sizeof r);
  // The entry still says 460 while 459 bytes are left. It is refused as a whole, so the layer
  // count stays 0.
  m.resize(m.size() - 1);  // the entry claims a byte that did not come
  controltest::CaptureLog log;
  read(m);
  EXPECT_EQ(host.server->layerCount(), 0);
  EXPECT_TRUE(log.contains("runs past"));
  // Tries each length from 0 to 13, all shorter than a message header. There is nothing to
  // compare; the reader just has to return.
  for (size_t n = 0; n < 14; ++n) read(Bytes(m.begin(), m.begin() + long(n)));
  Bytes tiny = Header(11);
  AddEntry(tiny, 0x0001, 3);  // below its own header
  read(tiny);
}

TEST_F(Reader, OpcodesThatAreIgnoredOrUnknown) {
  controltest::CaptureLog log;
  // These three are passed over without a word in the log, unlike 13 and 30 below.
  for (uint8_t op : {10, 12, 254}) read(Header(op));
  EXPECT_EQ(log.text(), "");
  read(Header(13));
  Bytes thirty = Header(30);
  // The header was built for 14 bytes, but the log gives the 20 that were received.
  thirty.resize(20);
  read(thirty);
  EXPECT_TRUE(log.contains("unknown ZvOStat 14 bytes, op 13\n"));
  EXPECT_TRUE(log.contains("unknown ZvOStat 20 bytes, op 30\n"));
}

// The text length stands in bytes 14 and 15, and the text follows without a NUL. A declared value
// of 0 or more replaces the real length, which lets a test claim more than it sends.
Bytes PrefDictionary(const std::string& text, int declared = -1) {
  Bytes m = Header(17);
  m.resize(16);
  Put16(m, 14, static_cast<uint16_t>(declared >= 0 ? declared : int(text.size())));
  m.insert(m.end(), text.begin(), text.end());
  return m;
}

std::string PlistText(const Value& v) {
  const auto data = writePropertyList(v, PlistFormat::Xml);
  return std::string(data->begin(), data->end());
}

TEST_F(Reader, APreferenceDictionaryReplacesTheServersPreferences) {
  // Set so that the arrival of the dictionary can be seen to clear it.
  host.server->setNeedsPrefUpdate(true);
  host.server->rereadMixesIfWanted();
  const Value prefs = Value::dictionary({{"speed", Value::dictionary({{"_type", "int"}})}, {"alias", Value::dictionary()}});
  read(PrefDictionary(PlistText(prefs)));
  EXPECT_EQ(host.server->prefsDict(), prefs);
  EXPECT_FALSE(host.server->needsPrefUpdate());
  EXPECT_EQ(host.server->changes().prefsDict, 1);
  EXPECT_EQ(host.changes, 0x08u);
  // Not a dictionary, or a length past the datagram: nothing changes.
  host.changes = 0;
  controltest::CaptureLog log;
  // This text parses, but as an array, so the earlier dictionary must stay in place.
  read(PrefDictionary(PlistText(Value::array({1, 2}))));
  const std::string text = PlistText(Value::dictionary({{"x", 1}}));
  // Half a property list that claims 60000 bytes: the length passes the end of the datagram.
  read(PrefDictionary(text.substr(0, text.size() / 2), 60000));
  EXPECT_EQ(host.server->prefsDict(), prefs);
  EXPECT_EQ(host.changes, 0u);
}

// The key and the value start at byte 16, each ended by a NUL. Bytes 14 and 15 stay zero here,
// whereas the dictionary message has its text length there.
Bytes PrefValue(const std::string& key, const std::string& value) {
  Bytes m = Header(19);
  m.resize(16);
  m.insert(m.end(), key.begin(), key.end());
  m.push_back(0);
  m.insert(m.end(), value.begin(), value.end());
  m.push_back(0);
  return m;
}

TEST_F(Reader, OnePreferenceValue) {
  // The _type of an entry decides how an arriving text is kept under _value: an int stays a text,
  // a dict is parsed as a property list.
  host.server->setPrefsDict(Value::dictionary({{"speed", Value::dictionary({{"_type", "int"}})},
                                               {"mixes", Value::dictionary({{"_type", "dict"}})}}));
  std::string error;
  // Makes "mixes" a watched preference. Although "speed" changes first, the list of notifications
  // checked below holds "mixes" alone.
  host.server->addPolledPref("mixes", &error, kPollWatched);
  std::vector<std::string> changed;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              kZeloPrefChangedNotification,
                              [&](const Notification& n) { changed.push_back(std::any_cast<std::string>(n.userInfo)); }));
  read(PrefValue("speed", "3"));
  EXPECT_EQ(host.server->prefsDict()["speed"]["_value"].stringValue(), "3");
  EXPECT_EQ(host.changes, 0x08u | 0x10u);
  EXPECT_EQ(host.server->changes().server, 1);
  host.changes = 0;
  read(PrefValue("speed", "3"));  // the same value, already at this generation
  EXPECT_EQ(host.changes, 0u);
  read(PrefValue("mixes", PlistText(Value::dictionary({{"001", 1}}))));
  EXPECT_EQ(changed, std::vector<std::string>{"mixes"});
  EXPECT_TRUE(host.server->prefsDict()["mixes"]["_value"].isDictionary()) << "read as a property list";
  // A value without its NUL ends at the datagram's end.
  Bytes cut = PrefValue("speed", "45");
  // Removes the final NUL. The value must still be 45 and not lose its last character.
  cut.pop_back();
  read(cut);
  EXPECT_EQ(host.server->prefsDict()["speed"]["_value"].stringValue(), "45");
  // A key without an entry stores nothing but counts as changed.
  host.changes = 0;
  read(PrefValue("unknown", "1"));
  EXPECT_FALSE(host.server->prefsDict().find("unknown"));
  EXPECT_EQ(host.changes, 0x08u | 0x10u);
}

TEST_F(Reader, ContentEditorTextsWholeOrCollected) {
  std::vector<std::string> texts;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              kZeloContentEditorNotification, [&](const Notification& n) {
                                // The cast must name the exact type that was posted; with another
                                // type in the notification it would throw.
                                const Value& info = std::any_cast<const Value&>(n.userInfo);
                                EXPECT_EQ(info["opcode"].intValue(), 23);
                                texts.push_back(info["message"].stringValue());
                              }));
  Bytes whole = Header(23, 0x0001);  // bytes 00 01: a text at once
  // Bytes 14 and 15 are left zero, so the text arrives whole without a length being given there.
  whole.resize(16);
  const std::string text = "cue list";
  whole.insert(whole.end(), text.begin(), text.end());
  read(whole);  // no NUL: the text ends with the datagram
  EXPECT_EQ(texts, std::vector<std::string>{"cue list"});

  // Bytes 01 00: parts for the collector, the text once all arrived.
  const std::string big(70000, 'q');
  uint8_t header[kMultiPartHeaderBytes] = {};
  std::memcpy(header + 2, "ZvOStat", 8);
  header[11] = 23;
  const auto parts =
      ZvDataSender::datagrams(header, reinterpret_cast<const uint8_t*>(big.c_str()), big.size() + 1);
  ASSERT_EQ(parts.size(), 2u);
  read(parts[0]);
  // The first part alone posts nothing; the count is still that of the whole text before.
  EXPECT_EQ(texts.size(), 1u);
  read(parts[1]);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], big);
  // The same text was accepted above, so the missing server object is the only reason for silence
  // now.
  host.known = false;
  read(whole);
  EXPECT_EQ(texts.size(), 2u) << "no server object: nothing";
}

// The function returns true when the entry already holds the value and false when it had to store
// it: "2" gives false, then true, and "3" gives false again.
TEST(PrefValueForKey, StoresAndComparesValues) {
  Value entry = Value::dictionary({{"_type", "int"}});
  EXPECT_FALSE(SetPrefValueForKeyInItem("2", "speed", entry));
  EXPECT_TRUE(SetPrefValueForKeyInItem("2", "speed", entry));
  EXPECT_FALSE(SetPrefValueForKeyInItem("3", "speed", entry));
  Value list = Value::dictionary({{"_type", "s_array"}});
  const std::string text = PlistText(Value::array({"a", "b"}));
  SetPrefValueForKeyInItem(text, "names", list);
  EXPECT_EQ(list["_value"], Value::array({"a", "b"}));
  // The text is the same property list as before. It is compared after parsing, since the stored
  // value is an array by now.
  EXPECT_TRUE(SetPrefValueForKeyInItem(text, "names", list));
  SetPrefValueForKeyInItem("not a plist", "names", list);
  EXPECT_EQ(list["_value"].stringValue(), "not a plist") << "kept as text when it does not parse";
}

}  // namespace
