// The value editors' formatter: what the operator types (relative changes,
// arithmetic, the ease flag, times, frames, percent) and what the fields
// print, with the number format under it and the texts nobody should be able
// to break it with.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/tests/LogTestSupport.h"
#include "inputs/timecode/TCVal.h"
#include "show/ParamScale.h"
#include "ui/values/ValueEditorFormatter.h"

namespace {

using zelo::FormatterObject;
using zelo::ValueEditorFormatter;

// The fields as the value editor sets them up.
ValueEditorFormatter PlainField(double maximum) {
  ValueEditorFormatter f;
  // A maximum above 255 needs the wider pattern: 65535 has five digits, while 255 fits in three.
  f.setFormat(maximum > 255 ? "####0" : "##0");
  f.minimum = 0;
  f.maximum = maximum;
  f.allowsFractions = false;
  return f;
}

// Time in seconds with two decimals. Since zeroSymbol is set, a test of how zero gets cleaned up
// has to reset it first, as PercentFields does.
ValueEditorFormatter TimeField() {
  ValueEditorFormatter f;
  f.setFormat("###0.00");
  f.minimum = 0;
  f.maximum = 8191;
  f.isTiming = true;
  f.zeroSymbol = "0";
  f.allowsFractions = true;
  return f;
}

// The limits stay in DMX units and only the multiplier turns them into percent: 255 * 100 / 255
// prints as 100, and 255 * 200 / 255 as 200 for the doubled volume. The kind has an effect only in
// the 8-bit branch; for type 2 it is ignored.
ValueEditorFormatter PercentField(int type, int kind = 0) {
  ValueEditorFormatter f;
  f.minimum = 0;
  f.allowsFractions = true;
  if (type == 2) {
    f.maximum = 65535;
    f.multiplier = 100.0 / 65535;
    f.setFormat("##0.000");
  } else {
    f.maximum = 255;
    f.multiplier = kind == kScaleDoubledVolume ? 200.0 / 255 : 100.0 / 255;
    f.formula = kind;
    f.setFormat("##0.0");
  }
  return f;
}

// The two members are independent: a pure delta such as "+5" is accepted (ok is true) and still
// leaves value empty, so tests have to look at both.
struct Parsed {
  bool ok = false;
  std::optional<double> value;
};

// The field is taken by reference because parsing also writes isDelta, isOnlyDelta, delta and
// addFlagEaseInEaseOut into it, which callers check afterwards.
Parsed Parse(ValueEditorFormatter& f, const std::string& text) {
  Parsed p;
  p.ok = f.getObjectValue(&p.value, text);
  return p;
}

std::string Print(ValueEditorFormatter& f, double v) {
  return f.stringForObjectValue(FormatterObject::Number(v)).value_or("<none>");
}

TEST(ValueEditorFormatter, CreationState) {
  ValueEditorFormatter f;
  EXPECT_FALSE(f.clearFieldIfNil);
  EXPECT_FALSE(f.suppressZuzazurizPrecision);
  EXPECT_FALSE(f.isTiming || f.addFlagEaseInEaseOut || f.isDelta || f.isOnlyDelta || f.isPreset);
  EXPECT_EQ(f.delta, 0);
  EXPECT_EQ(f.formula, 0);
  EXPECT_EQ(f.inFrameOutFrameFactor(), 0);
  // The setter reports whether the factor changed: going from 0 to 2184.5 returns true, and the
  // same number again returns false.
  EXPECT_TRUE(f.setInFrameOutFrameFactor(2184.5));
  EXPECT_FALSE(f.setInFrameOutFrameFactor(2184.5)) << "an equal factor is no change";
}

// In "10+5" the sum is not worked out: the value is 10 and the 5 is handed over separately as the
// delta. Only other operators, as in "5*2", are evaluated to a value.
TEST(ValueEditorFormatter, RelativeChangesAndArithmeticInAPlainField) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<double> value;
    bool isDelta, isOnlyDelta;
    float delta;
  };
  const Case cases[] = {
      {"+5", true, std::nullopt, true, true, 5},
      {"10+5", true, 10, true, false, 5},
      {"10-5", true, 10, true, false, -5},
      {"-5", true, std::nullopt, true, true, -5},  // a pure delta, not the value -5
      {"5+", true, 5, false, false, 0},  // nothing after the sign: no delta (arithmetic reads "5+" as 5)
      {"5*2", true, 10, false, false, 0},
      {"5+2", true, 5, true, false, 2},
      {"7", true, 7, false, false, 0},
      {"300", false, std::nullopt, false, false, 0},  // above the maximum
      {"2.5", false, std::nullopt, false, false, 0},  // no fractions
      {"7/2", true, 3, false, false, 0},              // an arithmetic result is truncated
      {"", false, std::nullopt, false, false, 0},
  };
  for (const Case& c : cases) {
    // A new field for each row, so that delta flags set by one text can't show up in the next.
    ValueEditorFormatter f = PlainField(255);
    const Parsed p = Parse(f, c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    EXPECT_EQ(p.value, c.value) << c.text;
    EXPECT_EQ(f.isDelta, c.isDelta) << c.text;
    EXPECT_EQ(f.isOnlyDelta, c.isOnlyDelta) << c.text;
    EXPECT_EQ(f.delta, c.delta) << c.text;
  }
}

