// The command line, the order of the run, the output forms and the fallback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "meshbake/FallbackShape.h"
#include "meshbake/Options.h"
#include "meshbake/VertexArrayFile.h"
#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

using test::contains;
using test::runInProcess;

// The smallest model with a face, carrying positions only. Later size checks rest on it: three
// vertices of 12 bytes and one list of three indices.
const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Runs the argument parser alone, against a memory stream, and returns a copy of the settings it
// filled in. Each call builds a fresh Run, so neither settings nor the error count carry over from
// an earlier call. Both out parameters may be null.
Settings parse(std::vector<std::string> args, int* errors = nullptr, std::string* printed = nullptr) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  Run run(out);
  parseArguments(run, args);
  // open_memstream brings text and size up to date only on a flush or close, so the stream is
  // closed before they are read. The buffer is malloc memory that the caller must free.
  std::fclose(out);
  if (printed) printed->assign(text, size);
  std::free(text);
  if (errors) *errors = run.errors;
  return run.settings;
}

TEST(MeshbakeDriver, NoArgumentsPrintsUsageAndTouchesNothing) {
  testkit::TempDir dir;
  // Output paths are relative by default (meshbake.out), so the run is moved into an empty folder
  // where a stray file would show up in the last check.
  std::filesystem::current_path(dir.path());
  test::Outcome o = runInProcess({});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(
      o.out,
      "mach_timebase_info: 1 / 1 (0)\n"
      "\nmeshbake - Zelo Ostrel Vertex Array Compiler v1.3\n"
      "    usage: meshbake [-q] [-t <type>] [-d detail] [-sm] [-s scale] [-o <output_file>] <input_file>\n"
      "    -o set output file name - defaults to meshbake.out\n"
      "    -C <label> output C source file with label\n"
      "    -t set type of file [ai, obj]\n"
      "    -d set detail (__ZELO__ detail xx in file overrides\n"
      "    -c centre image\n"
      "    -n normalise image size to +/- 1.0\n"
      "    -f flatten to single array of GL_TRIANGLES\n"
      "    -q (quiet) suppresses all output except error messages\n"
      "    -s <scale> sets file scale\n"
      "    -sm enables auto-smoothing\n"
      "    -v (verbose) extra progress information!\n"
      "    -m set output file modification date\n"
      "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Fixes what -q leaves in place: the timebase line, the banner, the C file line and the closing
// time. The summary and the reader's progress lines must be gone.
TEST(MeshbakeDriver, QuietRunKeepsTimebaseBannerCFileAndTimingLines) {
  testkit::TempDir dir;
  auto in = dir.write("tri.obj", kTriangleObj);
  auto outPath = dir / "tri.c";
  test::Outcome o = runInProcess({"-q", "-C", "tri", "-t", "obj", "-o", outPath.string(), in.string()});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(
      o.out.starts_with("mach_timebase_info: 1 / 1 (0)\n\nmeshbake - Zelo Ostrel Vertex Array Compiler v1.3\n"
                        "  generate C file tri\n"))
      << o.out;
  EXPECT_TRUE(o.out.ends_with(" seconds\n\n")) << o.out;
  // The trailing "0." also requires the run to finish in under a second.
  EXPECT_TRUE(contains(o.out, "meshbake: processing completed in 0.")) << o.out;
  EXPECT_FALSE(contains(o.out, "summary")) << o.out;
  EXPECT_FALSE(contains(o.out, "read ok")) << o.out;
}

TEST(MeshbakeDriver, OptionRules) {
  int errors = 0;
  // Long spellings count as their short options, and the second letter of -sm and -yz may be a
  // capital. The first letter may not, as the illegal cases below show. The file type ignores
  // case.
  Settings s = parse({"-normalise", "-quiet", "-verbose", "-sM", "-yZ", "a.obj", "-t", "OBJ"}, &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(s.normalise && s.quiet && s.verbose && s.smooth && s.swapYZ);
  EXPECT_EQ(s.fileType, FileType::Obj);

  // -s takes a value and -sm does not, so the two must be told apart by the second letter before a
  // value is consumed.
  s = parse({"-s", "2", "-sm"}, &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_FLOAT_EQ(s.scale, 2.0f);
  EXPECT_TRUE(s.smooth);

  // Any other letter after -s, here x, still means scale and still takes the next argument. Of
  // several plain arguments the last one becomes the input path.
  s = parse({"-sx", "2", "first.obj", "second.obj"}, &errors);
  EXPECT_FLOAT_EQ(s.scale, 2.0f);
  EXPECT_EQ(s.inputPath, "second.obj");

  // A value is the next argument whatever it begins with; bad numbers leave the setting.
  s = parse({"-o", "-x", "-d", "zz", "-s", "abc", "-p", "1, 2,3"}, &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(s.outputPath, "-x");
  // With "zz" refused, the detail stays at its default of 8, and likewise the scale below stays at
  // 0, the value that stands for no scale given.
  EXPECT_EQ(s.detail, 8);
  EXPECT_EQ(s.scale, 0.0f);
  ASSERT_TRUE(s.origin.has_value());
  EXPECT_EQ(*s.origin, (std::array<float, 3>{1, 2, 3}));
  // Blanks may follow a comma in the origin but not precede it: "1, 2,3" is read, while "1 ,2,3"
  // leaves the origin unset.
  EXPECT_FALSE(parse({"-p", "1 ,2,3"}).origin.has_value());

  // Each row must raise exactly one error. In the -S row the "1" left over is taken as a plain
  // argument, and in the "a.obj -o" row a known option counts as illegal because its value is
  // missing at the end of the list.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } illegal[] = {
      {{"-SM"}, "### meshbake: error - illegal option (-SM)\n"},
      {{"-YZ"}, "### meshbake: error - illegal option (-YZ)\n"},
      {{"-yx"}, "### meshbake: error - illegal option (-yx)\n"},
      {{"-"}, "### meshbake: error - illegal option (-)\n"},
      {{"-S", "1"}, "### meshbake: error - illegal option (-S)\n"},
      {{"a.obj", "-o"}, "### meshbake: error - illegal option (-o)\n"},
      {{"-t", "ai"}, "### meshbake: error - (-t ai) is not a valid file type\n"},
  };
  for (const Case& c : illegal) {
    std::string printed;
    parse(c.args, &errors, &printed);
    EXPECT_EQ(errors, 1) << c.message;
    EXPECT_TRUE(contains(printed, c.message)) << printed;
  }
}

// Errors found before a model is read leave no output file, unlike reader errors, which write the
// fallback shape. Every run here shares one output path, so the checks that it does not exist
// cover the runs before them.
TEST(MeshbakeDriver, BadTypeExitsWithoutOutput) {
  testkit::TempDir dir;
  auto in = dir.write("tri.obj", kTriangleObj);
  auto outPath = dir / "out.vtxa";
  test::Outcome o = runInProcess({"-t", "ai", "-o", outPath.string(), in.string()});
  // Status -1 appears as 255, the value that fits an exit byte.
  EXPECT_EQ(o.status, 255);
  EXPECT_TRUE(contains(o.out, "### meshbake: error - (-t ai) is not a valid file type\n"));
  EXPECT_FALSE(std::filesystem::exists(outPath));

  o = runInProcess({"-t", "obj", "-o", outPath.string()});
  EXPECT_EQ(o.status, 255);
  EXPECT_TRUE(contains(o.out, "### meshbake: error - input file name required\n"));
  o = runInProcess({"-t", "obj", "-o", outPath.string(), (dir / "missing.obj").string()});
  EXPECT_EQ(o.status, 255);
  EXPECT_TRUE(contains(o.out, "### meshbake: error opening input file\n"));
  // A folder given as input is reported just like a missing file.
  o = runInProcess({"-t", "obj", "-o", outPath.string(), dir.path().string()});
  EXPECT_TRUE(contains(o.out, "### meshbake: error opening input file\n"));
  EXPECT_FALSE(std::filesystem::exists(outPath));
}

// Checks the built-in shape by parsing it as a real output file, so the table has to follow the
// same format as compiled models: sizes, bounds, list kinds and index ranges.
TEST(MeshbakeDriver, FallbackShapeHasItsForm) {
  std::span<const uint32_t> w = fallbackShapeWords();
  ASSERT_EQ(w.size() * 4, 1824u);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4);
  auto image = parseImage(bytes);
  ASSERT_TRUE(image.has_value());
  // The first word is the size of the whole image in bytes: 456 words of 4 bytes make 1824.
  EXPECT_EQ(w[0], 1824u);
  EXPECT_EQ(image->magic, kMagicSource);
  EXPECT_EQ(image->layout, kGL_V2F);
  EXPECT_EQ(image->stride, 8u);
  ASSERT_EQ(image->count, 100u);
  EXPECT_FLOAT_EQ(image->xMin, -0.8908f);
  EXPECT_FLOAT_EQ(image->xMax, 0.8907f);
  EXPECT_FLOAT_EQ(image->yMin, -0.9997f);
  EXPECT_FLOAT_EQ(image->yMax, 1.0f);
  // GL_V2F has two floats per vertex, which is the stride of 8 bytes. Vertex i therefore has its x
  // at v[2 * i] and its y at v[2 * i + 1].
  const float* v = reinterpret_cast<const float*>(image->vertexData.data());
  float first[6] = {-0.2934f, -0.9093f, -0.2985f, -0.8412f, -0.1951f, -0.6723f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(v[i], first[i]);
  // The stored bounds must enclose all 100 vertices.
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_GE(v[2 * i], image->xMin);
    EXPECT_LE(v[2 * i], image->xMax);
    EXPECT_GE(v[2 * i + 1], image->yMin);
    EXPECT_LE(v[2 * i + 1], image->yMax);
  }
  ASSERT_EQ(image->lists.size(), 21u);
  // Lists 0 to 7 are strips, 8 to 19 are fans and list 20 holds separate triangles. An index must
  // stay below the vertex count of 100, or drawing would read past the vertex data.
  for (size_t i = 0; i < 21; ++i) {
    uint32_t expected = i < 8 ? kGL_TRIANGLE_STRIP : (i < 20 ? kGL_TRIANGLE_FAN : kGL_TRIANGLES);
    EXPECT_EQ(image->lists[i].primitive, expected) << i;
    for (uint32_t index : image->lists[i].indices) EXPECT_LT(index, 100u);
  }
  EXPECT_EQ(std::vector<uint32_t>(image->lists[0].indices.begin(), image->lists[0].indices.end()),
            (std::vector<uint32_t>{38, 1, 31, 2, 30, 28, 29}));
  // Separate triangles need a multiple of three indices; 12 make four triangles.
  EXPECT_EQ(image->lists[20].indices.size(), 12u);
  EXPECT_EQ(w[w.size() - 1], 0u);
  EXPECT_EQ(w[w.size() - 2], 0u);
}

TEST(MeshbakeDriver, ReaderErrorWritesFallbackInEitherForm) {
  testkit::TempDir dir;
  auto in = dir.write("bad.obj", "v 0 0 0\nf 1 2 3\n");
  auto outPath = dir / "out.vtxa";
  test::Outcome o = runInProcess({"-t", "obj", "-o", outPath.string(), in.string()});
  EXPECT_EQ(o.status, 255);
  EXPECT_TRUE(contains(o.out, "line 2, vertex index out of range\n")) << o.out;
  std::span<const uint32_t> fallback = fallbackShapeWords();
  // The binary file is the table word for word. It keeps kMagicSource in word 1 even here, where a
  // compiled model would have kMagicBinary.
  EXPECT_EQ(test::fileWords(outPath), std::vector<uint32_t>(fallback.begin(), fallback.end()));
  EXPECT_FALSE(contains(o.out, "summary"));
  // The time line is printed after a failure too, though the summary is not.
  EXPECT_TRUE(contains(o.out, "meshbake: processing completed in "));

  // In C-source mode the stand-in is framed like any C output.
  auto cPath = dir / "out.c";
  o = runInProcess({"-C", "shape", "-t", "obj", "-o", cPath.string(), in.string()});
  std::string text = testkit::readFile(cPath);
  // The first two words are the size, 0x720 = 1824, and kMagicSource.
  EXPECT_TRUE(text.starts_with(
      "// Generated by meshbake v1.3\n\nunsigned int shape[] =\n{\n\t0x00000720,\n\t0x5a764f43,\n"))
      << text.substr(0, 100);
  EXPECT_TRUE(text.ends_with("\t0x00000000,\n};\n\n"));
}

// Compiles one model in both forms and rebuilds the C text from the binary words. The two forms
// may differ in word 1 alone, the magic; any other difference in content or layout fails the
// comparison.
TEST(MeshbakeDriver, CSourceCarriesTheBinaryWordsWithItsOwnMagic) {
  testkit::TempDir dir;
  auto in = dir.write("tri.obj", kTriangleObj);
  auto bin = dir / "tri.vtxa";
  auto src = dir / "tri.c";
  ASSERT_EQ(runInProcess({"-t", "obj", "-o", bin.string(), in.string()}).status, 0);
  ASSERT_EQ(runInProcess({"-C", "label", "-t", "obj", "-o", src.string(), in.string()}).status, 0);
  std::vector<uint32_t> binary = test::fileWords(bin);
  ASSERT_GE(binary.size(), 2u);
  std::string expected = "// Generated by meshbake v1.3\n\nunsigned int label[] =\n{\n";
  char line[32];
  for (size_t i = 0; i < binary.size(); ++i) {
    // A line is a tab, ten characters of hex number, a comma and a line end, 13 characters and the
    // terminator, well within the 32 bytes.
    std::snprintf(line, sizeof line, "\t0x%08x,\n", i == 1 ? kMagicSource : binary[i]);
    expected += line;
  }
  expected += "};\n\n";
  EXPECT_EQ(testkit::readFile(src), expected);
  EXPECT_EQ(binary[1], kMagicBinary);
  EXPECT_EQ(binary[0], testkit::readFile(bin).size());
}

// A model that yields no geometry at all is a failed compile: the fallback
// shape, an error line and status -1, as for any reader error.
TEST(MeshbakeDriver, ModelWithoutGeometryWritesTheFallback) {
  std::string noise(4096, '\0');
  uint32_t seed = 104;
  // A fixed seed gives the same 4096 bytes on each run. The arithmetic is unsigned, so its
  // overflow wraps, and the shift takes bits 16 to 23 of each step.
  for (char& c : noise) c = char((seed = seed * 1103515245 + 12345) >> 16);
  // The rows hold input that reads without a syntax error yet draws nothing: vertices alone, lines
  // and points, a face without corners, an empty group, a rectangle of height 0, an empty file and
  // noise.
  struct Case {
    const char* type;
    std::string text;
    const char* line;
  } cases[] = {
      {"obj", "v 1 2 3\nv 4 5 6\n", "has no faces\n"},
      {"obj", "", "has no faces\n"},
      {"obj", "v 0 0 0\nv 1 0 0\nl 1 2\np 1\nf\n", "has no faces\n"},
      {"obj", noise, "has no faces\n"},
      {"svg", "<svg viewBox=\"0 0 10 10\">\n<g id=\"empty\"/>\n</svg>\n", "has no shapes\n"},
      {"svg", "<svg>\n<rect x=\"1\" y=\"2\" width=\"3\" height=\"0\"/>\n</svg>\n", "has no shapes\n"},
      {"svg", "", "has no shapes\n"},
      {"svg", noise, "has no shapes\n"},
  };
  testkit::TempDir dir;
  std::span<const uint32_t> fallback = fallbackShapeWords();
  for (const Case& c : cases) {
    auto in = dir.write("model", c.text);
    auto outPath = dir / "out.vtxa";
    // Goes through the real program, so 255 here is a true exit status and not just a return
    // value.
    test::Outcome o = test::runProcess(dir, {"-q", "-f", "-t", c.type, "-o", outPath.string(), in.string()});
    EXPECT_EQ(o.status, 255) << c.type << " " << c.text.substr(0, 40) << "\n" << o.out;
    EXPECT_TRUE(contains(o.out, "### meshbake: File:\"" + in.string() + "\" " + c.line)) << o.out;
    EXPECT_EQ(test::fileWords(outPath), std::vector<uint32_t>(fallback.begin(), fallback.end()));
  }
}

// Pins the summary as one exact block and ties its numbers to the file. The 2 by 1 quad, centred,
// reaches 1 in x and 0.5 in y; scaling by 0.98544 gives 0.99 and 0.49 as printed.
TEST(MeshbakeDriver, SummaryLinesInOrder) {
  testkit::TempDir dir;
  auto in = dir.write("quad.obj",
                      "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                      "f 1/1 2/2 3/3 4/4\n");
  auto outPath = dir / "out.vtxa";
  test::Outcome o = runInProcess({"-c", "-n", "-t", "obj", "-o", outPath.string(), in.string()});
  ASSERT_EQ(o.status, 0) << o.out;
  size_t at = o.out.find("  summary:\n");
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_EQ(o.out.substr(at, o.out.find("  writing") - at),
            "  summary:\n"
            "    options: centred normalised\n"
            "    vertex mode: GL_T2F_V3F\n"
            "    1 drawing lists, 4 vertices, 4 indices\n"
            "    object scaled by 0.985440\n"
            "    x=(-0.99 to 0.99), y=(-0.49 to 0.49)\n"
            "    texture s=(0.00 to 1.00), t=(0.00 to 1.00)\n")
      << o.out;
  // 192 bytes are the fixed 52, the texture record of 24, four vertices of 20 and one list of (4 +
  // 5) * 4 = 36.
  EXPECT_TRUE(contains(o.out, "  writing 192 bytes to output file '" + outPath.string() + "'\n"));
  std::vector<uint32_t> w = test::fileWords(outPath);
  // A record opens with its size in bytes and then its tag. The size of 24 leads from offset 8 to
  // the next record at 32, which is word 8, so that record's tag is word 9.
  EXPECT_EQ(w[2], 24u);  // texture-range record at offset 8
  EXPECT_EQ(w[3], kTagTexRange);
  EXPECT_EQ(w[9], kTagVertex);  // vertex record at offset 32
}

// A thumbnail is written only when -m and -j are both given, while -m alone still dates the output
// file. The render counter shows whether the hook was reached at all, apart from whether a file
// appeared.
TEST(MeshbakeDriver, ModificationDateAndThumbnailNeedBoth) {
  testkit::TempDir dir;
  auto in = dir.write("tri.obj", kTriangleObj);
  auto outPath = dir / "out.vtxa";
  auto jpg = dir / "thumb.jpg";
  int renders = 0;
  MeshbakeHooks hooks;
  hooks.renderThumbnail = [&](std::span<const uint8_t>) -> std::optional<ThumbnailPixels> {
    ++renders;
    // Three bytes per pixel, all of the same grey.
    return ThumbnailPixels(size_t(kThumbnailWidth) * kThumbnailHeight * 3, 40);
  };
  struct stat st;

  test::Outcome o =
      runInProcess({"-j", jpg.string(), "-t", "obj", "-o", outPath.string(), in.string()}, hooks);
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(renders, 0);
  EXPECT_FALSE(std::filesystem::exists(jpg));
  ASSERT_EQ(stat(outPath.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);  // untouched: about now

  // Text without a number counts as 0 seconds, which is the reference date itself, 2001-01-01.
  // There is no -j, so the renderer stays idle.
  o = runInProcess({"-m", "abc", "-t", "obj", "-o", outPath.string(), in.string()}, hooks);
  EXPECT_TRUE(contains(o.out, "meshbake: setting Modification date: 2001-01-01 00:00:00 +0000\n")) << o.out;
  ASSERT_EQ(stat(outPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kReferenceDateUnixSeconds);
  EXPECT_EQ(renders, 0);

  // Leading blanks and trailing letters are ignored, leaving 86400 seconds, one day past the
  // reference date. Both the thumbnail and the output file get that time.
  o = runInProcess({"-m", " 86400xyz", "-j", jpg.string(), "-t", "obj", "-o", outPath.string(), in.string()},
                   hooks);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(renders, 1);
  EXPECT_TRUE(contains(o.out, "meshbake: writing thumbnail to '" + jpg.string() + "'\n"));
  ASSERT_EQ(stat(jpg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kReferenceDateUnixSeconds + 86400);
  ASSERT_EQ(stat(outPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kReferenceDateUnixSeconds + 86400);

  // Without a GL context the thumbnail is missing and the status unchanged.
  std::filesystem::remove(jpg);
  hooks.renderThumbnail = [](std::span<const uint8_t>) { return std::optional<ThumbnailPixels>(); };
  o = runInProcess({"-m", "5", "-j", jpg.string(), "-t", "obj", "-o", outPath.string(), in.string()}, hooks);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(contains(o.out, "### meshbake: no GL context, thumbnail not written\n"));
  EXPECT_FALSE(std::filesystem::exists(jpg));
}

// A container is a header of 20 bytes, made of "ZvML", a four-byte inner type and 12 more bytes,
// followed by the model. The same file is run with the default hook and with one that accepts it.
TEST(MeshbakeDriver, Containers) {
  testkit::TempDir dir;
  std::string svg = "<svg>\n<path d=\"M 0 0 L 10 0 L 10 10 Z\"/>\n</svg>\n";
  // The explicit length of 4 keeps the zero byte after "SvG", which a plain literal would lose and
  // so shift the model to offset 19.
  std::string container = std::string("ZvML") + std::string("SvG\0", 4) + std::string(12, '\0') + svg;
  auto in = dir.write("model.zvml", container);
  auto outPath = dir / "out.vtxa";

  // The shipped opener refuses every container.
  test::Outcome o = runInProcess({"-t", "obj", "-o", outPath.string(), in.string()});
  EXPECT_EQ(o.status, 255);
  EXPECT_TRUE(contains(o.out, "  decrypting ZvML file...\n### meshbake: error decrypting file (1)\n"))
      << o.out;
  EXPECT_EQ(testkit::readFile(outPath).size(), 1824u);

  // An opener that succeeds: the inner type replaces -t, data from offset 20.
  MeshbakeHooks plain;
  size_t seen = 0;
  // Returning 0 means success. The bytes are left as they are, which works because the model in
  // this container is plain SVG text.
  plain.openContainer = [&](uint8_t*, size_t size) {
    seen = size;
    return 0;
  };
  o = runInProcess({"-t", "obj", "-o", outPath.string(), in.string()}, plain);
  EXPECT_EQ(o.status, 0) << o.out;
  // The opener gets the whole container, header included.
  EXPECT_EQ(seen, container.size());
  EXPECT_TRUE(contains(o.out, "  decryption successful\n  processing SVG file\n")) << o.out;
  // Without a texture record the vertex record starts at offset 8, which puts the layout in word
  // 6. GL_V2F shows the model was read as flat SVG despite -t obj.
  EXPECT_EQ(test::fileWords(outPath)[6], kGL_V2F);

  // Shorter than its header: never handed to the opener.
  auto shortIn = dir.write("short.zvml", std::string("ZvMLobj\0\0\0", 10));
  // Reset so that a value of 0 afterwards proves the opener was not called. The 10 bytes fall
  // short of the 20-byte header.
  seen = 0;
  o = runInProcess({"-t", "obj", "-o", outPath.string(), shortIn.string()}, plain);
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(seen, 0u);
  EXPECT_TRUE(contains(o.out, "### meshbake: error decrypting file (1)\n"));
  EXPECT_EQ(testkit::readFile(outPath).size(), 1824u);
}

// Covers the path from a real argument vector to the exit status. The blank and the dollar sign in
// the names must arrive unchanged; the child is spawned without a shell, so nothing needs quoting.
TEST(MeshbakeDriver, RealProgramRunsFromItsArgumentVector) {
  testkit::TempDir dir;
  auto in = dir.write("tri name.obj", kTriangleObj);
  auto outPath = dir / "out $x.vtxa";
  test::Outcome o = test::runProcess(dir, {"-t", "obj", "-o", outPath.string(), in.string()});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(o.out.starts_with("mach_timebase_info: 1 / 1 (0)\n")) << o.out;
  // 52 fixed bytes, three vertices of 12 and a list of 3 + 5 words come to 120.
  EXPECT_EQ(testkit::readFile(outPath).size(), 52u + 3 * 12 + 8 * 4);
  o = test::runProcess(dir, {"-t", "ai", in.string()});
  EXPECT_EQ(o.status, 255);
  o = test::runProcess(dir, {});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(contains(o.out, "    -m set output file modification date\n"));
}

}  // namespace
}  // namespace meshbake
