/*
 * Builds profile blobs from XML files in temporary folders and reads them back, both through the
 * reader functions and by walking the descriptors directly. A build first parses the XML with a
 * peek object, then packs the fixture ID, the XML text, and any model files and default
 * configuration that can be found into one block with a header. Further tests feed handmade or
 * damaged bytes to the readers, check which side files are left out, and cover fixture keys and
 * the archive of legacy names.
 */
#include "profiles/ProfileBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "console/VCDesc.h"
#include "core/VBlob.h"
#include "profiles/VProfileXMLPeek.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Owns a block that must be released with free, not delete. The span and the descriptors point
// into that block, so they are valid only while the Blob lives.
struct Blob {
  std::unique_ptr<uint8_t, decltype(&std::free)> block{nullptr, &std::free};
  uint32_t size = 0;
  std::span<const uint8_t> span() const { return {block.get(), size}; }
  VCDesc top() const { return VCDescBegin(block.get() + kProfileBlobHeaderBytes); }
  VCDesc key(uint16_t k) const { return VCDescFindKey(top(), k); }
};

Blob build(const fs::path& xml) {
  VProfileXMLPeek peek{xml};
  // The builder takes the peek's results, so Parse has to run first.
  EXPECT_TRUE(peek.Parse());
  Blob b;
  b.block.reset(BuildProfileBlobFromXML(xml, peek));
  // The builder returns a bare pointer; the size is known only from the header's length field.
  b.size = reinterpret_cast<const VBlobHeader*>(b.block.get())->length;
  return b;
}

std::string profileXML(const std::string& date, const std::string& body = "") {
  return "<?xml version=\"1.0\"?>\n<profile manufacturer=\"Acme\" name=\"Spot\" format=\"0.7\" mod_date=\"" +
         date + "\">\n" + body + "</profile>\n";
}

std::string incompressible(size_t n) {
  // The fixed seed gives the same bytes on every run. Random bytes do not shrink, which lets a
  // test see data stored uncompressed.
  std::mt19937 rng(7);
  std::string s(n, 0);
  for (char& c : s) c = char(rng());
  return s;
}

// A fixture folder: profile, side files, a configuration in a subfolder, and
// a library folder at a temporary data home.
struct FixtureFolder {
  // The home must be declared before the library path, whose initialiser uses it: members are
  // initialised in declaration order.
  testkit::TempHome home;
  testkit::TempDir dir;
  fs::path library = home.home() / ".local/share/ZeloPlayer/Library";
  fs::path xml;
  FixtureFolder() {
    fs::create_directories(library / "Models");
    std::ofstream(library / "Models/yoke.obj") << "v 0 0 0\n";
    dir.write("head.obj", std::string(3000, 'h'));
    dir.write("icon.png", "PNG");
    dir.write("gobo.png", incompressible(500));
    fs::create_directories(dir / "configs");
    // The image paths are relative to the profile's folder, not to configs, where this file lies.
    // The second image does not exist.
    dir.write("configs/default.xml",
              "<configuration format=\"0.7\" mod_date=\"2011-01-01 00:00:00 +0000\">"
              "<value gobo_image=\"gobo.png\"/><value gobo_image=\"configs/missing.png\"/></configuration>");
    xml = dir.write("spot.xml",
                    profileXML("2000-06-01T12:00:00+00:00",
                               "<chronicle legacy_name=\"Spot Old, Spot Older\"/>"
                               "<info_3d model_3d_head=\"head.obj\" model_3d_yoke=\"/Models/yoke.obj\" "
                               "model_3d_hook=\"/Models/absent.obj\" model_3d_whole=\"nothere.obj\"/>"
                               "<patch icon=\"icon.png\" default_configuration=\"configs/default.xml\"/>"));
  }
};

std::vector<uint16_t> topKeys(const Blob& b) {
  std::vector<uint16_t> keys;
  // Keeps the stored order, so a test can check the sequence of keys as well as their presence.
  for (VCDesc d = b.top(); !VCDescIsEnd(d); d = VCDescNext(d)) keys.push_back(VCDescKey(d));
  return keys;
}

