/*
 * Fills the Run's settings from the command line in one pass from left to right, so a repeated
 * option overrides its earlier value. Illegal options and unknown file types are printed and
 * counted in run.errors without stopping the pass; the caller must check the count afterwards. The
 * file type lookup also serves the type text inside containers.
 */
#include "meshbake/Options.h"

#include "meshbake/Scan.h"

namespace meshbake {

// On false, type keeps its old value, which openContainer relies on to stay at None.
bool fileTypeFromText(std::string_view text, FileType& type) {
  if (equalsIgnoreCase(text, "obj"))
    type = FileType::Obj;
  else if (equalsIgnoreCase(text, "svg"))
    type = FileType::Svg;
  else if (equalsIgnoreCase(text, "kme"))
    type = FileType::Kme;
  else
    return false;
  return true;
}

namespace {


// "%f, %f, %f": each comma right behind its number, white space after it.
bool parseOrigin(std::string_view text, std::array<float, 3>& origin) {
  // "1.5, 0, -2" is accepted, "1 , 2, 3" is not, and text after the third number is ignored. A
  // failure can leave origin partly filled, so the caller passes a local array.
  Cursor c(text);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (c.peek() != ',') return false;
      ++c.p;
    }
    if (!scanFloat(c, origin[i])) return false;
  }
  return true;
}

}  // namespace

void parseArguments(Run& run, std::span<const std::string> args) {
  Settings& s = run.settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') {
      s.inputPath = arg;  // the last one wins
      continue;
    }
    auto illegal = [&] {
      run.print("### meshbake: error - illegal option (%s)\n", arg.c_str());
      ++run.errors;
    };
    char key = arg.size() > 1 ? arg[1] : '\0';
    // Must name each key whose case reads args[++i], as this test alone keeps that index in range.
    // The value may itself begin with a dash: "-s -2" sets the scale to -2.
    bool takesValue = key == 'C' || key == 'd' || key == 'j' || key == 'm' || key == 'o' || key == 'p' ||
                      key == 't' || (key == 's' && !equalsIgnoreCase(arg, "-sm"));
    if (takesValue && i + 1 >= args.size()) {
      illegal();  // nothing left to take as its value
      continue;
    }
    switch (key) {
      case 'C':
        s.cLabel = args[++i];
        break;
      case 'c':
        s.centre = true;
        break;
      case 'd': {
        Cursor c(args[++i]);
        int detail;
        // A value that does not scan is still consumed, and the old setting stays.
        if (scanInt(c, detail)) s.detail = detail;
        break;
      }
      case 'f':
        s.flatten = true;
        break;
      case 'j':
        s.thumbnailPath = args[++i];
        break;
      case 'm':
        s.modificationTime = args[++i];
        break;
      case 'n':
        s.normalise = true;
        break;
      case 'o':
        s.outputPath = args[++i];
        break;
      case 'p': {
        std::array<float, 3> origin;
        if (parseOrigin(args[++i], origin)) s.origin = origin;
        break;
      }
      case 'q':
        s.quiet = true;
        break;
      case 's':
        if (equalsIgnoreCase(arg, "-sm")) {
          s.smooth = true;
        } else {
          Cursor c(args[++i]);
          float scale;
          if (scanFloat(c, scale)) s.scale = scale;
        }
        break;
      case 't': {
        const std::string& value = args[++i];
        if (!fileTypeFromText(value, s.fileType)) {
          run.print("### meshbake: error - (-t %s) is not a valid file type\n", value.c_str());
          ++run.errors;
        }
        break;
      }
      case 'v':
        s.verbose = true;
        break;
      case 'y':
        if (equalsIgnoreCase(arg, "-yz"))
          s.swapYZ = true;
        else
          illegal();
        break;
      default:
        illegal();
        break;
    }
  }
}

}  // namespace meshbake