// Rotation texts are in the kind's own units and come back as DMX numbers. A leading minus is
// therefore a negative amount here, where a plain field reads it as a delta.
TEST(ValueEditorFormatter, ConvertedKindsGoThroughTheReverseConversion) {
  ValueEditorFormatter f = PlainField(65535);
  f.formula = kScaleRotation;
  f.objectDmxValueHint = 32767;
  for (const char* text : {"-90", "-45*2", "90", "360", "-1e999", "1e999"}) {
    // The field is shared by the whole loop, so the flag is cleared before each parse; otherwise
    // one text that set it would fail the ones after it.
    f.isDelta = false;
    Parsed p = Parse(f, text);
    ASSERT_TRUE(p.ok) << text;
    ASSERT_TRUE(p.value) << text;
    EXPECT_FALSE(f.isDelta) << text << ": no delta in a converted kind";
    // Even the overflowing "-1e999" and "1e999" must be accepted and land inside the DMX range.
    EXPECT_GE(*p.value, 0) << text;
    EXPECT_LE(*p.value, 65535) << text;
  }
  // These comparisons must come before the first Print: the expected number is computed with the
  // hint 32767, and printing replaces the hint with the value it prints.
  Parsed minus90 = Parse(f, "-90");
  EXPECT_EQ(*minus90.value, std::round(ParamValueToDmxForScaleKind(kScaleRotation, 32767, "-90", -90)));
  EXPECT_EQ(*Parse(f, "-45*2").value, *minus90.value) << "arithmetic first";
  // Printing shows the kind's units and remembers the value printed.
  EXPECT_EQ(Print(f, 40000), *FormatParamValueForScaleKind(kScaleRotation, false, false, nullptr, 40000));
  EXPECT_EQ(f.objectDmxValueHint, 40000);
  EXPECT_EQ(Print(f, 32767), "0") << "\"0.00\" is cleaned up";
  // A text that isn't a number is converted as if it were 0.
  EXPECT_EQ(f.applyFormula("abc"), *FormatParamValueForScaleKind(kScaleRotation, false, false, nullptr, 0));
  ValueEditorFormatter plain;
  EXPECT_EQ(plain.applyFormula("12"), "12") << "a kind without units keeps the text";
}

// The flag and the number are separate results: a lone "E" is refused as a number but has already
// set the flag. When the pattern itself starts with E, that letter belongs to the number format
// and the flag stays off.
TEST(ValueEditorFormatter, EaseFlagInATimeField) {
  struct Case {
    const char* pattern;
    const char* text;
    bool ok;
    std::optional<double> value;
    bool ease;
  };
  for (const Case& c : {Case{"###0.00", "E2", true, 2.0, true}, Case{"###0.00", "e2", true, 2.0, true},
                        Case{"###0.00", "E", false, std::nullopt, true},  // the number format refuses "E"
                        Case{"E###0.00", "E2", true, 2.0, false},         // the pattern's own prefix reads it
                        Case{"###0.00", "2", true, 2.0, false}}) {
    ValueEditorFormatter f = TimeField();
    f.setFormat(c.pattern);
    const Parsed p = Parse(f, c.text);
    EXPECT_EQ(p.ok, c.ok) << c.pattern << " " << c.text;
    EXPECT_EQ(p.value, c.value) << c.pattern << " " << c.text;
    EXPECT_EQ(f.addFlagEaseInEaseOut, c.ease) << c.pattern << " " << c.text;
  }
  ValueEditorFormatter eased = TimeField();
  eased.setFormat("E###0.00");
  EXPECT_EQ(Print(eased, 2), "E2.00");
}