// role -> (path as written, bytes)
std::map<std::string, std::pair<std::string, Bytes>> fileEntries(VCDesc list) {
  // The map key is role and path joined by a colon, so two files of one role stay apart. An end
  // descriptor or a non-list gives an empty map, and an entry without data gives empty bytes.
  std::map<std::string, std::pair<std::string, Bytes>> out;
  for (VCDesc e = VCDescChildren(list); VCDescIsList(list) && !VCDescIsEnd(e); e = VCDescNext(e)) {
    auto data = VCDescCopyData(VCDescFindChild(e, kProfileKeyFileData));
    out[VCDescStdString(VCDescFindChild(e, kProfileKeyFileRole)) + ":" +
        VCDescStdString(VCDescFindChild(e, kProfileKeyFilePath))] = {
        VCDescStdString(VCDescFindChild(e, kProfileKeyFilePath)), data ? *data : Bytes{}};
  }
  return out;
}

TEST(ProfileBlob, LayoutOfABuiltBlob) {
  FixtureFolder f;
  Blob b = build(f.xml);
  const auto* h = reinterpret_cast<const VBlobHeader*>(b.block.get());
  EXPECT_EQ(h->classID, 189);
  EXPECT_EQ(h->subID, 0);
  EXPECT_EQ(h->version, 1);
  EXPECT_EQ(h->index, 0u);
  EXPECT_NE(h->time, 0u);
  // The checksum is worked out again over the full length and must equal the stored one.
  EXPECT_EQ(h->checksum, VBlobChecksum(h, b.size));
  EXPECT_EQ(b.block.get()[b.size - 1], 0);
  EXPECT_EQ(b.block.get()[b.size - 2], 0);
  // Validation starts after the 24 header bytes and answers 0 when it finds no error.
  EXPECT_EQ(VCDescValidate(b.block.get() + 24, b.size - 24, 65535, false), 0u);
  // The order is the order of writing, not ascending. 12 and 17 are there because this profile has
  // side files and a configuration; profiles without them stop at 30.
  EXPECT_EQ(topKeys(b), (std::vector<uint16_t>{1, 2, 4, 30, 12, 17}));
  // The descriptor ends exactly at the end marker, the blob's last two bytes.
  VCDesc last = b.top();
  while (!VCDescIsEnd(VCDescNext(last))) last = VCDescNext(last);
  EXPECT_EQ(VCDescNext(last).mData, b.block.get() + b.size - 2);

  // The XML names no mode, so the third component of the ID is a hyphen.
  EXPECT_EQ(GetProfileBlobFixtureID(b.span()), "Acme/Spot/-");
  EXPECT_EQ(GetProfileBlobLegacyNames(b.span()), (std::vector<std::string>{"Spot Old", "Spot Older"}));
  const std::string xmlText = testkit::readFile(f.xml);
  EXPECT_EQ(VCDescCopyData(b.key(kProfileKeyXML)), Bytes(xmlText.begin(), xmlText.end()));

  // Side files: the head next to the XML, the yoke from the library; no icon,
  // nothing for missing files.
  auto files = fileEntries(b.key(kProfileKeyExtraFiles));
  // Four models are named and two exist. The icon exists as well but gets no entry.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["model_3d_head:head.obj"].second, Bytes(3000, 'h'));
  EXPECT_EQ(files["model_3d_yoke:/Models/yoke.obj"].second, (Bytes{'v', ' ', '0', ' ', '0', ' ', '0', '\n'}));

  // The configuration, and its image resolved against the profile's folder.
  VCDesc config = b.key(kProfileKeyConfiguration);
  ASSERT_TRUE(VCDescIsList(config));
  // The configuration text is stored compressed, unlike the image below, so the type tells which
  // form was chosen.
  EXPECT_EQ(VCDescType(VCDescFindChild(config, kProfileKeyConfigurationXML)), kVCDescCompressed);
  auto images = fileEntries(VCDescFindChild(config, kProfileKeyExtraFiles));
  ASSERT_EQ(images.size(), 1u);
  // Children are counted from 1, so this is the first and only image entry.
  VCDesc image =
      VCDescFindChild(VCDescChild(VCDescFindChild(config, kProfileKeyExtraFiles), 1), kProfileKeyFileData);
  EXPECT_EQ(VCDescType(image), kVCDescData);  // incompressible
  EXPECT_EQ(images["gobo_image:gobo.png"].second.size(), 500u);
}

