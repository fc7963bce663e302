/*
 * Turns files into edits of the remap data, and the selection back into files. An import runs from
 * the open panel through reading the bytes to the CSV or SVG reader picked by the lower-cased
 * extension, and that reader changes the data the target refers to. An export asks for a path
 * first, then builds the text from the selected node and writes it. The functions share no state
 * of their own: the target carries the selection, and panels and alerts go through the current
 * presenter.
 */
#include "ui/imageremap/RemapImportExport.h"

#include <algorithm>
#include <filesystem>

#include "app/Alerts.h"
#include "core/AtomicFile.h"
#include "core/LogPrintf.h"
#include "imageremap/RemapSvg.h"

namespace zelo {

namespace {

// Spaces and tabs count as text here; a file of nothing but line breaks, such as "\n\n", does not.
bool HasText(const std::string& text) {
  return text.find_first_not_of("\r\n") != std::string::npos;
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so a char goes through unsigned char first.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  return writeFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

}  // namespace

RemapImportExportButtons RemapImportExportEnabled(const RemapImportTarget& target) {
  RemapImportExportButtons b;
  const int t = target.selectionType;
  // With 0 or 1 a new configuration can be imported even when nothing is selected; appending,
  // replacing and exporting need a selected node to work on.
  if (t == 0 || t == 1) {
    b.import[kRemapImportScreensNewConfiguration] = true;
    if (target.selected) {
      b.import[kRemapImportScreensAppend] = b.import[kRemapImportScreensReplace] = true;
      b.import[kRemapImportControlsAllScreensAppend] = b.import[kRemapImportControlsAllScreensReplace] = true;
      b.exportType[kRemapExportScreensCsv] = b.exportType[kRemapExportScreensSvg] = true;
    }
  } else if (t == 2) {
    b.import[kRemapImportControlsAppend] = b.import[kRemapImportControlsReplace] = true;
    // A screen without a "controls" entry has nothing to write, so its export stays off.
    b.exportType[kRemapExportControlsCsv] = target.selected && target.selected->find("controls");
  }
  return b;
}

std::string RemapImportCsvText(RemapImportTarget& target, const std::string& text, const std::string& baseName,
                               int action) {
  return ImportRemapCsv(text, baseName, action, target);
}

std::string RemapImportSvgText(RemapImportTarget& target, const std::string& text, const std::string& baseName,
                               int action) {
  const RemapSvgScan scan = ScanRemapSvg(text);
  // The log goes out before the empty check, so a file that yields no screens still leaves its
  // trace.
  for (const std::string& line : scan.log) LogPrintf("%s", line.c_str());
  if (scan.screens.empty()) {
    AlertRequest r;
    r.message = "Image Remap Import .svg Error";
    r.informative = RemapSvgNothingFound(scan);
    r.buttons = {"OK"};
    CurrentAlertPresenter().runAlert(r);
    return "csv parsing failed to create array";
  }
  // Without a selection there is nothing to merge into, so an append or replace then inserts a
  // configuration too.
  if (action == kRemapImportScreensNewConfiguration || !target.selected)
    InsertImportedConfiguration(target, baseName, scan.screens, scan.texSize ? &*scan.texSize : nullptr);
  else if (action == kRemapImportScreensAppend || action == kRemapImportScreensReplace)
    MergeImportedScreens(target, action, scan.screens);
  return kRemapImportSuccess;
}

std::string RemapImportData(RemapImportTarget& target, int action) {
  const std::optional<std::string> path =
      CurrentAlertPresenter().runOpenPanel("Import Image Remap data from .csv or .svg file", {"csv", "svg"});
  if (!path) return "Cancel";
  const std::filesystem::path file(*path);
  const std::string extension = Lower(file.extension().string());
  const bool svg = extension == ".svg";
  // Type 2 works on the controls of a screen, while an SVG yields screens, so the pair is refused
  // before the file is read.
  if (svg && target.selectionType == 2) {
    AlertRequest r;
    r.message = "Image Remap Import .svg Error";
    r.informative = "Cannot import .svg data if a control is selected!";
    r.buttons = {"OK"};
    CurrentAlertPresenter().runAlert(r);
    return "Fail, wrong type selected for import";
  }
  std::string status = path->empty() ? "" : (svg ? "Attempting svg Import\n" : "Attempting import\n");
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes = readFileBytes(file, &error);
  if (!bytes) return status + " Error:" + error;
  const std::string text(bytes->begin(), bytes->end());
  // A file of zero bytes answers with the bare attempt line; one holding just line breaks gets the
  // formatting message below.
  if (text.empty()) return status;
  if (!HasText(text)) return status + " Empty File or Formatting Issue";
  const std::string base = file.stem().string();
  if (extension == ".csv") return RemapImportCsvText(target, text, base, action);
  if (svg) return RemapImportSvgText(target, text, base, action);
  return "Wrong file extension error";
}

std::string RemapExportData(const RemapImportTarget& target, int exportType) {
  if (!target.selected) return "No config or screen selected, can't export";
  const bool csv = exportType == kRemapExportScreensCsv || exportType == kRemapExportControlsCsv;
  // Checked before the panel opens, so an unknown type asks the operator nothing. Past this line a
  // type that is neither CSV kind must be the SVG one, which the conditionals below rely on.
  if (!csv && exportType != kRemapExportScreensSvg) return "Incorrect exportType, can't export";
  const std::string proposed = exportType == kRemapExportScreensCsv   ? RemapExportConfigName(*target.selected, "csv")
                               : exportType == kRemapExportControlsCsv ? RemapExportScreenName(*target.selected)
                                                                       : RemapExportConfigName(*target.selected, "svg");
  const std::optional<std::string> path = CurrentAlertPresenter().runSavePanel(
      csv ? "Export Image Remap data to .csv file" : "Export Image Remap data to .svg file", proposed);
  if (!path) return "Cancel";
  if (path->empty()) return "";
  const std::string text = exportType == kRemapExportScreensCsv   ? RemapScreensCsv(*target.selected)
                           : exportType == kRemapExportControlsCsv ? RemapControlsCsv(*target.selected)
                                                                   : RemapScreensSvg(*target.selected);
  std::string error;
  if (!WriteText(*path, text, &error))
    return csv ? "Attempting csv Export\n\nerror writing to csv file!\n" + error
               : "Status:\nExport to file.\n\nerror writing to svg file!\n" + error;
  return kRemapImportSuccess;
}

}  // namespace zelo
