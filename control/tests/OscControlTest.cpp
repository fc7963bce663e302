// OSC show control: the packet reader, the "/zp" commands, feedback
// messages, the settings and the menu triggers.
#include <cstring>

#include "control/OscFeedback.h"
#include "control/tests/OscTestSupport.h"
#include "core/OscPattern.h"

using namespace zelo;
using osctest::floatArg;
using osctest::intArg;
using osctest::message;

namespace {

// These tests send OSC packets and look at what comes out at the far end: the commands and scenes
// received by the fixture's hooks, the status text, the feedback bytes or the menu items
// triggered. The reader cuts a packet into messages and passes them on in order, and the manager
// then acts on the path and value. Menu items are not run during the parse but wait for the main
// thread, so those tests drain it before they check. The manager and the settings are shared by
// the whole process, so a test that changes hooks or services affects that state.
class OscDispatch : public osctest::OscFixture {};

TEST_F(OscDispatch, CommandStatusTexts) {
  struct Case {
    const char* path;
    const char* status;
  } cases[] = {
      {"/zp/Take", "all OSC paths must be lowercase!\n/zp/Take\n/zp/take"},
      {"/zp/foo", "'/zp/?' unrecognized command 'foo', expecting '/zp/take' or '/zp/menu'"},
      {"/zh/x", "'/zp' expected, got 'zh', path '/zh/x'"},
      {"/zp/menu", "no menu command?"},
  };
  for (const auto& c : cases) {
    // parse succeeds although no command is carried out: the packet itself is well formed, and the
    // complaint goes to the status text. The path is recorded as received, with its capitals.
    EXPECT_TRUE(parse(message(c.path, {intArg(1)}))) << c.path;
    EXPECT_EQ(status(), c.status) << c.path;
    EXPECT_EQ(OscPlaythreadMgr::currentPath(nullptr), c.path);
  }
  EXPECT_TRUE(commands.empty());
}

TEST_F(OscDispatch, TakeOnceForAMomentaryButton) {
  parse(message("/zp/take", {intArg(1)}));
  // A momentary button sends 1 when pressed and 0 when released. The release does nothing by
  // itself but makes the next 1 count as a new press.
  parse(message("/zp/take", {intArg(0)}));
  EXPECT_EQ(commands, std::vector<std::string>{"take"});
  parse(message("/zp/take", {intArg(1)}));  // a new press
  parse(message("/zp/kill", {intArg(1)}));
  EXPECT_EQ(commands, (std::vector<std::string>{"take", "take", "kill"}));
}

TEST_F(OscDispatch, GoRecallsAndTakesUnlessNotFound) {
  // No value is needed here because the number is in the path. The scene is recalled first and the
  // take follows.
  parse(message("/zp/go/2.1"));
  EXPECT_EQ(scenes, std::vector<std::string>{"2.1"});
  EXPECT_EQ(commands, std::vector<std::string>{"take"});
  // The take depends on the text the recall answers with: "not found" in it stops the take, so the
  // count stays at 1. The answer itself becomes the status.
  sceneAnswer = "clip 7 not found";
  parse(message("/zp/go/7", {intArg(1)}));
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(status(), "clip 7 not found");
  // The number may come as the value.
  sceneAnswer = "recalled";
  parse(message("/zp/clip", {floatArg(3.5f)}));
  // The float is written with two decimals, so 3.5 asks for "3.50". "clip" recalls without a take,
  // which is why the command count does not move.
  EXPECT_EQ(scenes.back(), "3.50");
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(OscDispatch, BareZpResendsFeedback) {
  // "/zp" and its NUL alone: four bytes, the help text's first example.
  const std::vector<uint8_t> bare = {'/', 'z', 'p', 0};
  EXPECT_TRUE(parse(bare));
  EXPECT_TRUE(OscPlaythreadMgr::instance().refreshFeedback());
  // Cleared so that the second check cannot pass on the first request.
  OscPlaythreadMgr::instance().clearRefreshFeedback();
  EXPECT_TRUE(parse(message("/zp", {floatArg(1)})));
  EXPECT_TRUE(OscPlaythreadMgr::instance().refreshFeedback());
}

TEST_F(OscDispatch, PingIsShownWithItsSenderAndAddsTheClient) {
  // The device exists before the ping comes, so there is an output whose client list can take the
  // sender's address.
  auto dev = OscPlaythreadMgr::instance().deviceForInfo(settings(true, 0, 8000));
  parse(message("/ping"), "127.0.0.1");
  EXPECT_NE(status().find("got ping from 127.0.0.1"), std::string::npos);
  EXPECT_EQ(dev->clients(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(OscDispatch, DisabledGateIgnoresCommands) {
  // A copy of the present hooks is changed and set again, which keeps the fixture's other hooks in
  // place.
  OscHooks hooks = OscPlaythreadMgr::instance().hooks();
  hooks.allowTriggerOnPlayThread = [](bool* enabled) {
    *enabled = false;
    return false;
  };
  OscPlaythreadMgr::instance().setHooks(hooks);
  parse(message("/zp/take", {intArg(1)}));
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(status(), "temporarily ignoring");
}

TEST_F(OscDispatch, NestedMacrosStopAtTheFifthLevel) {
  int calls = 0;
  int deepest = 0;
  OscHooks hooks = OscPlaythreadMgr::instance().hooks();
  hooks.synchronizedCmd = [&](const std::string&) {
    ++calls;
    deepest = std::max(deepest, OscPlaythreadMgr::macroDepth());
    // Each run of the hook starts another macro from inside the first, so nothing but the depth
    // limit ends the chain. The call that would go deeper does not reach the hook.
    OscPlaythreadMgr::instance().keyboardMacro("/zp/next", std::nullopt);  // a macro that runs a macro
  };
  OscPlaythreadMgr::instance().setHooks(hooks);
  OscPlaythreadMgr::instance().keyboardMacro("/zp/next", std::nullopt);
  EXPECT_EQ(calls, kOscMaxMacroDepth);
  EXPECT_EQ(deepest, kOscMaxMacroDepth);
  // Each level takes its count back on return, otherwise later macros would be refused.
  EXPECT_EQ(OscPlaythreadMgr::macroDepth(), 0);
}

// ---- the packet reader

struct Collected {
  std::vector<OscMessage> messages;
  OscParseOutcome outcome;
};
Collected read(const std::vector<uint8_t>& p) {
  Collected c;
  // The callback runs once for each message while the packet is read, so messages found before an
  // error are in the list even when the outcome is not complete.
  c.outcome =
      ParseOscPacket(p, std::string("127.0.0.1"), [&](const OscMessage& m) { c.messages.push_back(m); });
  return c;
}
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OscPacketReader, BundlesAndBackToBackMessagesInOrder) {
  // An int argument does not set hasFloatVal and a float does, so code after the reader can tell
  // the two apart.
  auto c = read(osctest::bundle({message("/zp/a", {intArg(7)}), message("/zp/b", {floatArg(0.5f)})}));
  ASSERT_TRUE(c.outcome.complete);
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[0].path, "/zp/a");
  EXPECT_EQ((*c.messages[0].values)[0].intValue(), 7);
  EXPECT_FALSE(c.messages[0].hasFloatVal);
  EXPECT_EQ(c.messages[1].path, "/zp/b");
  EXPECT_TRUE(c.messages[1].hasFloatVal);
  EXPECT_EQ(*c.messages[1].client, "127.0.0.1");

  // Two messages without a bundle around them. The reader finds the second from the padded length
  // of the first, so a wrong length would break its path.
  c = read(join(message("/zp/a"), message("/zp/b", {intArg(1)})));
  ASSERT_TRUE(c.outcome.complete);
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[1].path, "/zp/b");
}

TEST(OscPacketReader, ErrorsEndThePacketKeepingEarlierMessages) {
  // A string argument without its NUL at the end of the datagram.
  std::vector<uint8_t> unterminated = {'/', 'z', 'p', '/', 's', 0, 0, 0, ',', 's', 0, 0, 'a', 'b', 'c', 'd'};
  // The first message is complete and has been passed on by the time the second fails. The error
  // ends the packet but does not take it back.
  auto c = read(join(message("/zp/first"), unterminated));
  EXPECT_FALSE(c.outcome.complete);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].path, "/zp/first");
  EXPECT_EQ(c.outcome.status, "invalid OSC string length");