TEST(ProfileBlob, MissingLibraryAndNoSideFiles) {
  testkit::TempHome home;  // no Library folder
  testkit::TempDir dir;
  auto xml =
      dir.write("p.xml", profileXML("2030-06-01T08:30:15+00:00",
                                    "<info_3d model_3d_whole=\"/Models/w.obj\"/><patch icon=\"i.png\"/>"));
  dir.write("i.png", "PNG");
  Blob b = build(xml);
  // The missing model and the unpacked icon leave no empty list behind: the extra files key is
  // absent altogether.
  EXPECT_EQ(topKeys(b), (std::vector<uint16_t>{1, 2, 4, 30}));
}

TEST(ProfileBlob, FilesTooLargeToReadBackAreLeftOut) {
  testkit::TempHome home;
  testkit::TempDir dir;
  std::ofstream(dir / "huge.obj").close();
  // One byte over 1 GiB, 1073741825 bytes. The file is left out and the build still succeeds.
  fs::resize_file(dir / "huge.obj", (uint64_t(1) << 30) + 1);  // sparse: nothing is written
  auto xml =
      dir.write("p.xml", profileXML("2000-06-01T00:00:00+00:00", "<info_3d model_3d_whole=\"huge.obj\"/>"));
  Blob b = build(xml);
  EXPECT_EQ(topKeys(b), (std::vector<uint16_t>{1, 2, 4, 30}));
}

TEST(ProfileBlob, DatesReadBackToTheSecond) {
  testkit::TempHome home;
  testkit::TempDir dir;
  struct Case {
    // Seconds since 1970 in UTC. The second value is the start of its day, 1906502400, plus 86399
    // seconds.
    const char* text;
    double unix;
  } cases[] = {{"2000-06-01T00:00:00+00:00", 959817600.0}, {"2030-06-01T23:59:59+00:00", 1906588799.0}};
  for (auto c : cases) {
    Blob b = build(dir.write("d.xml", profileXML(c.text)));
    EXPECT_DOUBLE_EQ(GetProfileBlobModDate(b.span()).unixTime(), c.unix) << c.text;
  }
}

// A blob of just the header and the given descriptor bytes.
Bytes handMade(Bytes desc) {
  // The header stays zero, its length field included, so the readers get the real size from the
  // span.
  Bytes b(24, 0);
  b.insert(b.end(), desc.begin(), desc.end());
  return b;
}

TEST(ProfileBlob, ReadersDefaults) {
  Bytes noKeys = handMade({0x31, 0x05, 0x00, 0x00});
  // A blob without a date reads as the current time. The tolerance of five seconds covers the time
  // between the two clock readings.
  double now = zelo::Date::now().unixTime();
  EXPECT_NEAR(GetProfileBlobModDate(noKeys).unixTime(), now, 5.0);
  EXPECT_TRUE(GetProfileBlobLegacyNames(noKeys).empty());
  EXPECT_EQ(GetProfileBlobFixtureID(noKeys), "");
  // Key 1 as a plain string is not a fixture ID.
  EXPECT_EQ(GetProfileBlobFixtureID(handMade({0x51, 0x84, 0x01, 0x00, 'x', 0x00, 0x00, 0x00})), "");
  // A damaged blob reads as the defaults, without reading past its end.
  Bytes damaged = handMade({0x51, 0x81, 0xFF, 0x7F, 0x00});
  EXPECT_EQ(GetProfileBlobFixtureID(damaged), "");
  EXPECT_TRUE(GetProfileBlobLegacyNames(damaged).empty());
  // Ten bytes are shorter than the 24-byte header, so there is no descriptor to look at.
  EXPECT_EQ(GetProfileBlobFixtureID(Bytes(10, 0)), "");
}

TEST(ProfileBlob, FewerThanThreeComponents) {
  testkit::TempHome home;
  testkit::TempDir dir;
  auto xml = dir.write("p.xml", profileXML("2000-06-01T00:00:00+00:00"));
  VProfileXMLPeek peek{xml};
  peek.Parse();
  // Replaces the parsed ID after Parse, since the parsed one would have three components. With
  // two, the builder still writes the ID list but leaves it empty, and the reader answers an empty
  // string.
  peek.fixtureID = "Acme/Spot";
  std::unique_ptr<uint8_t, decltype(&std::free)> block(BuildProfileBlobFromXML(xml, peek), &std::free);
  uint32_t size = reinterpret_cast<const VBlobHeader*>(block.get())->length;
  VCDesc id = VCDescFindKey(VCDescBegin(block.get() + 24), kProfileKeyFixtureID);
  EXPECT_TRUE(VCDescIsList(id));
  EXPECT_EQ(VCDescChildCount(id), 0u);
  EXPECT_EQ(GetProfileBlobFixtureID({block.get(), size}), "");
}

