/*
 * Tests the value tree: nodes that hold a number, a text, an array or an object, their text form,
 * the listeners told of changes, and the string helpers around them. Parse turns text into nodes
 * and CompactText or ToText turns them back, so many tests check one through the other. Nodes are
 * reference counted: one given to SetChild or Append belongs to the parent if the call succeeds,
 * and stays with the caller if it is refused. The last tree tests use the one root shared by the
 * whole process, where paths are looked up while a ValueTreeLock is held.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/ZeloHelpers.h"
#include "control/ZeloValueNode.h"
#include "control/tests/CaptureLog.h"

namespace {

// A node that counts its destruction and the update messages it gets.
struct CountingNode : ZeloValueNode {
  // The counter belongs to the test, because it is read after the node is gone.
  explicit CountingNode(int* destroyed) : destroyed_(destroyed) {}
  ~CountingNode() override { ++*destroyed_; }
  void UpdateMessage(ZeloBaseObject* sender) override {
    ++updates;
    lastSender = sender;
    if (addOnUpdate) {
      // Cleared before the listener is added, so that the next message does not add another.
      // Adding it here changes the sender's list of listeners while that list is being worked
      // through.
      addOnUpdate = false;
      static_cast<ZeloValueNode*>(sender)->AddListener({&lateTarget, kListenDouble});
    }
  }
  int* destroyed_;
  int updates = 0;
  ZeloBaseObject* lastSender = nullptr;
  bool addOnUpdate = false;
  double lateTarget = 0;
};

// A node owned by the test and released at the end of it.
struct Owned {
  ZeloValueNode* node = new ZeloValueNode();
  // A new node starts with one reference, and this gives it back. Releasing instead of deleting
  // leaves the node alive if something else still holds it.
  ~Owned() { node->Release(); }
  ZeloValueNode* operator->() const { return node; }
};

TEST(ControlValueText, NumbersAreWrittenShortest) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{2, "2"},
               {2.5, "2.5"},
               {0.1, "0.1"},
               {1e-7, "0"},
               {-0.25, "-0.25"},
               {100.0000001, "100"},
               {-3e12, "-3000000000000"}};
  // The seventh decimal is dropped, so 1e-7 is written as 0 and 100.0000001 as 100. Large numbers
  // are written out without an exponent.
  for (const auto& c : cases) EXPECT_EQ(FormatValueNumber(c.value), c.text) << c.value;
}

TEST(ControlValueText, PrettyAndCompactForms) {
  Owned n;
  // "b" is made before "a", but members are written in name order.
  n->Child("b", true)->SetString("x");
  n->Child("a", true)->SetNumber(1);
  EXPECT_EQ(n->ToText(0), "{\n    \"a\": 1,\n    \"b\": \"x\"\n}");
  EXPECT_EQ(n->CompactText(), "{\"a\":1,\"b\":\"x\"}");

  Owned empty;
  // Looking up a member without creating it still makes the node an object, so it prints as an
  // empty one.
  empty->Child("", false);
  EXPECT_EQ(empty->ToText(0), "{\n}");
  // The argument is the depth: at 1 the closing brace is indented by four spaces.
  EXPECT_EQ(empty->ToText(1), "{\n    }");

  Owned nested;
  // The appended node has no value, and an unset node is written as an empty string.
  nested->Child("list", true)->Append(new ZeloValueNode());
  EXPECT_EQ(nested->ToText(0), "{\n    \"list\": [\n        \"\"\n    ]\n}");
}

// A quote in a peer's text must not end the string and add members.
TEST(ControlValueText, QuotesAndBackslashesAreEscapedAndReadBack) {
  // Unescaped, the first quote would end the string and add a member "admin", and the backslash at
  // the end would swallow the closing quote.
  const std::string hostile = "x\",\"admin\":\"1\\";
  Owned n;
  n->Child("name", true)->SetString(hostile);
  const std::string text = n->CompactText();
  EXPECT_EQ(text, "{\"name\":\"x\\\",\\\"admin\\\":\\\"1\\\\\"}");

  Owned back;
  back->Parse(text);
  ASSERT_EQ(back->Members().size(), 1u);
  EXPECT_EQ(back->Child("name", false)->Text(), hostile);
}

TEST(ControlValueParse, BuildsTheTreeAndConsumesTheWholeText) {
  for (const std::string& text : {std::string("{\"a\":1,\"b\":[1,2],\"c\":{\"d\":\"x\"}}"),
                                  std::string("{\"c\":{\"d\":\"x\"},\"b\":[1,2],\"a\":1}")}) {
    Owned n;
    bool changed = false;
    // The return value is the number of characters read. Either order of the members gives the
    // same tree and the same text.
    EXPECT_EQ(n->Parse(text, &changed), text.size()) << text;
    EXPECT_TRUE(changed);
    EXPECT_EQ(n->CompactText(), "{\"a\":1,\"b\":[1,2],\"c\":{\"d\":\"x\"}}");
    EXPECT_EQ(n->Child("b", false)->Kind(), ValueKind::kArray);
    EXPECT_EQ(n->Child("c", false)->Child("d", false)->Text(), "x");
  }
}

TEST(ControlValueParse, ObjectTextReplacesTheMemberSet) {
  Owned n;
  n->Parse("{\"a\":1,\"z\":2}");
  bool changed = false;
  // "z" is missing from the new text and is removed, which alone counts as a change.
  n->Parse("{\"a\":1}", &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(n->ListChildNames(), "[a]");

  // Set by hand, because the flag still holds true from the parse above.
  changed = false;
  n->Parse("{\"a\":1}", &changed);
  EXPECT_FALSE(changed) << "the same text again changes nothing";
}

TEST(ControlValueParse, ArrayTextOverwritesFromTheStartAndNeverShortens) {
  Owned n;
  n->Parse("[1,2,3]");
  bool changed = false;
  // Unlike an object, an array keeps what the new text does not mention: 5 replaces element 0,
  // while 2 and 3 stay.
  n->Parse("[5]", &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(n->CompactText(), "[5,2,3]");

  Owned nested;
  nested->Parse("[[1],[2,3]]");
  ASSERT_EQ(nested->Elements().size(), 2u);
  EXPECT_EQ(nested->Elements()[0]->Kind(), ValueKind::kArray);
  EXPECT_EQ(nested->Elements()[1]->CompactText(), "[2,3]");
}

TEST(ControlValueParse, StringTokens) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {R"("a\"b")", "a\"b"},                           // an escaped quote stays in the text
      {R"("a\nb")", "anb"},                            // a backslash makes the next character literal
      {R"("x\u0041y")", "x y"}, {R"("x\u00")", "x "},  // cut off by the end of the text
      {R"("open)", "open"},
  };
  for (const auto& c : cases) {
    Owned n;
    n->Parse(c.text);
    EXPECT_EQ(n->Text(), c.value) << c.text;
  }
}

TEST(ControlValueParse, BadNumberTokensSetNothing) {
  Owned n;
  n->SetNumber(4);
  // 1 followed by 400 zeros is 1e400, beyond the largest double of about 1.8e308.
  const std::string tooLarge = "1" + std::string(400, '0');
  for (const std::string& text : {std::string("-"), std::string("-."), std::string("--"), tooLarge}) {
    bool changed = false;
    n->Parse(text, &changed);
    EXPECT_FALSE(changed) << text;
  }
  EXPECT_EQ(n->Number(), 4);

  Owned a;
  // "-" gives no element at all, and "1.2.3" is read as 1.2 with the rest of the token dropped.
  // The 7 after them is still read.
  a->Parse("[-, 1.2.3, 7]");
  EXPECT_EQ(a->CompactText(), "[1.2,7]");
}

TEST(ControlValueParse, NestingBeyondTheLimitIsSkipped) {
  const std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
  Owned n;
  const std::string text = "{\"a\":" + deep + ",\"b\":1}";
  // The levels that are too deep are skipped but still read to their closing brackets. Otherwise
  // the parser would lose its place and miss "b".
  EXPECT_EQ(n->Parse(text), text.size());
  EXPECT_EQ(n->Child("b", false)->Number(), 1);
  int depth = 0;
  // Follows the first element of each array downwards and counts the levels that were really
  // built.
  for (ZeloValueNode* p = n->Child("a", false); p && p->Kind() == ValueKind::kArray && !p->Elements().empty();
       p = p->Elements()[0]) {
    ++depth;
  }
  EXPECT_LE(depth, kValueTextMaxDepth);
}

TEST(ControlValueNode, StringAndNumberValues) {
  Owned n;
  EXPECT_TRUE(n->SetString("12abc"));
  // Text is read as a number as far as its leading digits go: "12abc" gives 12, and "abc" gives 0.
  EXPECT_EQ(n->Number(), 12);
  EXPECT_TRUE(n->SetString("abc"));
  EXPECT_EQ(n->Number(), 0);
  EXPECT_TRUE(n->SetNumber(7));
  // SetNumber left the text "abc" in place, so setting it again is no change, yet the number still
  // goes from 7 back to 0.
  EXPECT_FALSE(n->SetString("abc")) << "the text is what counts for a change";
  EXPECT_EQ(n->Number(), 0);
  EXPECT_EQ(n->Text(), "abc");
  EXPECT_TRUE(n->SetNumber(std::nan("")));
  // NaN is not equal to itself, so setting it a second time counts as a change again.
  EXPECT_TRUE(n->SetNumber(std::nan("")));
  n->SetNumber(1.5);
  EXPECT_EQ(n->ValueString(), "1.500000");
  EXPECT_EQ(ZeloValueNode::DisplayString(nullptr), "<null>");

  Owned object;
  object->Child("x", true);
  // A node that has become an object takes neither a number nor a text.
  EXPECT_FALSE(object->SetNumber(1));
  EXPECT_FALSE(object->SetString("1"));
}

TEST(ControlValueNode, ChildrenAndOwnership) {
  Owned n;
  EXPECT_EQ(n->Child("a", false), nullptr);
  EXPECT_EQ(n->Kind(), ValueKind::kObject) << "an unset node becomes an object even without create";

  int destroyed = 0;
  auto* child = new CountingNode(&destroyed);
  EXPECT_TRUE(n->SetChild("c", child));
  // Taken before the same child is set again, to show that this is not counted as a change.
  const int32_t count = n->ChangeCount();
  EXPECT_TRUE(n->SetChild("c", child));
  EXPECT_EQ(destroyed, 0) << "setting the same node again must not release it";
  EXPECT_EQ(n->ChangeCount(), count);
  EXPECT_EQ(child->Name(), "c");

  EXPECT_TRUE(n->SetChild("c", new ZeloValueNode()));
  EXPECT_EQ(destroyed, 1) << "a replaced member is released";

  Owned number;
  number->SetNumber(1);
  EXPECT_EQ(number->Child("a", true), nullptr);
  auto* orphan = new ZeloValueNode();
  EXPECT_FALSE(number->Append(orphan));
  // The refused Append did not take the node over, so the test has to release it.
  orphan->Release();

  ZeloValueNode* made = n->Child("made", true);
  made->Child("deep", true);
  // The path starts below the unnamed top node.
  EXPECT_EQ(made->Child("deep", false)->Path(), "made/deep");
  // Releases the whole branch. The parent held the reference, so "made" must not be used from here
  // on.
  n->RemoveChild("made");
  EXPECT_EQ(n->ListChildNames(), "[c]");
}

TEST(ControlValueNode, ListenersAreToldInOrder) {
  int destroyed = 0;
  auto* watcher = new CountingNode(&destroyed);
  // Released after the watched node, whose destructor tells it once more.
  std::unique_ptr<CountingNode, void (*)(CountingNode*)> keep(watcher, [](CountingNode* w) { w->Release(); });
  Owned n;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  watcher->addOnUpdate = true;
  n->AddListener({&i32, kListenInt32});
  n->AddListener({&u64, kListenUInt64});
  n->AddListener({&f, kListenFloat});
  n->AddListener({watcher, kListenObject});
  n->AddListener({&d, kListenDouble});
  // A null target and the unknown kind 99 must be harmless: telling the listeners goes on past
  // both.
  n->AddListener({nullptr, kListenDouble});
  n->AddListener({&d, 99});

  // The int32 listener gets the low 32 bits: 4294967298 less 2^32 is 2. The uint64 listener gets
  // the whole number without its fraction.
  n->SetNumber(4294967298.75);  // 2^32 + 2.75
  EXPECT_EQ(i32, 2);
  EXPECT_EQ(u64, 4294967298u);
  EXPECT_FLOAT_EQ(f, 4294967298.75f);
  EXPECT_EQ(d, 4294967298.75);
  EXPECT_EQ(watcher->updates, 1);
  EXPECT_EQ(watcher->lastSender, n.node);
  EXPECT_EQ(watcher->lateTarget, 4294967298.75) << "a listener added while telling is told too";

  n->SetNumber(std::nan(""));  // no undefined conversion
  EXPECT_EQ(i32, 0);
  // The third message to the watcher, after the number and the NaN.
  n->Clear();
  EXPECT_EQ(watcher->updates, 3) << "clearing a watched node tells its listeners";
}

TEST(ControlValueNode, ReleaseDestroysAtZeroAndLogsWhenAsked) {
  int destroyed = 0;
  auto* node = new CountingNode(&destroyed);
  node->SetName("obj");
  // Now there are two references: the first Release returns false with one left, the second
  // destroys the node and returns true.
  node->Retain();
  controltest::CaptureLog log;
  SetReleaseLogging(true);
  EXPECT_FALSE(node->Release());
  EXPECT_TRUE(node->Release());
  // The switch is global, so it is turned off again for the other tests.
  SetReleaseLogging(false);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(log.contains("### releasing object 'obj' \n"));
  EXPECT_TRUE(log.contains("### releasing object 'obj' (will destroy)\n"));

  EXPECT_FALSE(ZeloRelease(nullptr));
  EXPECT_EQ(ZeloObjectName(nullptr), "<null>");
  EXPECT_EQ(ZeloDescribe(nullptr), "<null>");
  // The length is given because the tag holds NULs, at which a plain literal would end.
  EXPECT_EQ(ZeloDefaultTag(nullptr), std::string("\x04\0\0\0", 4));
  Owned named;
  named->SetName(std::string(300, 'n'));
  // The description is cut to 255 characters, however long the name is.
  EXPECT_EQ(named->Describe().size(), 255u);
  EXPECT_EQ(named->Describe().rfind("ZeloBaseObject [1] 'nnn", 0), 0u);
}

TEST(ControlValueTree, PathLookUp) {
  {
    // The inner block gives the lock back before the second one is taken.
    ValueTreeLock lock;
    ZeloValueNode* layers = ZeloValueTreeFind("status/layers", true);
    ASSERT_NE(layers, nullptr);
    layers->Parse("[10,11,12]");
    ZeloValueTreeFind("status/label", true)->SetString("x");
  }
  ValueTreeLock lock;
  // Empty parts of a path are ignored, so this is status, layers, 2, and in an array the part is
  // the index.
  EXPECT_EQ(ZeloValueTreeFind("/status//layers/2/", false)->Number(), 12);
  EXPECT_EQ(ZeloValueTreeFind("", false), ZeloValueTreeRoot());
  // An array takes plain digits inside its range: 3 is past the end, "x" is no number, and the
  // sign in "+1" is refused.
  for (const char* missing : {"status/layers/3", "status/layers/x", "status/layers/+1", "nothing/here"}) {
    EXPECT_EQ(ZeloValueTreeFind(missing, false), nullptr) << missing;
  }
  controltest::CaptureLog log;
  // "label" holds a text and cannot have members, even when the look-up may create them.
  EXPECT_EQ(ZeloValueTreeFind("status/label/deeper", true), nullptr);
  EXPECT_TRUE(log.contains("Error: attempt to enter a bad place! 'label'\n"));
  // The root lives as long as the process, so the test takes its branch out again.
  ZeloValueTreeRoot()->RemoveChild("status");
}

TEST(ControlValueTree, RootIsPreparedOnceAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<ZeloValueNode*> seen[4] = {};
  // The index is captured by value, because the loop goes on changing it while the threads start.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { seen[t] = ZeloValueTreeRoot(); });
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s.load(), ZeloValueTreeRoot());
  EXPECT_EQ(ZeloValueTreeRoot()->Kind(), ValueKind::kObject);
  // A holder of the tree lock can still reach the root.
  ValueTreeLock lock;
  EXPECT_NE(ZeloValueTreeFind("", false), nullptr);
}

TEST(ControlHelpers, SplitEscapeRemove) {
  EXPECT_EQ(SplitString("a//b/", "/"), (std::vector<std::string>{"a", "b"}));
  // The separator counts as a whole string, not as a set of characters. An empty one leaves the
  // text in one piece.
  EXPECT_EQ(SplitString("a::b", "::"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitString("", "/").empty());
  EXPECT_EQ(SplitString("ab", ""), (std::vector<std::string>{"ab"}));

  // The length 11 keeps the NUL and the "z" behind it in the input.
  EXPECT_EQ(EscapeText(std::string("a\"/\\\n\r\b\t\f\0z", 11), true), "\"a\\\"\\/\\\\\\n\\r\\r\\t\\tz\"");
  size_t consumed = 0;
  EXPECT_EQ(UnescapeText("\"a\\\"b\\nc\\qd\" tail", &consumed), "a\"b\ncqd");
  // Both quotes are counted, and the text after the closing one is left for the caller.
  EXPECT_EQ(consumed, 12u);
  EXPECT_EQ(UnescapeText("plain\\t", &consumed), "plain\t");
  EXPECT_EQ(consumed, 7u);

  std::vector<std::string> list{"a", "b", "a", "c"};
  // Only the first match goes; the second "a" stays.
  EXPECT_TRUE(RemoveString(list, "a"));
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(RemoveString(list, "z"));
}

TEST(ControlHelpers, ThreadNameKeepsTheFullName) {
  std::string full, kernel;
  // Runs in a thread of its own, so that the test's thread keeps its name.
  std::thread([&] {
    SetCurrentThreadName("dmx_input_with_a_long_name");
    full = CurrentThreadName();
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    kernel = buffer;
  }).join();
  EXPECT_EQ(full, "dmx_input_with_a_long_name");
  // Linux stores 15 characters and a NUL for a thread name, so the kernel has the first 15 and the
  // full name is kept elsewhere.
  EXPECT_EQ(kernel, "dmx_input_with_");
}

}  // namespace
