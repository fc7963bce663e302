#pragma once
// The desktop's file viewer: reveal files and folders in it. The default
// asks the desktop's file manager to show the items selected (the
// freedesktop FileManager1 "ShowItems" call on the session bus, with file
// URLs); without a file manager on the bus, or when it answers an error, it
// opens the folder of the first item with the desktop's URL handler. Paths
// only ever travel as file URLs: no command line is run. Tests install a
// recorder. Main thread.
#include <string>
#include <vector>

namespace zelo {

class DesktopService {
 public:
  virtual ~DesktopService() = default;
  // Shows the items selected in the file viewer (their folder at least).
  // The file manager answers later: the service outlives its reveals (the
  // default one lives as long as the process).
  virtual void revealInFileViewer(const std::vector<std::string>& paths);

 protected:
  // The fallback: a folder given to the desktop's URL handler.
  virtual void openFolder(const std::string& folder);
};

// nullptr restores the default service.
void SetDesktopService(DesktopService* service);
DesktopService& CurrentDesktopService();

}  // namespace zelo
