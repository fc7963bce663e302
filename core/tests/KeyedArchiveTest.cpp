/*
 * Runs the keyed archiver in both directions: a graph built by hand as a property list is written
 * in binary form and decoded, and values the archiver encodes itself are decoded and compared with
 * the originals. The refusal test starts from the same hand-built graph and spoils one object per
 * case, then builds two larger graphs that have no broken object but are too deep or expand too
 * far. A position in the $objects array is the number a Uid refers to, so adding or moving an
 * entry there means renumbering the references, the class numbers and the indexes in the refusal
 * cases.
 */
#include "core/KeyedArchive.h"

#include <gtest/gtest.h>

#include "core/PropertyList.h"

using namespace zelo;

namespace {
// A class of ours, as the scene list archives scenes.
class TestScene : public ArchivableObject {
 public:
  TestScene(std::string name, int64_t cue, Value looks)
      : name_(std::move(name)), cue_(cue), looks_(std::move(looks)) {}
  std::string archiveClassName() const override { return "TestScene"; }
  // The looks value may hold further scenes, as the Finale scene does in the round-trip test, so
  // encoding has to go on into these values.
  Dictionary encodeKeys() const override { return {{"name", name_}, {"cue", cue_}, {"looks", looks_}}; }
  // The cast gives null for an object of another class, which makes the comparison false. Scenes
  // nested in looks_ are compared through the equality of Value.
  bool isEqual(const ArchivableObject& o) const override {
    auto* s = dynamic_cast<const TestScene*>(&o);
    return s && s->name_ == name_ && s->cue_ == cue_ && s->looks_ == looks_;
  }
  // Name and cue are checked for presence and type before they are read, and a null result reports
  // keys that do not describe a scene. A missing looks key is accepted and becomes an empty Value,
  // the same value the Nested scene is built with.
  static std::shared_ptr<const ArchivableObject> decode(const Dictionary& keys) {
    auto name = keys.find("name");
    auto cue = keys.find("cue");
    auto looks = keys.find("looks");
    if (name == keys.end() || !name->second.isString() || cue == keys.end() || !cue->second.isInteger())
      return nullptr;
    return std::make_shared<TestScene>(*name->second.asString(), cue->second.intValue(),
                                       looks == keys.end() ? Value() : looks->second);
  }

 private:
  std::string name_;
  int64_t cue_;
  Value looks_;
};

Value scene(std::string name, int64_t cue, Value looks) {
  return Value(std::shared_ptr<const ArchivableObject>(
      std::make_shared<TestScene>(std::move(name), cue, std::move(looks))));
}

// The writer's result is dereferenced without a check, so the argument must be a value that the
// binary format can hold.
Data archiveOf(const Value& archive) {
  return *writePropertyList(archive, PlistFormat::Binary);
}

// The hand-made shape of an archive as the platform writes it: mutable
// classes, a "$null" entry, an NS.string object and a shared reference.
Value platformArchive() {
  // Object 1 is the root dictionary. Its keys 2, 3 and 4 are title, list and again, and its values
  // are 5, 6 and 5, so title and again share the one string at 5. The array at 6 holds the 42 at 7
  // and Uid 0, the $null entry, which decodes to an empty Value. Objects 8, 9 and 10 are the
  // string, dictionary and array classes.
  Array objects = {
      Value("$null"),
      Value::dictionary({{"NS.keys", Value::array({Uid{2}, Uid{3}, Uid{4}})},
                         {"NS.objects", Value::array({Uid{5}, Uid{6}, Uid{5}})},
                         {"$class", Uid{9}}}),
      Value("title"),
      Value("list"),
      Value("again"),
      Value::dictionary({{"NS.string", "Act One"}, {"$class", Uid{8}}}),
      Value::dictionary({{"NS.objects", Value::array({Value(Uid{7}), Value(Uid{0})})}, {"$class", Uid{10}}}),
      Value(42),
      Value::dictionary({{"$classname", "NSMutableString"},
                         {"$classes", Value::array({"NSMutableString", "NSString", "NSObject"})}}),
      Value::dictionary({{"$classname", "NSMutableDictionary"},
                         {"$classes", Value::array({"NSMutableDictionary", "NSDictionary", "NSObject"})}}),
      Value::dictionary({{"$classname", "NSMutableArray"},
                         {"$classes", Value::array({"NSMutableArray", "NSArray", "NSObject"})}}),
  };
  return Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                            {"$version", 100000},
                            {"$top", Value::dictionary({{"root", Uid{1}}})},
                            {"$objects", Value(std::move(objects))}});
}
}  // namespace

// The empty registry is enough here: the mutable platform classes are decoded without being
// registered, and the shared string turns up under both of its keys.
TEST(KeyedArchive, ReadsThePlatformShape) {
  auto v = UnarchivedObjectFromData(archiveOf(platformArchive()), ArchiveClassRegistry());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value::dictionary(
                    {{"title", "Act One"}, {"list", Value::array({42, Value()})}, {"again", "Act One"}}));
}