// Frames become fractions of a second at the clip's rate, or at the setting's 30 when the clip
// rate is 0: the 12 in "1:02:03:12" adds 12 / 30 = 0.4, but 12 / 24 = 0.5 with a 24 fps clip.
// Results are rounded to hundredths, so "200f" gives 6.67 and not 6.666...
TEST(ValueEditorFormatter, TimeTexts) {
  ResetFpsSetting();  // 30 frames per second
  struct Case {
    const char* text;
    float clipFps;
    double seconds;
  };
  for (const Case& c : {Case{"90", 0, 90}, Case{"1:30", 0, 90}, Case{"1m30s", 0, 90}, Case{"1M30S", 0, 90},
                        Case{"1h2m3.5s", 0, 3723.5}, Case{"1:02:03:12", 0, 3723.4}, Case{"1:02:03:12", 24, 3723.5},
                        Case{"10;12", 0, 10.4}, Case{"10s12f", 25, 10.48}, Case{"2m30", 0, 150},
                        Case{"200f", 0, 6.67}, Case{"0.5", 0, 0.5}}) {
    ValueEditorFormatter f = TimeField();
    f.fileFPS_float = c.clipFps;
    const Parsed p = Parse(f, c.text);
    ASSERT_TRUE(p.ok && p.value) << c.text;
    EXPECT_NEAR(*p.value, c.seconds, 1e-9) << c.text << " at " << c.clipFps;
  }
  // Here 25 is the rate in use, so the 12 frames add 12 / 25 = 0.48.
  EXPECT_NEAR(zelo::ReadTimeText("1:02:03:12", 0, 25), 3723.48, 1e-9);
  // Above the field's maximum: refused (the numeric field then takes the maximum).
  ValueEditorFormatter f = TimeField();
  // 3 * 3600 = 10800 seconds, above the maximum of 8191.
  EXPECT_FALSE(Parse(f, "3h").ok);
}

TEST(ValueEditorFormatter, InAndOutFramesOfAClip) {
  ValueEditorFormatter f = PlainField(65535);
  f.formula = kScaleFrames;
  f.fileFPS_float = 30;
  f.setInFrameOutFrameFactor(2184.5);
  EXPECT_EQ(Parse(f, "30").value, 2185.0);
  EXPECT_EQ(Print(f, 2185), "30");
  EXPECT_EQ(Parse(f, "0").value, 0.0);
  EXPECT_EQ(Parse(f, "900").value, 65535.0) << "the clip's end";
  EXPECT_EQ(Parse(f, "1s").value, 2186.0) << "a time: seconds x factor, rounded, plus one";
  EXPECT_EQ(Parse(f, "99999999999h").value, 65535.0);
  EXPECT_EQ(Parse(f, "-5s").value, std::nullopt) << "a delta of -5s";
  // Without a clip rate the frames field shows the DMX number.
  f.fileFPS_float = 0;
  EXPECT_EQ(Print(f, 2185), "2185");
  // Too large a number is pulled down to the maximum in a frames field, where a plain field
  // refuses it.
  EXPECT_EQ(Parse(f, "70000").value, 65535.0);
}

