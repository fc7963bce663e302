/*
 * Checks the property list reader and writer against two outside implementations, Python's
 * plistlib and libplist's plistutil, and against hand-built byte strings. The interop tests write
 * a known value to a file, let the other tool read or convert it, and compare the result with the
 * same value built in C++ or in Python. Other tests work in memory: they round-trip edge values,
 * assemble binary lists byte by byte to control sharing and depth, and look for the reason in the
 * log captured from stdout. The C++ and Python fixtures are written out separately, so a change to
 * one needs the same change in the other.
 */
#include "core/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/tests/Interop.h"
#include "testkit/TempDir.h"

namespace zelo {
namespace {

// The same property list as pythonFixture below. The XML form holds whole
// seconds, so the fractional date is only in the binary fixture.
Value fixture(bool fractionalDate) {
  // Holds every byte value from 0 to 255 once, the counterpart of bytes(range(256)) in the script.
  Data bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // These Unix times are 2024-05-17 21:30:15 and 1999-12-31 23:59:59 UTC, the same instants as the
  // script's datetimes. Property list dates count from 2001-01-01, so the second one is negative
  // in the file: 946684799 - 978307200 = -31622401.
  Array dates{Date::fromUnixTime(1715981415.0), Date::fromUnixTime(946684799.0)};
  if (fractionalDate) dates.push_back(Date::fromUnixTime(1715981415.5));
  return Value(Dictionary{
      {"name", "Gr\u00f6\u00dfe \u2013 \u2713 \u65e5\u672c \U0001F39B"},
      {"empty", ""},
      {"flags", Array{true, false}},
      {"ints",
       Array{0, -1, std::int64_t{4294967296}, std::int64_t{-5000000000}, INT64_MAX, INT64_MIN, UINT64_MAX}},
      {"reals", Array{0.1, -2.5e300, 1.0, 3.141592653589793}},
      {"data", bytes},
      {"emptyData", Data{}},
      {"dates", dates},
      {"nested",
       Dictionary{
           {"mixes",
            Dictionary{{"main", Dictionary{{"opacity", 0.75},
                                           {"layers", Array{1, 2, Dictionary{{"cl\u00e9", "valeur"}}}}}}}},
           {"emptyDict", Dictionary{}},
           {"emptyArray", Array{}}}},
  });
}

// A raw string leaves the backslash escapes alone, so Python decodes them and not the C++
// compiler. The prepended text has to supply same(), which the check branch calls and which must
// make the script fail when the values differ. Under "python3 -c" argv[0] is "-c", so the slice
// 1:4 picks up mode, fmt and path.
const std::string kPythonFixture = std::string(interop::kPythonStrictEqual) + R"(
import datetime, plistlib, sys
mode, fmt, path = sys.argv[1:4]
fractional = fmt == 'bin'
dates = [datetime.datetime(2024, 5, 17, 21, 30, 15), datetime.datetime(1999, 12, 31, 23, 59, 59)]
if fractional: dates.append(datetime.datetime(2024, 5, 17, 21, 30, 15, 500000))
fixture = {
  'name': 'Gr\u00f6\u00dfe \u2013 \u2713 \u65e5\u672c \U0001F39B',
  'empty': '',
  'flags': [True, False],
  'ints': [0, -1, 4294967296, -5000000000, 2**63 - 1, -2**63, 2**64 - 1],
  'reals': [0.1, -2.5e300, 1.0, 3.141592653589793],
  'data': bytes(range(256)),
  'emptyData': b'',
  'dates': dates,
  'nested': {'mixes': {'main': {'opacity': 0.75, 'layers': [1, 2, {'cl\u00e9': 'valeur'}]}},
             'emptyDict': {}, 'emptyArray': []},
}
form = plistlib.FMT_BINARY if fmt == 'bin' else plistlib.FMT_XML
if mode == 'write':
    with open(path, 'wb') as f: plistlib.dump(fixture, f, fmt=form)
else:
    with open(path, 'rb') as f: same(plistlib.load(f), fixture)
)";

class PropertyListTest : public ::testing::Test {
 protected:
  // The argument order after the script must stay mode, fmt, path, because the script unpacks them
  // by position. Callers look at the status first and print the output, where a Python traceback
  // would show up.
  interop::Run python(const std::string& mode, const std::string& fmt, const std::filesystem::path& path) {
    return interop::run({"python3", "-c", kPythonFixture, mode, fmt, path.string()}, dir_);
  }
  testkit::TempDir dir_;
};

// Pairs a format with the word the script expects for it. The word also ends the test's file
// names. The script compares it with 'bin' and takes anything else as XML, so a misspelt name
// would quietly select XML.
struct FormatCase {
  PlistFormat format;
  const char* pythonName;
};
constexpr FormatCase kFormats[] = {{PlistFormat::Binary, "bin"}, {PlistFormat::Xml, "xml"}};

// Covers the writer: our file is loaded by plistlib and compared inside Python, so a fault shared
// by our own reader and writer can't hide.
TEST_F(PropertyListTest, PlistlibReadsWhatWeWrite) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.pythonName);
    const auto path = dir_ / (std::string("ours.") + f.pythonName);
    // The flag has to agree with the script, which adds the half-second date when fmt is 'bin'.
    // Passing true for XML would give three dates here against two in Python.
    ASSERT_TRUE(writePropertyListFile(fixture(f.format == PlistFormat::Binary), path, f.format));
    auto r = python("check", f.pythonName, path);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

