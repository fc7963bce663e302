#pragma once
// The scan report "Media_Report.txt" in the support folder and the media
// tree: which file holds each number, and the other files that claimed it
// (conflicts, prior versions). The tree is built during the scan and
// published as "media" in the process-wide value tree when the scan ends.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/MediaRec.h"

namespace zelo {

inline constexpr const char* kMediaReportName = "/Media_Report.txt";

// One file of the media tree.
struct MediaTreeFile {
  struct Claim {
    std::string actualPath;
    std::string originalPath;
  };
  std::string actualPath;
  std::string originalPath;
  std::vector<Claim> conflicts;
  std::vector<Claim> versions;
};

// category ("video", "object", ...) -> group -> folder -> file.
struct MediaTree {
  std::map<std::string, std::map<int, std::map<int, std::map<int, MediaTreeFile>>>> categories;
  std::map<MediaNumber, MediaTreeFile*> index;  // gMediaMap: only its size is used
};

// The category of a number; "" when it has none.
std::string MediaTreeCategory(MediaNumber number);

// Opens the report (a permission alert when it cannot be); writes lines
// only while open. printf-style; every text argument (%s) is written
// through ReportText.
bool OpenMediaReport();
void ReportPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A name as the report writes it: control characters escaped ("\n", "\r",
// "\t", "\xHH", C1 controls "\u00HH"), everything else as it stands.
std::string ReportText(std::string_view text);
void WriteMediaReportHeader();
void CloseMediaReport();
bool MediaReportOpen();

// The tree of the scan in progress.
MediaTree& CurrentMediaTree();
void ResetMediaTree();
void EnterMediaTreeRecord(const MediaRec& rec);
// The totals, conflicts, timecodes and listing, then the trailer; closes.
void CompleteMediaReport(int scanCount, int errorCount);

// Publishes the tree as "media" in the process-wide value tree, under its lock.
void PublishMediaTree();

}  // namespace zelo
