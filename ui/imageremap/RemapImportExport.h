#pragma once
// The import/export dialog's work without its window: which of its ten
// buttons apply to the editor's selection, the file panels (through
// AlertPresenter), reading and dispatching by extension to the CSV and SVG
// readers, and the two CSV writers and the SVG writer. Every operation
// answers the dialog's status text: "Success!", "Cancel" or what went
// wrong. Main thread (the panels).
#include <string>

#include "imageremap/RemapCsv.h"

namespace zelo {

// The dialog's export types.
enum RemapExportType : int { kRemapExportScreensCsv = 0, kRemapExportControlsCsv = 1, kRemapExportScreensSvg = 2 };

struct RemapImportExportButtons {
  bool import[7] = {};
  bool exportType[3] = {};
};
RemapImportExportButtons RemapImportExportEnabled(const RemapImportTarget& target);

// The open panel, the file read as UTF-8 and handed to the reader of its
// extension ("csv", "svg").
std::string RemapImportData(RemapImportTarget& target, int action);
std::string RemapImportCsvText(RemapImportTarget& target, const std::string& text, const std::string& baseName,
                               int action);
std::string RemapImportSvgText(RemapImportTarget& target, const std::string& text, const std::string& baseName,
                               int action);
// The save panel and the text written atomically.
std::string RemapExportData(const RemapImportTarget& target, int exportType);

}  // namespace zelo