// Covers the reader with files from plistlib. The comparison happens in C++ this time, and the
// script's status is asserted first because a failed write leaves nothing useful to read.
TEST_F(PropertyListTest, WeReadWhatPlistlibWrites) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.pythonName);
    const auto path = dir_ / (std::string("python.") + f.pythonName);
    auto r = python("write", f.pythonName, path);
    ASSERT_EQ(r.status, 0) << r.output;
    auto v = readPropertyListFile(path);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, fixture(f.format == PlistFormat::Binary));
    // The types survive, not just the numbers.
    EXPECT_TRUE((*v)["ints"][6].isBigUnsigned());
    // Index 5 is INT64_MIN and index 6 is UINT64_MAX, the two ends of the integer range in the
    // fixture. Index 2 of the reals is 1.0, which could pass for the integer 1 if the reader went
    // by value alone.
    EXPECT_EQ((*v)["ints"][5].intValue(), INT64_MIN);
    EXPECT_TRUE((*v)["reals"][2].isReal());
  }
}

// Two chains run here: our binary through plistutil to XML and into our reader, then our XML
// through plistutil to binary and into plistlib. Both pass through XML, which drops fractions of a
// second, so both use the fixture without the fractional date.
TEST_F(PropertyListTest, PlistutilConvertsWhatWeWriteBothWays) {
  const auto ours = dir_ / "ours.bin";
  const auto xml = dir_ / "plistutil.xml";
  const auto back = dir_ / "plistutil.bin";
  ASSERT_TRUE(writePropertyListFile(fixture(false), ours, PlistFormat::Binary));
  auto r = interop::run({"plistutil", "-i", ours.string(), "-o", xml.string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.output;
  auto v = readPropertyListFile(xml);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, fixture(false));
  // And its binary form of our XML reads in Python as the fixture.
  const auto ourXml = dir_ / "ours.xml";
  ASSERT_TRUE(writePropertyListFile(fixture(false), ourXml, PlistFormat::Xml));
  r = interop::run({"plistutil", "-i", ourXml.string(), "-o", back.string()}, dir_);
  ASSERT_EQ(r.status, 0) << r.output;
  // The file is binary although "xml" is passed. In check mode plistlib.load detects the format by
  // itself, and the word merely selects the expected dates. With "bin" the script would expect a
  // third date that this file doesn't have.
  r = python("check", "xml", back);
  EXPECT_EQ(r.status, 0) << r.output;
}

// A show-shaped document: many scenes with text in several scripts, cue
// records, and one large archive that 1,300 entries refer to. libplist
// (plistutil) and Python's plistlib read our file back equal, and the
// archive is stored once in the file and held once once read.
Value showShaped(bool sharedArchive) {
  // 420 KiB is 430,080 bytes. Written out for each of the 1,300 entries, it would come to about
  // 533 MiB, so the small 16-byte form is used where the format can't share.
  Data archive(sharedArchive ? 420 * 1024 : 16);
  // The low byte of i * 7 repeats every 256 bytes. Adding i >> 9 shifts the pattern by one for
  // every 512 bytes, so neighbouring blocks differ: byte 0 is 0 and byte 512 is 1. A misplaced
  // block would then show in the comparison.
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  const Value shared(archive);
  Dictionary params;
  for (int i = 0; i < 1300; ++i)
    params["param " + std::to_string(i)] = Value(Dictionary{{"valueRanges", shared}});
  Dictionary scenes;
  for (int i = 0; i < 2000; ++i) {
    // Keys run from "1000" to "2999". The name depends on i % 3: scene 1000 (i = 0) gets the emoji
    // name and scene 1001 the accented one, which the Python script below asserts. The record
    // stores i with its low byte first, so i = 300 gives 44, 1, 0, 4. The largest index is 1999 *
    // 1000003 = 1,999,005,997, which fits an int; from i = 2148 on the product would overflow.
    scenes[std::to_string(1000 + i)] = Value(Dictionary{
        {"name", i % 3 ? "Sc\u00e8ne " + std::to_string(i) : "\U0001F3AC take " + std::to_string(i)},
        {"cueNum", std::to_string(i + 1)},
        {"record", Data{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 4}},
        {"fade", i * 0.25},
        {"index", i * 1000003}});
  }
  return Value(
      Dictionary{{"Data", Dictionary{{"FixtureLibraryWithVProfiles", params}, {"ScenesMain", scenes}}}});
}

TEST_F(PropertyListTest, LargeShowsReadBackEqualInLibplistAndPlistlib) {
  // libplist: its own converter reads our file, we read its XML (which
  // cannot share: the large archive is left out here).
  {
    const Value show = showShaped(false);
    const auto ours = dir_ / "small.bin";
    ASSERT_TRUE(writePropertyListFile(show, ours));
    const auto xml = dir_ / "small.xml";
    auto r = interop::run({"plistutil", "-i", ours.string(), "-o", xml.string()}, dir_);
    ASSERT_EQ(r.status, 0) << r.output;
    // The reader returns an optional, and an empty one is unequal to a value, so a failed read
    // fails here too without a separate check.
    EXPECT_EQ(readPropertyListFile(xml), show);
  }
  const Value show = showShaped(true);
  const auto ours = dir_ / "show.bin";
  ASSERT_TRUE(writePropertyListFile(show, ours));
  // The archive takes 420 KiB, which leaves 280 KiB for the scenes and the 1,300 entries. A second
  // copy would bring the archives alone to 840 KiB, past the limit.
  EXPECT_LT(std::filesystem::file_size(ours), 700u * 1024) << "the archive is stored once";
  // plistlib: reads it, checks what it can see, writes it back in its own
  // binary form, which we read.
  const auto back = dir_ / "plistlib.bin";
  // The asserts compare contents: a set of the 1,300 byte strings has one member when they are
  // equal, whether or not they share memory. An assert that fails ends Python with a non-zero
  // status. The dump afterwards gives our reader a large file laid out by another writer.
  auto r = interop::run({"python3", "-c", R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f: show = plistlib.load(f)
params = show['Data']['FixtureLibraryWithVProfiles']
scenes = show['Data']['ScenesMain']
assert len(params) == 1300 and len(scenes) == 2000, (len(params), len(scenes))
assert len({p['valueRanges'] for p in params.values()}) == 1
assert scenes['1001']['name'] == 'Sc\u00e8ne 1' and scenes['1000']['name'].startswith('\U0001F3AC')
with open(sys.argv[2], 'wb') as f: plistlib.dump(show, f, fmt=plistlib.FMT_BINARY)
)",
                         ours.string(), back.string()},
                        dir_);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::optional<Value> again = readPropertyListFile(back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, show);
  // Held once: every entry's archive is the same bytes in memory.
  const std::optional<Value> read = readPropertyListFile(ours);
  ASSERT_TRUE(read);
  // Compares addresses, not contents: the first entry's pointer is kept and the others must equal
  // it. Equal bytes in separate copies would pass an equality test but fail this one.
  const Data* first = nullptr;
  for (const auto& [name, param] : *(*read)["Data"]["FixtureLibraryWithVProfiles"].asDictionary()) {
    const Data* bytes = param["valueRanges"].asData();
    ASSERT_NE(bytes, nullptr) << name;
    if (!first) first = bytes;
    EXPECT_EQ(bytes, first) << name;
  }
}

