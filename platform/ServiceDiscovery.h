#pragma once
// Announcing and browsing network services (DNS-SD) over the Avahi daemon.
// Without a running daemon every call is a logged no-op. The no-op stand-in
// can also be chosen on purpose (UseServiceDiscoveryStandIn, or the
// environment setting ZELO_SERVICE_DISCOVERY=off): it announces nothing on
// the network and keeps what would have been announced, so that a process
// run inside a private network namespace, which the host's daemon would
// still announce for, can be checked without reaching the real network.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelo {

struct ServiceRecord {
  std::string name;
  std::string type;    // "_osc._udp"
  std::string domain;  // "local" by default
  uint16_t port = 0;
  std::string ipv4;  // first IPv4 address found by resolution, "" when none
};

// Process-wide choice; the environment setting is read at the first use.
void UseServiceDiscoveryStandIn(bool standIn);
bool ServiceDiscoveryUsesStandIn();
// What the stand-in announces right now (in announcement order).
std::vector<ServiceRecord> StandInAnnouncedServices();

// One announced service; stopped when destroyed. `published` hears once
// whether the announcement took (the stand-in's always does; without a
// daemon it does not), on any thread, never after the destructor.
class ServicePublisher {
 public:
  using Published = std::function<void(bool published)>;
  ServicePublisher(const std::string& name, const std::string& type, uint16_t port, Published published = {});
  ~ServicePublisher();
  ServicePublisher(const ServicePublisher&) = delete;
  ServicePublisher& operator=(const ServicePublisher&) = delete;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Browsing for one service type; the callbacks run on the daemon client's
// thread. Stopped when destroyed.
class ServiceBrowser {
 public:
  using Found = std::function<void(const ServiceRecord&)>;
  using Removed = std::function<void(const std::string& name)>;
  ServiceBrowser(const std::string& type, Found found, Removed removed);
  ~ServiceBrowser();
  ServiceBrowser(const ServiceBrowser&) = delete;
  ServiceBrowser& operator=(const ServiceBrowser&) = delete;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelo
