#pragma once
// fontconfig configurations for a child test process (testkit/XChildRun.h:
// fontconfig reads FONTCONFIG_FILE once, when it starts): machines whose
// fonts differ from the developer's, made of the fonts installed here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "testkit/Environment.h"
#include "testkit/TempDir.h"
#include "testkit/XChildRun.h"

namespace testkit {

// An installed face that is neither DejaVu Sans nor DejaVu Sans Mono, and
// not fixed-pitch (fonts-dejavu-core).
inline constexpr const char* kOtherFamily = "DejaVu Serif";
inline constexpr const char* kOtherFamilyFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// The machine's own fonts and rules, except that "monospace" and
// "sans-serif" prefer kOtherFamily, as fontconfig's lists prefer another
// installed face (such as Noto Sans Mono) on some machines. Returns the
// configuration's path.
inline std::filesystem::path WriteGenericFamiliesElsewhere(const TempDir& dir) {
  std::string rules;
  for (const char* generic : {"monospace", "sans-serif"}) {
    rules += std::string("  <match target=\"pattern\">\n    <test name=\"family\"><string>") + generic +
             "</string></test>\n    <edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>" +
             kOtherFamily + "</string></edit>\n  </match>\n";
  }
  return dir.write("generic-elsewhere.conf",
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                   "<fontconfig>\n  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n" +
                       rules + "</fontconfig>\n");
}

// A machine whose only font is kOtherFamily: no DejaVu Sans or Sans Mono and
// no rules.
inline std::filesystem::path WriteOnlyOtherFamily(const TempDir& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir / "only-fonts", ec);
  std::filesystem::create_symlink(kOtherFamilyFile, dir / "only-fonts/other.ttf", ec);
  return dir.write("only-other.conf", "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" +
                                          (dir / "only-fonts").string() + "</dir>\n  <cachedir>" +
                                          (dir / "only-cache").string() + "</cachedir>\n</fontconfig>\n");
}

// Whether the one test `test` of this program (a disabled one, typically)
// passes in a child whose fontconfig reads the configuration.
inline ::testing::AssertionResult PassesUnderFontConfig(const std::string& test,
                                                        const std::filesystem::path& config) {
  const ChildRun run = RunSelf(test, {"FONTCONFIG_FILE=" + config.string()});
  if (run.status == 0 && run.output.find("[  PASSED  ] 1 test") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << test << " under " << config.string() << ":\n" << run.output;
}

// Runs the child tests <suite>.DISABLED_GenericFamiliesElsewhere under
// WriteGenericFamiliesElsewhere and <suite>.DISABLED_OnlyOtherFamily under
// WriteOnlyOtherFamily, each in a child of its own.
inline void RunFontConfigChildren(const std::string& suite) {
  if (!std::filesystem::exists(kOtherFamilyFile)) TESTKIT_SKIP_OR_FAIL("fonts-dejavu-core is not installed");
  TempDir dir;
  EXPECT_TRUE(PassesUnderFontConfig(suite + ".DISABLED_GenericFamiliesElsewhere",
                                    WriteGenericFamiliesElsewhere(dir)));
  EXPECT_TRUE(PassesUnderFontConfig(suite + ".DISABLED_OnlyOtherFamily", WriteOnlyOtherFamily(dir)));
}

}  // namespace testkit
