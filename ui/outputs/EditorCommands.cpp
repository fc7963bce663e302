/*
 * Small stateless functions that turn what a user typed or chose into bounded values. Unusable
 * input ends in an empty optional, a clamped value or a skipped item, not in an error. Whether a
 * mix exists or has a problem is asked through callbacks, so the model itself is not touched here.
 * The functions can be called in any order; ParseMultiMixList and MultiMixListText read and write
 * the same comma-separated form.
 */
#include "ui/outputs/EditorCommands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "core/StringFormat.h"

namespace zelo::editorcmd {

// The whole text has to be one number, with blanks or tabs allowed around it: " 12.5 " gives 12.5,
// "12px" gives none.
std::optional<double> NumberFromText(const std::string& text) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (!*begin) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return std::nullopt;
  // strtod accepts "nan" and "inf", and returns infinity for an overflow such as "1e999".
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

double RoundToTenth(double v) { return std::round(v * 10.0) / 10.0; }

double RoundHalfAway(double v) { return std::round(v); }

std::vector<MatrixCell> MatrixLayout(const MatrixRequest& r) {
  const int columns = std::clamp(r.columns, 1, kMaxGrid), rows = std::clamp(r.rows, 1, kMaxGrid);
  const double W = r.cellWidth, H = r.cellHeight;
  const auto centring = [](double overlap, double cell, int count, std::optional<double> parent) {
    if (!(overlap > 0) || !parent) return 0.0;
    // Two cells of 400 overlapping by 100 measure 700. In a parent of 1000 the start is 150, so
    // the offsets are 150 and 50 and the cells land at 150 and 450.
    const double matrix = std::trunc(cell * count - (count - 1) * overlap);
    if (!(*parent > matrix)) return 0.0;
    return std::trunc((*parent - matrix) / 2);
  };
  const std::optional<double> pw = r.parentSize ? std::optional<double>(r.parentSize->x) : std::nullopt;
  const std::optional<double> ph = r.parentSize ? std::optional<double>(r.parentSize->y) : std::nullopt;
  const double X = centring(r.overlapH, W, columns, pw);
  const double Y = centring(r.overlapV, H, rows, ph);
  std::vector<MatrixCell> cells;
  for (int row = 0; row < rows; ++row) {
    for (int c = 0; c < columns; ++c) {
      MatrixCell cell;
      cell.rect = {c * W, row * H, W, H};
      cell.offset = {X - r.overlapH * c, Y - r.overlapV * row};
      cells.push_back(cell);
    }
  }
  return cells;
}

int ClampCellSize(int64_t v) { return int(std::clamp<int64_t>(v, 1, kMaxCellSize)); }

// The inner max keeps the upper bound from falling below 0, as std::clamp requires ordered bounds.
int ClampOverlap(int64_t v, int cell) { return int(std::clamp<int64_t>(v, 0, std::max(cell, 0))); }

int DefaultWindowScale(int64_t entered) {
  if (entered <= 0) return 50;
  return int(std::min<int64_t>(entered, 100));
}

float SurfaceWindowScale(double entered) {
  double v = entered;
  // Written as a negation so that NaN also becomes 100.
  if (!(v >= 1) || v > 100) v = 100;
  return float(v / 100.0);
}

std::vector<int> ParseMultiMixList(const std::string& text, const std::function<bool(int)>& exists) {
  std::vector<int> members;
  std::set<int> seen;
  size_t at = 0;
  // Using <= lets an empty text or a trailing comma yield one last empty part, which atoi reads as
  // 0 and the exists test then judges.
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const int n = std::atoi(part.c_str());
    if (exists && exists(n) && seen.insert(n).second) members.push_back(n);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return members;
}

std::string MultiMixListText(const std::vector<int>& members) {
  std::string out;
  // Pads to three digits, so 34 becomes "034"; the parser's atoi reads that back as decimal.
  for (int m : members) out += StringWithFormat("%03d,", m);
  if (!out.empty()) out.pop_back();
  return out;
}

int NextWarningIndex(int selectedIndex, bool forward, const std::function<bool(int)>& hasProblem) {
  int i = selectedIndex > 0 ? (forward ? selectedIndex + 1 : selectedIndex - 1) : 1;
  // A start outside 1 to 255 (0 going back from 1, or 256 going on from 255) costs one try before
  // wrapping. The other 255 tries cover each index once, the selected one last.
  for (int tries = 0; tries < 256; ++tries) {
    if (i >= 1 && i <= 255 && hasProblem(i)) return i;
    if (forward) {
      i = i < 255 ? i + 1 : 1;
    } else {
      i = i >= 2 ? i - 1 : 255;
    }
  }
  return 0;
}

std::optional<NudgeStep> NudgeStepFor(int tag, bool shift, bool option) {
  double ux = 0, uy = 0;
  switch (tag) {
    case 305: ux = -1; break;
    case 306: ux = 1; break;
    case 307: uy = -1; break;
    case 308: uy = 1; break;
    default: return std::nullopt;
  }
  NudgeStep step;
  double size = 1;
  step.snapMode = 3;
  // Shift wins when both keys are held: tag 305 then gives dx -10 with snap mode 3, while option
  // alone gives -0.1 with mode 4.
  if (shift) {
    size = 10;
  } else if (option) {
    size = 0.1;
    step.snapMode = 4;
  }
  step.dx = ux * size;
  step.dy = uy * size;
  return step;
}

double SplitMinCoordinate(double proposed) { return std::max(120.0, proposed); }

double SplitMaxCoordinate(double proposed, std::optional<double> visibleHeight) {
  // A visible height of 800 gives the limit 620, so 700 becomes 620 and 500 stays.
  const double limit = visibleHeight.value_or(0) - 180;
  return proposed > limit ? limit : proposed;
}

std::string AllSettingsFolderName(const std::string& version, const std::string& stamp) {
  std::string v = version;
  std::replace(v.begin(), v.end(), ' ', '_');
  return "AllSettings_" + v + "_" + stamp;
}

}  // namespace zelo::editorcmd