TEST(KeyedArchive, RoundTripsPlistValuesAndRegisteredClasses) {
  const Value plain = Value::dictionary({{"name", "Gala"},
                                         {"fixtures", Value::array({1, 2.5, true, "Spot"})},
                                         {"blob", Value::data("\x01\x02", 2)},
                                         {"when", Date{123456.5}},
                                         {"empty", Value::dictionary()}});
  auto bytes = ArchivedDataFromObject(plain);
  ASSERT_TRUE(bytes);
  // Looks at the raw property list before decoding it. The root has to be a reference into the
  // object list, not the dictionary itself.
  auto archive = readPropertyList(*bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ((*archive)["$archiver"].stringValue(), "NSKeyedArchiver");
  EXPECT_EQ((*archive)["$version"].intValue(), 100000);
  EXPECT_TRUE((*archive)["$top"]["root"].isUid());
  EXPECT_EQ(UnarchivedObjectFromData(*bytes), plain);

  ArchiveClassRegistry registry;
  registry.registerClass("TestScene", &TestScene::decode);
  // The Finale scene carries another scene inside a dictionary in its looks, so the registered
  // decoder must also be reached for an object that is found among another object's keys.
  const Value scenes =
      Value::array({scene("Opening", 100, Value::array({"warm", "cool"})),
                    scene("Finale", 2000, Value::dictionary({{"inner", scene("Nested", 1, Value())}}))});
  bytes = ArchivedDataFromObject(scenes);
  ASSERT_TRUE(bytes);
  auto back = UnarchivedObjectFromData(*bytes, registry);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, scenes);
  // Without the registration the same archive is refused.
  EXPECT_FALSE(UnarchivedObjectFromData(*bytes, ArchiveClassRegistry()));
  // A Uid is the archive's own kind of reference, so it is refused as content when encoding.
  EXPECT_FALSE(ArchivedDataFromObject(Value(Uid{3})));
}

TEST(KeyedArchive, HostileArchivesAreRefused) {
  // Each case gets a fresh copy of the readable archive. The change is made on the object array,
  // which is then put back under $objects before writing, so an index used in a change equals the
  // Uid other objects use for that entry.
  auto withObjects = [](auto change) {
    Value a = platformArchive();
    Value objects = a["$objects"];
    change(*objects.asArray());
    a.set("$objects", objects);
    return archiveOf(a);
  };
  struct Case {
    const char* what;
    Data bytes;
  } cases[] = {
      {"unknown class", withObjects([](Array& o) {
         // Object 9 is the class of the root dictionary, so with an empty registry the first
         // object to be decoded already has a class nobody knows.
         o[9] = Value::dictionary({{"$classname", "NSTask"}});
       })},
      {"bad UID", withObjects([](Array& o) {
         // The archive has objects 0 to 10, so 99 points past the end of the list.
         o[6] = Value::dictionary({{"NS.objects", Value::array({Uid{99}})}, {"$class", Uid{10}}});
       })},
      {"cycle", withObjects([](Array& o) {
         // The list at 6 now holds the root dictionary at 1, which holds the list again: 1, 6, 1
         // and so on without end.
         o[6] = Value::dictionary({{"NS.objects", Value::array({Uid{1}})}, {"$class", Uid{10}}});
       })},
      {"class not a UID", withObjects([](Array& o) {
         // The number is that of the right class, but as a plain integer it is not a reference.
         o[5] = Value::dictionary({{"NS.string", "x"}, {"$class", 8}});
       })},
      {"keys and objects unpaired",
       withObjects([](Array& o) { o[1].set("NS.keys", Value::array({Uid{2}})); })},
      {"not an archive", archiveOf(Value::dictionary({{"a", 1}}))},
      {"damaged", Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(UnarchivedObjectFromData(c.bytes, ArchiveClassRegistry())) << c.what;

  // Arrays nested 600 deep.
  Array objects = {Value("$null")};
  // Object i holds object i + 1, and object 600 holds the $null entry. The shared class follows
  // them at 601. Each reference is good and nothing repeats, so the nesting depth is the only
  // ground for refusal.
  for (uint64_t i = 1; i <= 600; ++i)
    objects.push_back(
        Value::dictionary({{"NS.objects", Value::array({Uid{i < 600 ? i + 1 : 0}})}, {"$class", Uid{601}}}));
  objects.push_back(Value::dictionary({{"$classname", "NSArray"}}));
  Value deep = Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                                  {"$top", Value::dictionary({{"root", Uid{1}}})},
                                  {"$objects", Value(std::move(objects))}});
  EXPECT_FALSE(UnarchivedObjectFromData(archiveOf(deep), ArchiveClassRegistry()));

  // Shared references doubling at each of 40 levels would expand into 2^40 values.
  Array bomb = {Value("$null")};
  // The list has only 42 entries, yet object i is reached 2^(i - 1) times, which adds up to 2^40 -
  // 1 over the 40 levels. At this depth a limit on nesting that stops the 600 arrays above need
  // not help; the number of values produced has to be bounded too.
  for (uint64_t i = 1; i <= 40; ++i)
    bomb.push_back(
        Value::dictionary({{"NS.objects", i < 40 ? Value::array({Uid{i + 1}, Uid{i + 1}}) : Value::array()},
                           {"$class", Uid{41}}}));
  bomb.push_back(Value::dictionary({{"$classname", "NSArray"}}));
  Value blowup = Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                                    {"$top", Value::dictionary({{"root", Uid{1}}})},
                                    {"$objects", Value(std::move(bomb))}});
  EXPECT_FALSE(UnarchivedObjectFromData(archiveOf(blowup), ArchiveClassRegistry()));
}