// The middle is a special case in both directions. 32767 * 100 / 65535 is 49.9992, which would
// print as 49.999, and 50 percent would read back as 32767.5; pinning it to 32767 keeps the round
// trip exact. The same holds for 127 in the 8-bit fields. Other percentages stay fractional, such
// as 25 giving 16383.75.
TEST(ValueEditorFormatter, PercentFields) {
  ValueEditorFormatter wide = PercentField(2);
  EXPECT_EQ(Print(wide, 32767), "50.000");
  EXPECT_EQ(Parse(wide, "50").value, 32767.0) << "exactly, not 32767.5";
  EXPECT_EQ(Print(wide, 65535), "100");
  EXPECT_EQ(Print(wide, 0), "0");
  EXPECT_NEAR(*Parse(wide, "25").value, 16383.75, 1e-6);
  ValueEditorFormatter narrow = PercentField(1);
  EXPECT_EQ(Print(narrow, 127), "50.0");
  EXPECT_EQ(Parse(narrow, "50").value, 127.0);
  EXPECT_EQ(Print(narrow, 255), "100");
  // 101 percent would be 257.55, above the maximum of 255.
  EXPECT_FALSE(Parse(narrow, "101").ok);
  ValueEditorFormatter volume = PercentField(1, kScaleDoubledVolume);
  EXPECT_EQ(Print(volume, 127), "100.0");
  EXPECT_EQ(Parse(volume, "200").value, 255.0);
  EXPECT_EQ(Parse(volume, "100").value, 127.0);
  // Without a multiplier only the zeros are cleaned up.
  ValueEditorFormatter time = TimeField();
  // With the symbol gone, the "0" expected below can only come from the clean-up of "0.00".
  time.zeroSymbol.reset();
  EXPECT_EQ(Print(time, 0), "0");
  EXPECT_EQ(Print(time, 100), "100.00");
}

TEST(ValueEditorFormatter, PrintingTexts) {
  ValueEditorFormatter time = TimeField();
  logtest::FloodFilterOff flood;
  // The capture has to be in place before the value is printed, because the warning is written
  // during that call.
  logtest::CaptureStdout out;
  EXPECT_EQ(time.stringForObjectValue(FormatterObject::Text("9000")), "8191.00");
  EXPECT_NE(out.take().find("ignoring out of range timing value 9000.  Max is 8191s"), std::string::npos);

  ValueEditorFormatter clears = PlainField(255);
  clears.clearFieldIfNil = true;
  // With clearFieldIfNil an unreadable text is accepted as an empty value, not refused.
  EXPECT_EQ(Parse(clears, "abc").ok, true);
  EXPECT_EQ(Parse(clears, "abc").value, std::nullopt);
  EXPECT_EQ(clears.stringForObjectValue(FormatterObject::Absent()), std::nullopt);

  // A preset field prints just the number out of its text, so a text without one prints nothing.
  ValueEditorFormatter preset = PlainField(4095);
  preset.isPreset = true;
  EXPECT_EQ(preset.stringForObjectValue(FormatterObject::Text("Preset 12")), "12");
  EXPECT_EQ(preset.stringForObjectValue(FormatterObject::Text("7")), "7");
  EXPECT_EQ(preset.stringForObjectValue(FormatterObject::Text("Preset")), std::nullopt);

  for (const char* placeholder : {"Field", "Text Cell"})
    EXPECT_EQ(preset.stringForObjectValue(FormatterObject::Text(placeholder)), std::nullopt) << placeholder;
}

TEST(ValueEditorFormatter, LongNumbersAreShortened) {
  // Dolly values print with twelve decimals.
  ValueEditorFormatter f = PlainField(65535);
  f.formula = kScaleDolly;
  f.suppressZuzazurizPrecision = true;
  std::optional<int> zeros, nines;
  // Searches for sample values instead of fixing them: the first DMX number whose text has a run
  // of zeros after the point and no 9999, and the first where 9999 comes before any such run. A
  // text without a point matches neither, since no position is greater than npos.
  for (int dmx = 1; dmx < 65535 && !(zeros && nines); ++dmx) {
    const std::string t = *FormatParamValueForScaleKind(kScaleDolly, false, false, nullptr, dmx);
    const size_t point = t.find('.');
    const size_t z = t.find("0000"), n = t.find("9999");
    if (!zeros && z != std::string::npos && z > point && n == std::string::npos) zeros = dmx;
    if (!nines && n != std::string::npos && n > point && (z == std::string::npos || z > n)) nines = dmx;
  }
  ASSERT_TRUE(zeros && nines);
  const std::string full = *FormatParamValueForScaleKind(kScaleDolly, false, false, nullptr, *zeros);
  // The text is cut where the zeros begin, so "1.250000000000" would become "1.25". The search
  // starts at the point to leave zeros in the whole part alone.
  EXPECT_EQ(Print(f, *zeros), full.substr(0, full.find("0000", full.find('.'))));
  const std::string ninesFull = *FormatParamValueForScaleKind(kScaleDolly, false, false, nullptr, *nines);
  char two[64];
  // For nines, the digits before the run are read as a number and printed with two decimals:
  // "1.599999999999" would give "1.50".
  std::snprintf(two, sizeof two, "%0.2f", std::stod(ninesFull.substr(0, ninesFull.find("9999"))));
  EXPECT_EQ(Print(f, *nines), two);
  f.suppressZuzazurizPrecision = false;
  EXPECT_EQ(Print(f, *zeros), full);
}

