#include "ui/toolkit/DesktopService.h"

#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

DesktopService* gService = nullptr;

}  // namespace

void DesktopService::revealInFileViewer(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::filesystem::path first(paths.front());
  const std::filesystem::path folder = first.has_parent_path() ? first.parent_path() : first;
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))))
    LogPrintf("could not reveal '%s' in the file viewer\n", first.string().c_str());
}

void SetDesktopService(DesktopService* service) { gService = service; }

DesktopService& CurrentDesktopService() {
  static DesktopService fallback;
  return gService ? *gService : fallback;
}

}  // namespace zelo