  // The type tag decides how many bytes an argument has. For an unknown tag the reader cannot find
  // the next argument, so it gives up on the rest.
  std::vector<uint8_t> unknownTag = {'/', 'z', 'p', 0, ',', 'x', 0, 0, 0, 0, 0, 1};
  c = read(unknownTag);
  EXPECT_FALSE(c.outcome.complete);
  EXPECT_TRUE(c.messages.empty());
  EXPECT_EQ(c.outcome.status, "Unspecified tag: x found in OSC packet");

  // The accelerometer message is well formed and refused for its path. The others are cut: the int
  // has 3 of its 4 bytes, the double 4 of 8, and the bundle header 12 of 16. No message may come
  // out of any of them.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } rejected[] = {
      {"accelerometer", message("/accxyz", {floatArg(1)})},
      {"too short", {'/', 'z', 0}},
      {"truncated int", {'/', 'z', 'p', 0, ',', 'i', 0, 0, 0, 1}},
      {"truncated double", {'/', 'z', 'p', 0, ',', 'd', 0, 0, 0, 0, 0, 0}},
      {"pattern without NUL", {'/', 'z', 'p', '/'}},
      {"tags without NUL", {'/', 'z', 'p', 0, ',', 'i', 'i', 'i'}},
      {"bundle header cut", {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0}},
  };
  for (const auto& r : rejected) {
    c = read(r.bytes);
    EXPECT_FALSE(c.outcome.complete) << r.name;
    EXPECT_TRUE(c.messages.empty()) << r.name;
  }
  // An empty packet is complete with no messages, not an error.
  EXPECT_TRUE(read({}).outcome.complete);
}

