/*
 * Formats printf-style text from arguments that carry their own type. formatArgs scans the format,
 * collects flags, width and precision into a Spec for each conversion, and hands it with the next
 * argument to appendConversion. Numbers go through snprintf with a format rebuilt from the Spec;
 * other values become text in naturalText and are padded by appendPadded. The argument's kind, not
 * the format, decides how it is read, so a mismatched conversion still prints the value.
 */
#include "core/StringFormat.h"

#include <cstdio>
#include <cstring>

namespace zelo_format {

namespace {

// A width or precision of -1 means not given, which differs from a precision of 0. The flags are
// counted by flagCount; the parser accepts the quote flag but does not store it.
struct Spec {
  char flags[8] = {};  // at most one of each of "-+ #0'"
  int flagCount = 0;
  int width = -1;
  int precision = -1;
  char conversion = 0;
  bool leftAlign() const { return std::memchr(flags, '-', flagCount) != nullptr; }
};

// A "%...<number><conv>" format for snprintf, built from the parsed flags.
void buildNumericFormat(const Spec& spec, const char* lengthModifier, char conversion, char* out,
                        size_t outSize) {
  // The flag '-', width 8, precision 3, modifier "ll" and 'd' give "%-8.3lld".
  std::string f = "%";
  f.append(spec.flags, spec.flagCount);
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
  f += lengthModifier;
  f += conversion;
  std::snprintf(out, outSize, "%s", f.c_str());
}

void appendPadded(std::string& out, std::string_view text, const Spec& spec) {
  // Precision cuts first, then width pads with spaces: "abcdef" with width 5 and precision 3 gives
  // two spaces and "abc". Both count bytes.
  if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
    text = text.substr(0, spec.precision);
  const size_t pad =
      (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) ? spec.width - text.size() : 0;
  if (!spec.leftAlign()) out.append(pad, ' ');
  out.append(text);
  if (spec.leftAlign()) out.append(pad, ' ');
}

// lengthModifier and conversion must fit T, since snprintf trusts the format: "ll" goes with the
// 64-bit integers, "" with double.
template <typename T>
void appendNumber(std::string& out, const Spec& spec, const char* lengthModifier, char conversion, T value) {
  char f[64];
  buildNumericFormat(spec, lengthModifier, conversion, f, sizeof f);
  char buf[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buf, sizeof buf, f, value);
#pragma GCC diagnostic pop
  if (n < 0) return;
  // snprintf returns the full length without the final 0 byte, so a result of 512 or more was cut
  // and is printed again into a string of n + 1 bytes.
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, n);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(big.data(), big.size(), f, value);
#pragma GCC diagnostic pop
  big.resize(n);
  out += big;
}

unsigned long long asUnsigned(const Arg& a) {
  if (a.kind == Arg::Kind::kSigned && a.bytes < 8) {
    // Keeps only the argument's own width, so a 4-byte -1 prints as ffffffff under %x and not as
    // sixteen f's. The test for fewer than 8 bytes also avoids a shift by 64, which is undefined.
    const unsigned long long mask = (1ULL << (a.bytes * 8)) - 1;
    return static_cast<unsigned long long>(a.i) & mask;
  }
  return a.u;
}

std::string naturalText(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::kSigned:
      return std::to_string(a.i);
    case Arg::Kind::kUnsigned:
      return std::to_string(a.u);
    case Arg::Kind::kDouble: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.d);
      return buf;
    }
    case Arg::Kind::kText:
      // A null data pointer marks a missing text; an empty text with a pointer prints as nothing.
      return a.text.data() ? std::string(a.text) : std::string("(null)");
    case Arg::Kind::kPointer: {
      if (!a.p) return "(null)";
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", a.p);
      return buf;
    }
    case Arg::Kind::kObject:
      // An exception from the describing function must not escape into the code that only wanted
      // to format a line.
      try {
        return a.describe(a.p);
      } catch (...) {
        return "(description failed)";
      }
  }
  return {};
}