// A shared data object costs its size once, so a file that refers to a
// large blob many times reads; the same with a text, which every value
// holds a copy of, is refused before anything is made.
TEST(PropertyListErrors, SharedTextThatWouldExpandPastTheBoundIsRefused) {
  // Builds a whole binary property list by hand. Kind is the high half of the marker byte, 0x5 for
  // an ASCII string and 0x4 for data, so both documents have the same size and layout and differ
  // in that one marker. Object 0 starts at 8, object 1 at 8 + 4 + 3000 * 2 = 6012, and the offset
  // table at 6012 + 6 + 1048576 = 1054594.
  auto document = [](std::uint8_t kind) {
    // Object 0: an array of 3,000 references to object 1, a 1 MiB string or data.
    const std::uint32_t refs = 3000, size = 1 << 20;
    std::string b = "bplist00";
    b += '\xAF';
    b += '\x11';  // count as a 2-byte integer
    // The count is stored with its high byte first: 3000 is 0x0BB8, so 0x0B and then 0xB8.
    b += static_cast<char>(refs >> 8);
    b += static_cast<char>(refs & 0xFF);
    // The braces make a string of two characters, a zero and a one, which is the 2-byte reference
    // to object 1. A plain literal would end at the zero and add nothing.
    for (std::uint32_t i = 0; i < refs; ++i) b += std::string{'\0', '\x01'};
    const std::uint32_t second = static_cast<std::uint32_t>(b.size());
    // A low half of 0x0F means that the count didn't fit in the marker and follows as an integer
    // object, here the marker 0x12 and four bytes.
    b += static_cast<char>(kind << 4 | 0x0F);
    b += '\x12';  // count as a 4-byte integer
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(size >> s);
    b += std::string(size, 'x');
    const std::uint32_t table = static_cast<std::uint32_t>(b.size());
    // One 4-byte offset per object, in object order. The first is 8 because object 0 follows
    // directly on the 8-byte header.
    for (std::uint32_t off : {8u, second})
      for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(off >> s);
    // The trailer is 32 bytes long and is read from the end of the file: six bytes left at zero,
    // the two widths, then the object count, the number of the top object and the position of the
    // offset table as 64-bit numbers.
    b += std::string(6, '\0');
    b += '\x04';  // offsets
    b += '\x02';  // references
    auto be64 = [&](std::uint64_t x) {
      for (int s = 56; s >= 0; s -= 8) b += static_cast<char>(x >> s);
    };
    be64(2);
    be64(0);
    be64(table);
    return b;
  };
  ::testing::internal::CaptureStdout();
  // As text the 3,000 references would need 3,000 copies of 1 MiB, nearly 3 GiB, while the file
  // itself is about 1 MiB.
  const auto text = readPropertyList(document(0x5), "shared text");
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(text);
  EXPECT_NE(
      log.find("ERROR: property list 'shared text' unreadable: binary property list expands into more than"),
      std::string::npos)
      << log;
  const auto data = readPropertyList(document(0x4), "shared data");
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 3000u);
  EXPECT_EQ((*data)[0].asData()->size(), std::size_t{1} << 20);
  // The first and the last element point at the same bytes, so the 1 MiB was made once for all the
  // references tested.
  EXPECT_EQ((*data)[0].asData(), (*data)[2999].asData());
}

