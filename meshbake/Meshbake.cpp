/*
 * Runs one compilation from the argument list to the file on disk. compile parses the settings,
 * reads the input, lets one reader fill a Geometry, post-processes it, and then writes either the
 * model or a fallback shape. The Run ties the steps together: its settings steer them, and its
 * error count picks the file to write and the exit status. Output goes out as 32-bit words through
 * a WordWriter, in binary or as a C array. Date stamp and thumbnail come last because both need
 * the finished output file.
 */
#include "meshbake/Meshbake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "meshbake/FallbackShape.h"
#include "meshbake/Geometry.h"
#include "meshbake/Options.h"
#include "meshbake/PostProcess.h"
#include "meshbake/Run.h"
#include "meshbake/Scan.h"
#include "meshbake/VertexArrayFile.h"
#include "meshbake/readers/Readers.h"

namespace meshbake {

namespace {

constexpr size_t kContainerDataOffset = 20;
constexpr size_t kContainerTypeOffset = 4;
constexpr int kContainerTooShort = 1;  // answered like a refused container

// The run clock: monotonic nanoseconds. The first read of every run prints
// the timebase line the tools around meshbake expect; on this clock ticks
// are already nanoseconds, so the ratio is 1 / 1.
class RunClock {
 public:
  explicit RunClock(Run& run) : run_(run) {}
  // The first call also prints, so runMeshbake makes it before the usage text or banner appears.
  uint64_t readClockNanos() {
    if (first_) {
      run_.print("mach_timebase_info: %d / %d (%d)\n", 1, 1, 0);
      first_ = false;
    }
    // Monotonic time does not jump back when the wall clock is set, so the unsigned difference
    // that compile takes from start cannot wrap.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  }

 private:
  Run& run_;
  bool first_ = true;
};

void printUsage(Run& run) {
  static const char* const kLines[] = {
      "    usage: meshbake [-q] [-t <type>] [-d detail] [-sm] [-s scale] [-o <output_file>] <input_file>\n",
      "    -o set output file name - defaults to meshbake.out\n",
      "    -C <label> output C source file with label\n",
      "    -t set type of file [ai, obj]\n",
      "    -d set detail (__ZELO__ detail xx in file overrides\n",
      "    -c centre image\n",
      "    -n normalise image size to +/- 1.0\n",
      "    -f flatten to single array of GL_TRIANGLES\n",
      "    -q (quiet) suppresses all output except error messages\n",
      "    -s <scale> sets file scale\n",
      "    -sm enables auto-smoothing\n",
      "    -v (verbose) extra progress information!\n",
      "    -m set output file modification date\n",
      "\n",
  };
  run.print("\nmeshbake - Zelo Ostrel Vertex Array Compiler %s\n", kVersion);
  for (const char* line : kLines) run.print("%s", line);
}

// Input bytes are read over at once, so they are never zero-filled first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  // A container that rebinds its allocator gets this type again, and with it the construct below.
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  // Default-initialises, which for uint8_t leaves the byte indeterminate. After a resize, no byte
  // may be used until something has been read into it.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
};
using InputBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// The whole input file; prints the failure and returns nothing on error.
std::optional<InputBuffer> readInput(Run& run) {
  const std::string& path = run.settings.inputPath;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the S_ISREG test then
  // turns such a path away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    run.print("### meshbake: error opening input file\n");
    return std::nullopt;
  }
  if (run.settings.cLabel) run.print("  generate C file %s\n", run.settings.cLabel->c_str());
  InputBuffer buffer;
  // Caught here rather than in runMeshbake so that the descriptor is closed first.
  try {
    buffer.resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    run.print("### meshbake: cant allocate memory\n");
    return std::nullopt;
  }
  size_t got = 0;
  // read may deliver less than asked, so the loop goes on until the buffer is full. If a 100-byte
  // file shrinks to 60 after fstat, got stops at 60 and the run fails below. An empty file skips
  // the loop and counts as read.
  while (got < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != buffer.size()) {
    run.print("### meshbake: error reading input file\n");
    return std::nullopt;
  }
  run.info("  input file '%s' read ok, %zu bytes\n", path.c_str(), buffer.size());
  return buffer;
}

// Returns the span the readers see.
std::span<const uint8_t> openContainer(Run& run, InputBuffer& buffer, const ContainerOpener& opener) {
  run.info("  decrypting ZvML file...\n");
  // The type inside the container replaces the one from -t. None stays in place if opening fails
  // or the inner type is unknown, and compile then counts an error for it.
  run.settings.fileType = FileType::None;
  // The length test comes first, so the opener never sees fewer than 20 bytes and the subspan
  // below stays in range. Exactly 20 bytes give an empty model.
  int result =
      buffer.size() < kContainerDataOffset ? kContainerTooShort : opener(buffer.data(), buffer.size());
  if (result != 0) {
    run.print("### meshbake: error decrypting file (%d)\n", result);
    ++run.errors;
    // The run goes on with the unopened bytes, but no reader is chosen for type None, and compile
    // ends up writing the fallback shape.
    return buffer;
  }
  run.info("  decryption successful\n");
  const char* text = reinterpret_cast<const char*>(buffer.data() + kContainerTypeOffset);
  // At most 20 - 4 = 16 bytes are scanned, so a type text that fills its field without a
  // terminator does not run on into the model data.
  size_t length = strnlen(text, kContainerDataOffset - kContainerTypeOffset);
  std::string inner(text, length);
  if (!fileTypeFromText(inner, run.settings.fileType)) {
    run.print("### meshbake: error - container type '%s' is not a valid file type\n", inner.c_str());
  }
  return std::span<const uint8_t>(buffer).subspan(kContainerDataOffset);
}

void printSummary(Run& run, const Geometry& g, const PostResult& post, int badRecords) {
  const Settings& s = run.settings;
  run.print("  summary:\n");
  run.print("    options:%s%s%s\n", s.centre ? " centred" : "", s.normalise ? " normalised" : "",
            s.flatten ? " flattened" : "");
  switch (g.vaMode) {
    case kGL_V2F:
      run.print("    vertex mode: GL_V2F\n");
      break;
    case kGL_V3F:
      run.print("    vertex mode: GL_V3F\n");
      break;
    case kGL_N3F_V3F:
      run.print("    vertex mode: GL_N3F_V3F\n");
      break;
    case kGL_T2F_V3F:
      run.print("    vertex mode: GL_T2F_V3F\n");
      break;
    case kGL_T2F_N3F_V3F:
      run.print("    vertex mode: GL_T2F_N3F_V3F\n");
      break;
    default:
      run.print("    vertex mode: %04x\n", g.vaMode);
      break;
  }
  if (g.normalsGenerated) run.print("    normal vectors auto-generated\n");
  run.print("    %d drawing lists, %d vertices, %d indices\n", int(g.listCount), int(g.vertexCount),
            int(g.indicesDelivered));
  run.print("    object scaled by %f\n", double(post.scale));
  const Bounds& b = g.bounds;
  run.print("    x=(%.2f to %.2f), y=(%.2f to %.2f)", double(b.xLow), double(b.xHigh), double(b.yLow),
            double(b.yHigh));
  // The z range is left out for a flat model, where both limits are exactly 0.
  if (!(b.zLow == 0 && b.zHigh == 0)) run.print(", z=(%.2f to %.2f)", double(b.zLow), double(b.zHigh));
  run.print("\n");
  if (post.hasTexRange)
    run.print("    texture s=(%.2f to %.2f), t=(%.2f to %.2f)\n", double(post.sMin), double(post.sMax),
              double(post.tMin), double(post.tMax));
  if (badRecords > 0) run.print("    %d bad records\n", badRecords);
}

// Gives the bit pattern, not the rounded value: 1.0f becomes 0x3f800000. memcpy does this without
// breaking the aliasing rules.
uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Leaves the array open, so the caller must write the closing "};" after the last word. A label of
// logo gives "unsigned int logo[] =".
void writeSourceHeader(WordWriter& w, const std::string& label) {
  w.writeText("// Generated by meshbake v1.3\n\n");
  std::string declaration = "unsigned int " + label + "[] =\n{\n";
  w.writeText(declaration.c_str());
}

// Closes the file and reports a failed write; a partial file is removed so
// that nothing downstream takes it for a compiled model.
bool finishOutput(Run& run, std::FILE* file, const WordWriter& w) {
  bool ok = !w.failed();
  // stdio can hold back the last bytes until fclose, so a full disk may show up only here. The
  // file is closed even when an earlier write has failed.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    run.print("### meshbake: error writing output file\n");
    ++run.errors;
    ::unlink(run.settings.outputPath.c_str());
  }
  return ok;
}