void appendConversion(std::string& out, const Spec& spec, const Arg& a) {
  switch (spec.conversion) {
    case 'd':
    case 'i':
      if (a.kind == Arg::Kind::kSigned || a.kind == Arg::Kind::kUnsigned) {
        appendNumber(out, spec, "ll", spec.conversion,
                     a.kind == Arg::Kind::kSigned ? a.i : static_cast<long long>(a.u));
      } else if (a.kind == Arg::Kind::kDouble) {
        // %d drops the fraction, so 3.9 prints as 3; %u and %x instead show a double as
        // naturalText does.
        appendNumber(out, spec, "ll", 'd', static_cast<long long>(a.d));
      } else {
        appendPadded(out, naturalText(a), spec);
      }
      return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (a.kind == Arg::Kind::kSigned || a.kind == Arg::Kind::kUnsigned) {
        appendNumber(out, spec, "ll", spec.conversion, asUnsigned(a));
      } else {
        appendPadded(out, naturalText(a), spec);
      }
      return;
    case 'c':
      if (a.kind == Arg::Kind::kSigned || a.kind == Arg::Kind::kUnsigned) {
        const char c = static_cast<char>(a.i);
        appendPadded(out, std::string_view(&c, 1), spec);
      } else {
        appendPadded(out, naturalText(a), spec);
      }
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (a.kind == Arg::Kind::kDouble) {
        appendNumber(out, spec, "", spec.conversion, a.d);
      } else if (a.kind == Arg::Kind::kSigned) {
        appendNumber(out, spec, "", spec.conversion, static_cast<double>(a.i));
      } else if (a.kind == Arg::Kind::kUnsigned) {
        appendNumber(out, spec, "", spec.conversion, static_cast<double>(a.u));
      } else {
        appendPadded(out, naturalText(a), spec);
      }
      return;
    case 'p':
      appendPadded(out, naturalText(a), spec);
      return;
    default:  // 's', '@'
      appendPadded(out, naturalText(a), spec);
      return;
  }
}

// Skipped by the parser, since each argument knows its own size.
bool isLengthModifier(char c) {
  return c == 'h' || c == 'l' || c == 'q' || c == 'L' || c == 'z' || c == 'j' || c == 't';
}

// strchr also finds the final 0 byte, so the caller has to rule out an empty conversion first.
bool takesArgument(char c) {
  return std::strchr("diuxXocfFeEgGaAsp@", c) != nullptr;
}

}  // namespace

std::string formatArgs(const char* format, const Arg* args, size_t count) {
  std::string out;
  if (!format) return out;
  size_t next = 0;
  const char* p = format;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      out.append(p);
      break;
    }
    out.append(p, pct - p);
    const char* q = pct + 1;
    if (*q == '%') {
      out += '%';
      p = q + 1;
      continue;
    }
    Spec spec;
    while (*q && std::strchr("-+ #0'", *q)) {
      if (spec.flagCount < 6 && *q != '\'' && !std::memchr(spec.flags, *q, spec.flagCount))
        spec.flags[spec.flagCount++] = *q;
      ++q;
    }
    if (*q == '*') {
      ++q;
      if (next < count &&
          (args[next].kind == Arg::Kind::kSigned || args[next].kind == Arg::Kind::kUnsigned)) {
        long long w = args[next].i;
        // As in printf, a negative width argument means left alignment: -8 sets '-' and width 8.
        if (w < 0) {
          if (!std::memchr(spec.flags, '-', spec.flagCount)) spec.flags[spec.flagCount++] = '-';
          w = -w;
        }
        spec.width = static_cast<int>(w > 4096 ? 4096 : w);
      }
      ++next;
    } else {
      while (*q >= '0' && *q <= '9') {
        spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (*q - '0');
        // Clamping at each digit keeps a long run of digits from overflowing the int.
        if (spec.width > 4096) spec.width = 4096;
        ++q;
      }
    }
    if (*q == '.') {
      ++q;
      spec.precision = 0;
      if (*q == '*') {
        ++q;
        if (next < count &&
            (args[next].kind == Arg::Kind::kSigned || args[next].kind == Arg::Kind::kUnsigned)) {
          const long long pr = args[next].i;
          // A negative precision argument counts as not given.
          spec.precision = pr < 0 ? -1 : static_cast<int>(pr > 4096 ? 4096 : pr);
        }
        ++next;
      } else {
        while (*q >= '0' && *q <= '9') {
          spec.precision = spec.precision * 10 + (*q - '0');
          if (spec.precision > 4096) spec.precision = 4096;
          ++q;
        }
      }
    }
    while (isLengthModifier(*q)) ++q;
    spec.conversion = *q;
    if (spec.conversion == 'n') {  // never write through an argument
      // The argument is still passed over, so that later conversions keep theirs.
      ++next;
      p = q + 1;
      continue;
    }
    if (!spec.conversion || !takesArgument(spec.conversion)) {
      // Not a conversion we know: keep the text as it stands.
      out.append(pct, spec.conversion ? q + 1 - pct : q - pct);
      p = spec.conversion ? q + 1 : q;
      continue;
    }
    // A conversion without an argument left prints nothing.
    if (next < count) appendConversion(out, spec, args[next]);
    ++next;
    p = q + 1;
  }
  return out;
}

}  // namespace zelo_format