// What the writer writes, the reader reads: 512 levels of nesting go both
// ways, a 513th is refused by both.
TEST(PropertyListValues, NestingBoundIsTheSameForWritingAndReading) {
  // The innermost array counts as level 1 and the loop wraps it levels - 1 times, so nested(3) is
  // [[["leaf"]]]. The string inside isn't counted as a level.
  auto nested = [](int levels) {
    Value v = Value(Array{Value("leaf")});
    for (int i = 1; i < levels; ++i) v = Value(Array{v});
    return v;
  };
  auto bytes = writePropertyList(nested(512), PlistFormat::Binary);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(readPropertyList(*bytes), nested(512));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(writePropertyList(nested(513), PlistFormat::Binary, "deep"));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("nested deeper than 512"), std::string::npos);
}

// libplist's getters lose these; the layer must not.
TEST(PropertyListValues, ExactDatesIntegersAndUidsRoundTrip) {
  // The dates lie just before and far from the 2001 epoch, and 1.0 / 3 needs its full double
  // precision. As 64-bit patterns, -1 and UINT64_MAX are identical, so they stay distinct only if
  // the sign is kept. 1 << 63 is the first integer above INT64_MAX.
  const Value v(Array{Date{-0.5}, Date{-1e10}, Date{6.3e10}, Date{1.0 / 3}, std::int64_t{-1}, UINT64_MAX,
                      std::uint64_t{1} << 63, Uid{7}, Value(Dictionary{})});
  auto bytes = writePropertyList(v, PlistFormat::Binary);
  ASSERT_TRUE(bytes);
  auto back = readPropertyList(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);

  // XML rounds dates down to the second, also before 2001, and writes
  // four-digit years.
  const double year1 = -63113904000.0;  // 0001-01-01T00:00:00Z
  // Rounding down turns -0.5 into -1 and 12.75 into 12. Cutting off the fraction would also give
  // 12 but would turn -0.5 into 0, a second too late. The year 1 date checks that the year is
  // padded to four digits.
  bytes = writePropertyList(Value(Array{Date{-0.5}, Date{12.75}, Date{year1}}), PlistFormat::Xml);
  ASSERT_TRUE(bytes);
  const std::string xml(bytes->begin(), bytes->end());
  EXPECT_NE(xml.find("<date>0001-01-01T00:00:00Z</date>"), std::string::npos) << xml;
  back = readPropertyList(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value(Array{Date{-1}, Date{12}, Date{year1}}));
}