// Called only when errors are already counted, so the run exits with kExitFailed even if this file
// is written well. For the same reason a failed open just returns.
void writeFallback(Run& run) {
  std::FILE* file = std::fopen(run.settings.outputPath.c_str(), "wb");
  if (!file) return;
  bool source = run.settings.cLabel.has_value();
  WordWriter w(file, source);
  // In C-source mode the stand-in gets the same frame as any output, so the
  // file still compiles.
  if (source) writeSourceHeader(w, *run.settings.cLabel);
  std::span<const uint32_t> words = fallbackShapeWords();
  w.writeWords(words.data(), words.size());
  if (source) w.writeText("};\n\n");
  finishOutput(run, file, w);
}

bool writeOutput(Run& run, Geometry& g, const PostResult& post) {
  const Settings& s = run.settings;
  std::FILE* file = std::fopen(s.outputPath.c_str(), "wb");
  if (!file) {
    run.print("### meshbake: error opening output file\n");
    ++run.errors;
    return false;
  }
  bool source = s.cLabel.has_value();
  // The total goes into the first header word, so it is worked out before anything is written and
  // must cover each block below. Four vertices with a stride of 3 floats take 4 * 3 * 4 = 48
  // bytes. In C-source mode it still counts the binary size, not the characters of the text.
  size_t vertexBytes = g.vertexCount * size_t(g.stride) * 4;
  size_t listBytes = g.lists.size() * 4;
  size_t total = kFileHeaderBytes + (post.hasTexRange ? kTexRangeBytes : 0) + kVertexHeaderBytes +
                 vertexBytes + listBytes + kEndMarkerBytes;
  run.info("  writing %zu bytes to output file '%s'\n", total, s.outputPath.c_str());
  WordWriter w(file, source);
  if (source) writeSourceHeader(w, *s.cLabel);
  uint32_t header[2] = {uint32_t(total), source ? kMagicSource : kMagicBinary};
  w.writeWords(header, 2);
  if (post.hasTexRange) {
    // Both minima come before both maxima, the same order as the x and y bounds in the vertex
    // header.
    uint32_t range[6] = {uint32_t(kTexRangeBytes), kTagTexRange,         floatBits(post.sMin),
                         floatBits(post.tMin),     floatBits(post.sMax), floatBits(post.tMax)};
    w.writeWords(range, 6);
  }
  const Bounds& b = g.bounds;
  // The stride is kept in floats in memory but written in bytes: 8 floats become 32. The z bounds
  // are not written.
  uint32_t vrtx[9] = {uint32_t(kVertexHeaderBytes + vertexBytes),
                      kTagVertex,
                      uint32_t(g.vertexCount),
                      uint32_t(g.stride * 4),
                      g.vaMode,
                      floatBits(b.xLow),
                      floatBits(b.yLow),
                      floatBits(b.xHigh),
                      floatBits(b.yHigh)};
  w.writeWords(vrtx, 9);
  // Only vertexCount * stride words go out; the array's capacity is usually larger than that.
  w.writeWords(reinterpret_cast<const uint32_t*>(g.vertices.data()), vertexBytes / 4);
  w.writeWords(g.lists.data(), g.lists.size());
  uint32_t end[2] = {0, 0};
  w.writeWords(end, 2);
  if (source) w.writeText("};\n\n");
  return finishOutput(run, file, w);
}

