#pragma once
// The desktop's file viewer: reveal files and folders in it. The default
// opens the folder holding the first item with the desktop's file manager;
// tests install a recorder. Main thread.
#include <string>
#include <vector>

namespace zelo {

class DesktopService {
 public:
  virtual ~DesktopService() = default;
  // Shows the items selected in the file viewer (their folder here).
  virtual void revealInFileViewer(const std::vector<std::string>& paths);
};

// nullptr restores the default service.
void SetDesktopService(DesktopService* service);
DesktopService& CurrentDesktopService();

}  // namespace zelo