TEST(OscPacketReader, ElevenTagsKeepTheFirstTenValuesInPlace) {
  std::vector<OscArgument> args;
  // The eleventh value is dropped, but its 4 bytes must still be stepped over. If they were not,
  // the following message would start in the wrong place.
  for (int i = 0; i < 11; ++i) args.push_back(intArg(100 + i));
  auto c = read(join(message("/zp/many", args), message("/zp/after", {intArg(5)})));
  ASSERT_TRUE(c.outcome.complete);
  ASSERT_EQ(c.messages.size(), 2u);
  ASSERT_EQ(c.messages[0].values->size(), kOscMaxKeptValues);
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*c.messages[0].values)[i].intValue(), 100 + i);
  EXPECT_EQ(c.messages[1].path, "/zp/after");
}

TEST(OscPacketReader, SkippedAndEmptyTagsAndStrings) {
  // T and N have no bytes in the data, h has 8 that are skipped, and s is the one that gives a
  // value. "hello" is read correctly only if the 8 bytes of h were stepped over.
  std::vector<uint8_t> p = {'/', 'z', 'p', 0, ',', 'T', 'h', 's', 'N', 0, 0, 0};
  for (int i = 0; i < 8; ++i) p.push_back(0);  // the 'h'
  // The length 8 is given because the text contains NULs, at which a plain C string would end.
  for (char ch : std::string("hello\0\0\0", 8)) p.push_back(uint8_t(ch));
  auto c = read(p);
  ASSERT_TRUE(c.outcome.complete);
  ASSERT_EQ(c.messages.size(), 1u);
  ASSERT_EQ(c.messages[0].values->size(), 1u);
  EXPECT_EQ((*c.messages[0].values)[0].stringValue(), "hello");
  // Without a type-tag string there are no values at all.
  c = read(message("/zp/x").size() ? std::vector<uint8_t>{'/', 'z', 'p', 0} : std::vector<uint8_t>{});
  // The values are absent here, which differs from a present but empty list.
  EXPECT_FALSE(c.messages[0].values.has_value());
}

// ---- feedback messages

TEST(OscFeedbackMessages, AddressesAndPrefixes) {
  // The second number picks the target: -1 the layer, 0 the master, a positive number that output
  // master, and -2 no address at all. The layer counts from 0, so 0 becomes layer1. The parameter
  // name is lowercased and loses its spaces, but keeps a plus sign.
  EXPECT_EQ(*OscFeedbackAddress({2, -1, 0}, false, "X Position"), "/zh/server2/layer1/xposition");
  EXPECT_EQ(*OscFeedbackAddress({1, 0, 0}, false, "Intensity"), "/zh/server1/master/intensity");
  EXPECT_EQ(*OscFeedbackAddress({1, 3, 0}, false, "Red+"), "/zh/server1/outputmaster3/red+");
  // With the selected flag the numbers play no part in the address.
  EXPECT_EQ(*OscFeedbackAddress({1, 3, 0}, true, "Hue"), "/zh/selected/hue");
  EXPECT_FALSE(OscFeedbackAddress({1, -2, 0}, false, "Hue"));

  OscFeedbackCache cache(20);
  ASSERT_TRUE(InitOscControlIdent(5, "/zh/server2/layer1/xposition", true, cache));
  OscFeedbackEntry* e = cache.entry(5);
  auto m = BuildParamFeedback(*e, 0.25f, 64.0f);
  // "/zh/server2/layer1/xposition" is 28 characters: 32 bytes, ",f" 4, value 4.
  ASSERT_EQ(m.value.size(), 40u);
  // The prefix is the padded address and the ",f" tag, 36 bytes. The value is the last 4.
  EXPECT_EQ(e->valuePrefixLength + 4u, m.value.size());
  EXPECT_EQ(std::memcmp(m.value.data() + 32, ",f\0\0", 4), 0);
  EXPECT_EQ(m.value[36], 0x3E);  // 0.25f big-endian: 3E 80 00 00
  EXPECT_EQ(m.value[37], 0x80);
  // The address with "/label" has 34 characters and is padded to 36, then the ",s" tag makes 40.
  const std::string label(e->labelPrefix.begin(), e->labelPrefix.begin() + e->labelPrefixLength);
  EXPECT_EQ(label, std::string("/zh/server2/layer1/xposition/label\0\0,s\0\0", 40));
  // The address with "/dmx" has exactly 32 characters. The closing NUL is required, so the padding
  // goes up to the next multiple of 4 and adds four NULs, not none.
  const std::string dmx(m.dmx.begin(), m.dmx.begin() + 36);
  EXPECT_EQ(dmx, std::string("/zh/server2/layer1/xposition/dmx\0\0\0\0", 36));
  const uint8_t builtLength = e->dmxPrefixLength;
  // The prefix was built by the first call. Marking a byte of it shows that the next message
  // reuses the stored bytes.
  e->dmxPrefix[0] = '#';  // a rebuild would write '/' back
  auto again = BuildParamFeedback(*e, 0.5f, 1.0f);
  EXPECT_EQ(e->dmxPrefixLength, builtLength);
  EXPECT_EQ(again.dmx[0], '#');

  // The cache has 20 entries, so 22 and -1 are refused before anything is written.
  EXPECT_FALSE(InitOscControlIdent(22, "/zh/x", false, cache));  // outside the cache
  EXPECT_FALSE(InitOscControlIdent(-1, "/zh/x", false, cache));
  // An address of 301 characters is refused and entry 6 stays empty. Building feedback from such
  // an entry gives no bytes, not a message without an address.
  EXPECT_FALSE(InitOscControlIdent(6, "/" + std::string(300, 'a'), false, cache));
  EXPECT_TRUE(BuildParamFeedback(*cache.entry(6), 1, 1).value.empty());
  // A message without a value still carries an empty type-tag string, a comma padded to four
  // bytes.
  EXPECT_EQ(OscMessageForPath("/zp", std::nullopt), (std::vector<uint8_t>{'/', 'z', 'p', 0, ',', 0, 0, 0}));
}

// ---- the pattern matcher that menu titles go through

TEST(OscPatternMatcher, RulesAndMalformedPatterns) {
  // Letters match without regard to case and the pattern must cover the whole name. An open
  // bracket or brace, or a closing one on its own, makes the pattern match nothing. Plus and
  // parentheses have no special meaning, so "a+b" matches itself and not "aab".
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"fullscreen", "fullscreen", true},
      {"FullScreen", "fullscreen", true},
      {"full*", "fullscreen", true},
      {"*", "", true},
      {"f?llscreen", "fullscreen", true},
      {"layer[1-3]", "layer2", true},
      {"layer[!1-3]", "layer2", false},
      {"layer[13]", "layer2", false},
      {"{take,kill}", "kill", true},
      {"{take,kill}x", "killx", true},
      {"{take,kill}", "next", false},
      {"full", "fullscreen", false},
      {"a+b", "a+b", true},
      {"a+b", "aab", false},
      {"[abc", "a", false},
      {"{a,b", "a", false},
      {"a]", "a]", false},
      {"(x)", "(x)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OscPatternMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  // Backtracking-heavy patterns stay quick: the work is bounded by the lengths.
  EXPECT_FALSE(OscPatternMatches(std::string(60, '*') + "b", std::string(900, 'a')));
  // The two texts are equal and would match by any rule. They are refused for their length alone.
  EXPECT_FALSE(OscPatternMatches(std::string(2000, 'a'), std::string(2000, 'a')));
}

// ---- settings

class OscSettingsTest : public osctest::OscFixture {};

TEST_F(OscSettingsTest, ShowWithoutSettingsGetsDefaultsAndIsMarkedChanged) {
  // An empty Value stands for a show that has no OSC settings stored.
  Value stored;
  int changedMarks = 0;
  OscPrefs::setShowDataHooks({[&](const std::string&) { return stored; },
                              [&](const std::string& key, const Value& v) {
                                EXPECT_EQ(key, "kOscPrefsKey");
                                stored = v;
                              },
                              [&] { ++changedMarks; }});
  // Asking whether OSC is enabled is enough to read the show data. With nothing found, the
  // defaults are stored and the show is marked changed once.
  EXPECT_FALSE(OscPrefs::isOscEnabled());
  EXPECT_EQ(changedMarks, 1);
  EXPECT_EQ(stored, OscSettings{}.toDictionary());
  EXPECT_EQ(stored["kOscInputPortKey"].intValue(), 9000);
  EXPECT_EQ(stored["kOscOutputPortKey"].intValue(), 8000);
  EXPECT_TRUE(stored["kOscFeedbackLoopKey"].boolValue());
  EXPECT_EQ(stored.size(), 5u);
  // Reading again changes nothing.
  OscPrefs::readShowData();
  EXPECT_EQ(changedMarks, 1);
}

TEST_F(OscSettingsTest, EqualPortsStoreNoFeedbackAndPortsAreRangeChecked) {
  bool changed = false;
  // Equal input and output ports cannot both stay: the output becomes 0, which means no feedback,
  // and changed tells the caller that the settings differ from what was stored.
  OscSettings s = OscSettings::fromDictionary(settings(true, 9000, 9000), &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(s.outputPort, 0);
  // An output port of 0 in the data is already the stored form, so nothing is reported as changed.
  s = OscSettings::fromDictionary(settings(true, 9000, 0), &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(s.outputPort, 0);
  // 70000 is above the last port, 65535, so the default of 9000 is used.
  Value bad = Value::dictionary({{"kOscInputPortKey", 70000}});
  EXPECT_EQ(OscSettings::fromDictionary(bad, &changed).inputPort, 9000);

  // The whole text must be a number from 0 to 65535. Trailing letters, an empty text and a number
  // too large for an int all give no value instead of a shortened one.
  struct Port {
    const char* text;
    std::optional<int> value;
  } ports[] = {{"9000", 9000},       {"0", 0},
               {"65535", 65535},     {"65536", std::nullopt},
               {"-1", std::nullopt}, {"90a", std::nullopt},
               {"", std::nullopt},   {"99999999999999", std::nullopt}};
  for (const auto& p : ports) EXPECT_EQ(ParseOscPortText(p.text), p.value) << p.text;
}

TEST_F(OscSettingsTest, StatusAndHelpTexts) {
  parse(message("/zp/foo"));
  const std::string text = OscPrefs::statusText();
  const std::string count = std::to_string(OscPlaythreadMgr::currentPathIncrement());
  // rfind with position 0 can match at the start alone, so this tests how the text begins.
  EXPECT_EQ(text.rfind("Input Message Count: " + count + "   Output Count: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nMessage: /zp/foo\nStatus: '/zp/?' unrecognized command 'foo'"), std::string::npos);

  const std::string help = OscPrefs::helpText("\nView\n/zp/menu/fullscreen\n");
  // The first column is 19 + 5 = 24 wide, so the 10 characters of "/zp/go/2.1" are followed by 14
  // spaces. The second is 11 + 5 = 16 wide, which leaves 6 after "(no value)". The menu text
  // passed in has the longest path and so sets the first width.
  EXPECT_NE(help.find("/zp/go/2.1" + std::string(14, ' ') + "(no value)" + std::string(6, ' ') +
                      "immediately take clip with # '2.1'"),
            std::string::npos)
      << help;  // columns padded to the longest entry ("/zp/menu/fullscreen", "value range") plus 5
  EXPECT_NE(help.find("Menu commands\n\nView\n/zp/menu/fullscreen"), std::string::npos);

  OscPrefs::serviceFound({"Desk", "_osc._udp", "local", 8000, "127.0.0.1"});
  EXPECT_EQ(OscPrefs::serviceNameForIpAddress("127.0.0.1"), "Desk (127.0.0.1)");
  // An address without a known service is returned as it is.
  EXPECT_EQ(OscPrefs::serviceNameForIpAddress("127.0.0.9"), "127.0.0.9");
  // The service list is static, so the entry would otherwise still be there for later tests.
  OscPrefs::clearServices();
}

// ---- menu triggers and macros over a plain menu tree

class OscMenus : public osctest::OscFixture {
 protected:
  void SetUp() override {
    OscFixture::SetUp();
    // The tree is built anew at each call of the provider, and its triggers report to this
    // fixture's list.
    ZvHotkeyMgr::instance().setMenuProvider([this] {
      auto item = [this](const char* title, bool enabled = true) {
        MenuItemNode n;
        n.title = title;
        n.enabled = enabled;
        // The lambda keeps the title as a bare pointer. That holds because the titles are string
        // literals, which live as long as the program.
        n.trigger = [this, title] { triggered.push_back(title); };
        return n;
      };
      MenuItemNode file, edit, view;
      file.title = "File";
      edit.title = "Edit";
      view.title = "View";
      file.children = {item("Open Show\u2026"), item("Save")};
      edit.children = {item("Undo Typing"), item("Redo"), item("Locked", false)};
      MenuItemNode full = item("Full Screen");
      full.keyEquivalent = "F";
      full.modifiers = kMenuCommand;
      // The tab is there to show that the summary turns it into a space.
      full.help = "go\tfull";
      view.children = {full};
      return std::vector<MenuItemNode>{file, edit, view};
    });
  }
  std::vector<std::string> triggered;
};

TEST_F(OscMenus, TriggersByOscTitle) {
  parse(message("/zp/menu/fullscreen"));
  // The parse leaves the item waiting for the main thread. It runs in the drain, after which the
  // count is back to 0.
  EXPECT_GT(OscPlaythreadMgr::waitOnMainThreadCount(), 0);
  drainMainThread();
  EXPECT_EQ(triggered, std::vector<std::string>{"Full Screen"});
  EXPECT_EQ(status(), "fullscreen");  // the command's answer comes first
  EXPECT_EQ(OscPlaythreadMgr::waitOnMainThreadCount(), 0);

  // "undo" is enough for "Undo Typing", whose title changes with the last edit. The item with the
  // ellipsis does not run, neither by its full OSC title nor by a pattern, so just one more title
  // is in the list.
  parse(message("/zp/menu/undo"));
  parse(message("/zp/menu/openshow"));
  parse(message("/zp/menu/open*"));
  drainMainThread();
  EXPECT_EQ(triggered, (std::vector<std::string>{"Full Screen", "Undo Typing"}));

  OscPlaythreadMgr::instance().reset();
  parse(message("/zp/menu/locked"));
  OscPlaythreadMgr::instance().reset();  // the status is set only where none is
  // Called directly, without a command whose own answer would fill the status first, so the text
  // about the disabled item can be seen.
  ZvHotkeyMgr::instance().midiTriggerMenuItem({"locked", true, {}, false});
  EXPECT_EQ(status(), "menu item 'Locked' not enabled.");
  EXPECT_EQ(OscPlaythreadMgr::waitOnMainThreadCount(), 0);
}

TEST_F(OscMenus, MomentaryButtonTriggersOnce) {
  // Press and release both arrive before the drain. The item runs once, and the release leaves
  // nothing waiting.
  parse(message("/zp/menu/save", {intArg(1)}));
  parse(message("/zp/menu/save", {intArg(0)}));
  drainMainThread();
  EXPECT_EQ(triggered, std::vector<std::string>{"Save"});
  EXPECT_EQ(OscPlaythreadMgr::waitOnMainThreadCount(), 0);
}

TEST_F(OscMenus, Summaries) {
  const std::string keys = ZvHotkeyMgr::instance().hotKeySummary();
  EXPECT_EQ(keys.rfind("Please excuse the formatting of this textual dump!", 0), 0u);
  EXPECT_NE(keys.find("Full Screen"), std::string::npos);
  // The Command modifier is shown as "Ctrl+". The capital F of the key equivalent does not count
  // as Shift.
  EXPECT_NE(keys.find("Ctrl+F"), std::string::npos) << keys;
  EXPECT_EQ(keys.find("Shift"), std::string::npos) << "no Shift the binding lacks: " << keys;
  EXPECT_NE(keys.find("go full"), std::string::npos);
  // The OSC titles are lowercased, without spaces and without the ellipsis. Disabled items are
  // listed too, and so is the "Open Show" item that a message does not run.
  EXPECT_EQ(ZvHotkeyMgr::instance().oscMenuSummary(),
            "\nFile\n/zp/menu/openshow\n/zp/menu/save\n\nEdit\n/zp/menu/undotyping\n/zp/menu/redo\n"
            "/zp/menu/locked\n\nView\n/zp/menu/fullscreen\n");
}

TEST(OscKeyboardMacroList, DefaultsShortcutsAndEdits) {
  const auto defaults = OscKeyboardMacros::defaultList();
  ASSERT_EQ(defaults.size(), 10u);
  // The ten defaults follow the number row of the keyboard: 101 is on Option-1 and the tenth, 110,
  // on Option-0.
  EXPECT_EQ(defaults[0], (KeyboardMacro{"/zh/palette/101", "", "Option-1"}));
  EXPECT_EQ(defaults[9], (KeyboardMacro{"/zh/palette/110", "", "Option-0"}));
  EXPECT_EQ(OscKeyboardMacros::fromShowData(OscKeyboardMacros::toShowData(defaults)), defaults);
  // A show without stored macros gets the defaults.
  EXPECT_EQ(OscKeyboardMacros::fromShowData(Value()), defaults);

  // A shortcut needs at least one modifier, in any order, and exactly one key after the last dash.
  // "K" lacks the modifier, "Ctrl-" the key, and "Cmd-KK" has one key too many.
  struct Case {
    const char* text;
    bool valid;
    unsigned modifiers;
  } shortcuts[] = {{"Cmd-Shift-K", true, kMenuCommand | kMenuShift},
                   {"Cmd-KK", false, 0},
                   {"K", false, 0},
                   {"Ctrl-", false, 0},
                   {"Option-0", true, kMenuOption},
                   {"Shift-Ctrl-x", true, kMenuShift | kMenuControl}};
  for (const auto& s : shortcuts) {
    auto parsed = ParseKeyboardShortcut(s.text);
    EXPECT_EQ(parsed.has_value(), s.valid) << s.text;
    if (parsed) {
      EXPECT_EQ(parsed->modifiers, s.modifiers) << s.text;
    }
  }

  auto list = defaults;
  std::string error;
  // The last number is the column: 0 the path, 1 the value, 2 the shortcut. A refused edit leaves
  // the cell as it was.
  EXPECT_FALSE(OscKeyboardMacros::editCell(list, 0, 2, "Cmd-KK", &error));
  EXPECT_EQ(error, "Invalid Keyboard Shortcut");
  EXPECT_EQ(list[0].keyboard, "Option-1");
  // An empty text is allowed and removes the shortcut, although it would not parse as one.
  EXPECT_TRUE(OscKeyboardMacros::editCell(list, 0, 2, "", &error));
  EXPECT_EQ(list[0].keyboard, "");
  EXPECT_FALSE(OscKeyboardMacros::editCell(list, 0, 1, "-3", &error));
  EXPECT_TRUE(OscKeyboardMacros::editCell(list, 0, 1, "0.5", &error));
  // Row 99 does not exist in the list of ten, so the edit is refused although the path itself is
  // fine.
  EXPECT_FALSE(OscKeyboardMacros::editCell(list, 99, 0, "/zp/take", &error));
  // An empty macro has no path to send and no key to bind, so it gets no menu item.
  EXPECT_FALSE(OscKeyboardMacros::menuItemForMacro({"", "", ""}, &error));
}

}  // namespace