// The characters come from the number and the colour from the attached styled text, so both must
// be present for anything to be returned.
TEST(ValueEditorFormatter, StyledPrintingTakesTheFirstCharactersAttributes) {
  ValueEditorFormatter f = PlainField(255);
  const auto red = zelo::AttributedString::redString("12");
  FormatterObject styledNumber = FormatterObject::Number(12);
  styledNumber.attributed = red;
  const zelo::AttributedStringRef shown = f.attributedStringForObjectValue(styledNumber);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->string(), "12");
  EXPECT_EQ(shown->color(), red->color());
  EXPECT_EQ(f.attributedStringForObjectValue(FormatterObject::Number(12)), nullptr) << "no styled value";
  EXPECT_EQ(f.attributedStringForObjectValue(FormatterObject::StyledText(red)), nullptr)
      << "a text prints nothing in a number field";
}

TEST(ValueEditorFormatter, NoTypedTextBreaksIt) {
  ResetFpsSetting();
  std::vector<ValueEditorFormatter> fields = {PlainField(255), PlainField(65535), TimeField(), PercentField(2),
                                              PercentField(1, kScaleDoubledVolume)};
  ValueEditorFormatter frames = PlainField(65535);
  frames.formula = kScaleFrames;
  frames.fileFPS_float = 29.97f;
  frames.setInFrameOutFrameFactor(30000);
  fields.push_back(frames);
  // Each kind gets the maximum of its range, because the loop below checks every parsed value
  // against it.
  for (int kind = 2; kind <= 13; ++kind) {
    ValueEditorFormatter converted = PlainField(kind == 5 || kind == 7 || kind == 10 || kind == 11 ? 255 : 65535);
    converted.formula = kind;
    fields.push_back(converted);
  }
  std::vector<std::string> texts = {"1e999",     "-1e999",   "99999999999h", "99999999999",  "1e308*1e308",
                                    "nan",       "inf",      "-",            "+",            "E",
                                    "e",         ":::::::::", ";;",          "1:2:3:4:5:6:7", "0x1F",
                                    "9e9:9e9:9", "1/0",      "5^999",       "-0",           "١٢"};
  // The fixed seed and plain remainders, with no library distribution, give the same 3000 texts on
  // every run and platform, so a failing text can be reproduced.
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789+-*/^.:;hmsfEe ";
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    const int n = 1 + int(rng() % 12);
    for (int k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  logtest::CaptureStdout quiet;  // arithmetic logs what it evaluates
  for (ValueEditorFormatter& f : fields) {
    for (const std::string& t : texts) {
      // The fields live through all the texts, so the parse results are cleared each time. Other
      // state, such as the objectDmxValueHint left by printing, carries over to the next text.
      f.isDelta = f.isOnlyDelta = f.addFlagEaseInEaseOut = false;
      f.delta = 0;
      std::optional<double> v;
      // A refused text or a pure delta has no value to check, but the delta must still be finite.
      if (!f.getObjectValue(&v, t) || !v) {
        EXPECT_TRUE(std::isfinite(f.delta)) << t;
        continue;
      }
      ASSERT_TRUE(std::isfinite(*v)) << t;
      EXPECT_GE(*v, 0) << t;
      EXPECT_LE(*v, *f.maximum) << t << " kind " << f.formula;
      EXPECT_TRUE(std::isfinite(f.delta)) << t;
      f.stringForObjectValue(FormatterObject::Number(*v));
    }
    // Numbers outside what parsing may return, including NaN and infinity. The printed text isn't
    // compared; the calls just have to come back.
    for (double v : {-1e300, 1e300, std::nan(""), double(INFINITY), 0.0, 65535.0})
      f.stringForObjectValue(FormatterObject::Number(v));
  }
}

}  // namespace
