/*
 * Forwards what the live session sends to one server object, and routes remote commands through
 * the status service. The server is shared, while the service is a raw pointer that this class
 * does not delete, so the service must outlive the link. Either may be null.
 */
#include "ui/imageremap/ZeloServerLink.h"

#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"

namespace zelo {

ZeloServerLink::ZeloServerLink(std::shared_ptr<ZeloObject> server, ZvO_Control_Status* service)
    : server_(std::move(server)), service_(service) {
  // The service reads the server's replies only when it knows the server.
  if (service_ && server_) service_->addZelo(server_);
}

std::string ZeloServerLink::name() const {
  return server_ ? server_->name() : std::string();
}

bool ZeloServerLink::isRunning() const {
  return server_ && server_->isRunning();
}

std::optional<std::string> ZeloServerLink::cannotEditLive() const {
  return ZvOutputsIFDEFs::hideIfNeeded(nullptr, nullptr, nullptr, nullptr);
}

void ZeloServerLink::sendContentEditorMessage(const std::string& text, bool set) {
  if (server_) server_->sendContentEditorMessage(text, set);
}

void ZeloServerLink::sendRemoteCommand(uint32_t command) {
  // Without the service a command has no route, even when the server is set.
  if (!server_ || !service_) return;
  const std::string name = server_->name();
  if (service_->zeloObjectForName(name))
    service_->sendZeloRemoteCommand(command, name);
  else
    service_->forceSendZeloRemoteCommand(command, server_->address());
}

}  // namespace zelo