// The -m text as seconds since the reference date, as Unix time.
time_t unixTimeFrom(const std::string& text) {
  long long seconds = leadingInteger(text);
  long long unixSeconds;
  // A sum too large for long long is clamped instead of wrapping. In the normal case 86400 seconds
  // give 978307200 + 86400 = 978393600.
  if (__builtin_add_overflow(seconds, kReferenceDateUnixSeconds, &unixSeconds))
    unixSeconds = seconds > 0 ? LLONG_MAX : LLONG_MIN;
  return time_t(unixSeconds);
}

std::string dateText(time_t t) {
  struct tm tmv;
  char text[64];
  // gmtime_r fails when the year does not fit its int field, and the plain number of seconds is
  // shown instead. The fixed +0000 holds because gmtime_r gives UTC.
  if (!gmtime_r(&t, &tmv) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tmv) == 0)
    return std::to_string(static_cast<long long>(t)) + " seconds";
  return text;
}

void stamp(const std::string& path, time_t t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // only the modification date changes
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  (void)utimensat(AT_FDCWD, path.c_str(), times, 0);  // a failure is ignored
}

// Renders from the bytes on disk, so it must run after writeOutput has closed the file. Failures
// are printed but not counted in run.errors, so the model still counts as compiled.
void thumbnail(Run& run, const ThumbnailRenderer& render) {
  const Settings& s = run.settings;
  std::vector<uint8_t> written;
  {
    int fd = ::open(s.outputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      uint8_t chunk[65536];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0) written.insert(written.end(), chunk, chunk + n);
      ::close(fd);
    }
  }
  // Calling an empty std::function would throw, so a missing renderer is treated like one that
  // returns no pixels.
  std::optional<ThumbnailPixels> pixels = render ? render(written) : std::nullopt;
  if (!pixels) {
    run.print("### meshbake: no GL context, thumbnail not written\n");
    return;
  }
  if (!writeJpeg(s.thumbnailPath, *pixels))
    run.print("### meshbake: error writing thumbnail '%s'\n", s.thumbnailPath.c_str());
}

int compile(Run& run, RunClock& clock, uint64_t start, std::span<const std::string> args,
            const MeshbakeHooks& hooks) {
  run.print("\nmeshbake - Zelo Ostrel Vertex Array Compiler %s\n", kVersion);
  parseArguments(run, args);
  Settings& s = run.settings;
  if (s.inputPath.empty()) {
    run.print("### meshbake: error - input file name required\n");
    ++run.errors;
  }
  // Checked before the input is opened, so -t is needed even for a container that will bring its
  // own type.
  if (s.fileType == FileType::None) {
    run.print("### meshbake: error - file type (-t <type>) required\n");
    ++run.errors;
  }
  // Tested only now so that argument errors are reported together. No output file, not even the
  // fallback, is written on this path.
  if (run.errors) return kExitFailed;

  std::optional<InputBuffer> buffer = readInput(run);
  if (!buffer) return kExitFailed;
  // The span only borrows from buffer, which must therefore live as long as the readers use the
  // input.
  std::span<const uint8_t> input = *buffer;
  if (buffer->size() >= 4 && std::memcmp(buffer->data(), "ZvML", 4) == 0)
    input = openContainer(run, *buffer, hooks.openContainer);
  run.setInput(input);

  Geometry g(run);
  if (!g.allocate()) {
    run.print("### meshbake: unable to allocate resources\n");
    return kExitFailed;
  }
  if (!g.allocatePathBuffer()) {
    run.reportInputError("can't allocate path buffer");
    return kExitFailed;
  }

  SvgFrame frame;
  int badRecords = 0;
  bool svg = false;
  switch (s.fileType) {
    case FileType::Obj:
      readObjFile(run, g);
      break;
    case FileType::Svg:
      readSvgFile(run, g, frame);
      svg = true;
      break;
    case FileType::Kme:
      readKmeFile(run, g, badRecords);
      break;
    // Reached only after openContainer has reset the type, since a missing -t has already ended
    // the run.
    case FileType::None:
      ++run.errors;
      break;
  }
  g.deleteTessellator();
  // Runs even after reader errors, though its result is then unused. Only an SVG file passes a
  // frame.
  PostResult post = postProcess(run, g, svg ? &frame : nullptr, svg);

  if (run.errors) {
    writeFallback(run);
  } else {
    if (!s.quiet) printSummary(run, g, post, badRecords);
    if (writeOutput(run, g, post)) {
      // Both files get the same date, so the thumbnail is made only when -m gave one. Each stamp
      // follows the writing of its file, because writing would set the date anew.
      if (s.modificationTime) {
        time_t when = unixTimeFrom(*s.modificationTime);
        run.info("meshbake: setting Modification date: %s\n", dateText(when).c_str());
        stamp(s.outputPath, when);
        if (!s.thumbnailPath.empty()) {
          run.info("meshbake: writing thumbnail to '%s'\n", s.thumbnailPath.c_str());
          thumbnail(run, hooks.renderThumbnail);
          stamp(s.thumbnailPath, when);
        }
      }
      run.info("meshbake: done\n");
    }
  }
  run.print("meshbake: processing completed in %0.2f seconds\n\n",
            double(clock.readClockNanos() - start) * 1e-9);
  // Looks at the count again because writeOutput may have added an error.
  return run.errors ? kExitFailed : kExitOk;
}

}  // namespace

int refuseContainer(uint8_t* buffer, size_t size) {
  (void)buffer;
  (void)size;
  return 1;
}

int runMeshbake(std::span<const std::string> args, std::FILE* out, const MeshbakeHooks& hooks) {
  Run run(out);
  RunClock clock(run);
  uint64_t start = clock.readClockNanos();
  int status;
  try {
    if (args.empty()) {
      printUsage(run);
      status = kExitOk;
    } else {
      status = compile(run, clock, start, args, hooks);
    }
  } catch (const FatalMemoryError&) {
    status = kExitFailed;
  } catch (const std::bad_alloc&) {
    run.print("### meshbake: REALLY BAD memory error - unsafe to continue");
    status = kExitFailed;
  }
  // Reached after a normal return and after both handlers, so messages printed before a memory
  // failure are flushed too.
  run.flush();
  return status;
}

}  // namespace meshbake
