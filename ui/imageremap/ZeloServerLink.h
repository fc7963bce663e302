#pragma once
// The live session's door to a server: a server object of the status
// service (the current one, ZvOutputsIFDEFs::zelo(), in the program). The
// texts go through the server object's content-editor message; replies come
// back as ZeloContentEditorNotification from the service's reader.
#include <memory>

#include "ui/imageremap/MultiScreenCore.h"

namespace zelo {

class ZeloObject;
class ZvO_Control_Status;

class ZeloServerLink final : public RemapServerLink {
 public:
  // service: the status service that reads the server's replies and sends
  // remote commands (none: nothing); the server is made known to it.
  ZeloServerLink(std::shared_ptr<ZeloObject> server, ZvO_Control_Status* service);
  std::string name() const override;
  bool isRunning() const override;
  std::optional<std::string> cannotEditLive() const override;
  void sendContentEditorMessage(const std::string& text, bool set) override;
  // By name when the service knows the server, else to its address.
  void sendRemoteCommand(uint32_t command) override;

 private:
  std::shared_ptr<ZeloObject> server_;
  ZvO_Control_Status* service_;
};

}  // namespace zelo