TEST(PropertyListValues, XmlMayHoldAScalarAtTheTop) {
  auto bytes = writePropertyList(Value("alone"), PlistFormat::Xml);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(readPropertyList(*bytes), Value("alone"));
}

TEST(PropertyListValues, ValuesThatAreNotPropertyListsAreNotWritten) {
  // A null is refused at the top and deep inside, and a zero character is refused in a string and
  // in a key. The explicit lengths 3 and 2 keep the zero in the std::string, since a literal alone
  // would end in front of it.
  const Value cases[] = {
      Value(),
      Value(Dictionary{{"show", Dictionary{{"cue", Value()}}}}),
      Value(Array{std::string("a\0b", 3)}),
      Value(Dictionary{{std::string("k\0", 2), 1}}),
  };
  for (const Value& v : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(writePropertyList(v, PlistFormat::Binary, "bad"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ERROR: property list 'bad' not written"), std::string::npos) << log;
  }
  ::testing::internal::CaptureStdout();
  // The return value isn't needed here; what counts is that the message gives the path to the
  // null, with the keys joined by a slash.
  writePropertyList(Value(Dictionary{{"show", Dictionary{{"cue", Value()}}}}), PlistFormat::Xml);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("null value at 'show/cue'"), std::string::npos);
}

// Produces nesting without going through the writer, which refuses more than 512 levels. An inner
// object takes five bytes, the marker 0xA1 and a 4-byte reference; with three levels the objects
// start at 8, 13 and 18 and the table at 19. The references need four bytes because 100,000
// objects exceed what two can number.
std::string deepBinaryArray(std::size_t levels) {
  // Object i is an array holding object i + 1; the last is empty. 4-byte refs and offsets.
  std::string b = "bplist00";
  std::vector<std::uint32_t> offsets;
  auto be32 = [&](std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(x >> s);
  };
  for (std::size_t i = 0; i < levels; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    if (i + 1 < levels) {
      b += '\xA1';
      be32(static_cast<std::uint32_t>(i + 1));
    } else {
      b += '\xA0';
    }
  }
  const auto table = static_cast<std::uint32_t>(b.size());
  for (auto o : offsets) be32(o);
  b += std::string(6, '\0');
  b += '\x04';
  b += '\x04';
  auto be64 = [&](std::uint64_t x) {
    for (int s = 56; s >= 0; s -= 8) b += static_cast<char>(x >> s);
  };
  be64(levels);
  be64(0);
  be64(table);
  return b;
}

// 40 arrays, each holding the next twice: 2^40 values once expanded.
std::string sharedBinaryArrays() {
  // The whole document is under 200 bytes. The 39 arrays with two references take 3 bytes each and
  // the empty one takes 1, so the offset table starts at 8 + 117 + 1 = 126. Offsets are stored in
  // one byte, which holds while 9 + 3 * (n - 1) stays within 255, that is up to n = 83.
  std::string b = "bplist00";
  const int n = 40;
  std::vector<std::uint8_t> offsets;
  for (int i = 0; i < n; ++i) {
    offsets.push_back(static_cast<std::uint8_t>(b.size()));
    if (i + 1 < n) {
      b += '\xA2';
      b += static_cast<char>(i + 1);
      b += static_cast<char>(i + 1);
    } else {
      b += '\xA0';
    }
  }
  const auto table = static_cast<std::uint8_t>(b.size());
  for (auto o : offsets) b += static_cast<char>(o);
  b += std::string(6, '\0');
  b += '\x01';
  b += '\x01';
  // A 64-bit number with its high byte first: seven zeros and the value. It works because both n
  // and the table position fit in one byte.
  b += std::string(7, '\0') + static_cast<char>(n);
  b += std::string(8, '\0');
  b += std::string(7, '\0') + static_cast<char>(table);
  return b;
}

TEST(PropertyListErrors, MalformedInputIsLoggedAndGivesNothing) {
  std::string valid;
  {
    auto bytes = writePropertyList(Value(Dictionary{{"a", Array{1, "two"}}}), PlistFormat::Binary);
    valid.assign(bytes->begin(), bytes->end());
  }
  std::string badOffset = valid;
  // The last eight bytes of the file give the position of the offset table, and this changes the
  // lowest of them.
  badOffset[badOffset.size() - 1] = '\x7F';  // offset table beyond the data
  std::string unknownMarker = valid;
  // Byte 8 is the first after the "bplist00" header, so this replaces an object's marker and
  // leaves the offsets and trailer intact.
  unknownMarker[8] = '\x70';
  std::string selfContaining = "bplist00";
  selfContaining += "\xA1\x00";                         // array holding object 0: itself
  selfContaining += '\x08';                             // offset table
  selfContaining += std::string(6, '\0') + "\x01\x01";  // sizes
  selfContaining += std::string(7, '\0') + '\x01' + std::string(8, '\0') + std::string(7, '\0') + '\x0A';
  // The arrays are never closed, yet the expected reason is the depth. The reader therefore has to
  // stop on the way down and not wait for the missing end tags.
  std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) deepXml += "<array>";
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "empty"},
      {"text", "hello, world", "not a property list"},
      {"truncated binary", valid.substr(0, valid.size() / 2), ""},
      {"binary trailer out of range", badOffset, "bad"},
      {"binary that contains itself", selfContaining, "contains itself"},
      {"deep binary", deepBinaryArray(100000), "nested deeper"},
      {"shared binary objects", sharedBinaryArrays(), "expands into more"},
      {"newer binary", "bplist15" + valid.substr(8), "unsupported"},
      {"unclosed XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>", "malformed XML"},
      {"XML dictionary without keys", "<plist version=\"1.0\"><dict><string>a</string></dict></plist>", ""},
      {"binary with an unknown object", unknownMarker, ""},
      {"deep XML", deepXml, "nested deeper"},
      {"XML entities",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist "
       "version=\"1.0\"><array><string>&b;&e;</string></array>"
       "</plist>",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    auto v = readPropertyList(c.bytes, c.name);
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The entity document may read, but never with an entity expanded.
    if (v) {
      // The entity document is the one case that may give a value; any other that reads fails on
      // its name. There is then no error to look for, so the log checks are skipped.
      EXPECT_EQ(std::string(c.name), "XML entities");
      // Entity b stands for eight times a, which would expand to 80 letters. The second check
      // looks for "root:", text that a Unix passwd file would bring in through the external entity
      // e.
      EXPECT_EQ((*v)[0].stringValue().find("aaaa"), std::string::npos);
      EXPECT_EQ((*v)[0].stringValue().find("root:"), std::string::npos);
      continue;
    }
    EXPECT_NE(log.find(std::string("ERROR: property list '") + c.name + "' unreadable: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
}

// Every byte of a small binary and XML property list, changed in turn: the
// reader may refuse, but never crashes or reads outside the data.
TEST(PropertyListErrors, CorruptedBytesNeverCrash) {
  // The value combines integers, a string, a real, a date, data, a boolean and nested containers,
  // so the changed bytes hit many kinds of object. 1 << 40 needs an 8-byte integer.
  const Value v(Dictionary{{"a", Array{1, "two", 3.5, Date{1}, Data{1, 2}}},
                           {"b", Dictionary{{"c", true}, {"d", std::int64_t{1} << 40}}}});
  for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
    const Data good = *writePropertyList(v, format);
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t x : {0x00, 0x0F, 0x7F, 0xFF}) {
        // Starts again from the intact bytes, so a single byte differs per attempt. The result is
        // ignored, because a changed letter inside a string can still give a readable list.
        Data bad = good;
        bad[i] = x;
        std::string error;
        (void)parsePropertyList(bad, &error);
      }
    }
  }
}

TEST_F(PropertyListTest, MissingFileIsLoggedAndGivesNothing) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(readPropertyListFile(dir_ / "none.plist"));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("No such file"), std::string::npos);
}

TEST(PropertyListValues, DictionariesAreWrittenInKeyOrder) {
  Value v;
  // The keys are set in an order that isn't sorted. The comparison is by character code, so "Mid"
  // comes first: 'M' is 0x4D and 'a' is 0x61. The first set() also turns the null Value into a
  // dictionary.
  for (const char* k : {"zeta", "alpha", "Mid", "beta"}) v.set(k, k);
  auto bytes = writePropertyList(v, PlistFormat::Xml);
  ASSERT_TRUE(bytes);
  const std::string xml(bytes->begin(), bytes->end());
  EXPECT_LT(xml.find("<key>Mid</key>"), xml.find("<key>alpha</key>"));
  EXPECT_LT(xml.find("<key>alpha</key>"), xml.find("<key>beta</key>"));
  EXPECT_LT(xml.find("<key>beta</key>"), xml.find("<key>zeta</key>"));
}

}  // namespace
}  // namespace zelo