// Three ways out of the folder are tried: a relative path that climbs, a link inside the folder
// that points outside, and a library path that climbs. None may end up in the blob.
TEST(ProfileBlob, SideFilesMayNotLeaveTheirFolder) {
  FixtureFolder f;
  testkit::TempDir outside;
  outside.write("secret.txt", "SECRET");
  fs::create_symlink(outside / "secret.txt", f.dir / "link.obj");
  // Worked out at run time because the temporary folders have no fixed names.
  std::string escape = fs::relative(outside / "secret.txt", f.dir.path()).string();
  auto xml = f.dir.write("evil.xml", profileXML("2000-06-01T00:00:00+00:00",
                                                "<info_3d model_3d_head=\"" + escape +
                                                    "\" model_3d_hook=\"link.obj\" "
                                                    "model_3d_yoke=\"/../../../../../../etc/hostname\"/>"));
  Blob b = build(xml);
  // Looking up an absent key gives an end descriptor. It shows that no side file was taken, not
  // even as an entry without data.
  EXPECT_TRUE(VCDescIsEnd(b.key(kProfileKeyExtraFiles)));
  std::string all(reinterpret_cast<const char*>(b.block.get()), b.size);
  // The search is case-sensitive, so the file name in lower case, which is part of the XML, cannot
  // match.
  EXPECT_EQ(all.find("SECRET"), std::string::npos);
}

TEST(ProfileBlob, FixtureKey) {
  // Slashes become hyphens, and the third component is itself a hyphen, hence two at the end.
  // Spaces are kept, and an ID with two components gives an empty key.
  EXPECT_EQ(std::string(GetFixtureKey("Acme/Spot/-").View()), "Acme-Spot--");
  EXPECT_EQ(std::string(GetFixtureKey("Acme/Spot/16 bit").View()), "Acme-Spot-16 bit");
  EXPECT_EQ(GetFixtureKey("Acme/Spot").Length(), 0);
}

fs::path fixture(const char* name) {
  // Without the variable the path is relative to the working directory, so the tests then have to
  // run from the source root.
  const char* source = std::getenv("ZELO_SOURCE_DIR");
  return fs::path(source ? source : ".") / "profiles/tests/fixtures" / name;
}

TEST(LegacyNameArchive, RoundTripAndForeignArchives) {
  Bytes ours = ArchiveLegacyNames({"A", "B"});
  ASSERT_FALSE(ours.empty());
  // The first eight bytes are the signature of a binary property list.
  EXPECT_EQ(std::string(ours.begin(), ours.begin() + 8), "bplist00");
  EXPECT_EQ(UnarchiveLegacyNames(ours), (std::vector<std::string>{"A", "B"}));
  // An empty list comes back as an empty vector. That differs from no result, which stands for an
  // archive that could not be read.
  EXPECT_EQ(UnarchiveLegacyNames(ArchiveLegacyNames({})), std::vector<std::string>{});

  // Written independently (Python's plistlib, with its own UIDs).
  std::string independent = testkit::readFile(fixture("legacy_names_ab.bplist"));
  ASSERT_FALSE(independent.empty());
  EXPECT_EQ(UnarchiveLegacyNames({reinterpret_cast<const uint8_t*>(independent.data()), independent.size()}),
            (std::vector<std::string>{"A", "B"}));

  std::string foreign = testkit::readFile(fixture("legacy_names_foreign_class.bplist"));
  ASSERT_FALSE(foreign.empty());
  // The file is there and not empty, as checked above, so the missing result comes from its
  // contents and not from a failed read.
  EXPECT_FALSE(
      UnarchiveLegacyNames({reinterpret_cast<const uint8_t*>(foreign.data()), foreign.size()}).has_value());
  EXPECT_FALSE(UnarchiveLegacyNames(Bytes{'n', 'o', 'p', 'e'}).has_value());
}

}  // namespace
