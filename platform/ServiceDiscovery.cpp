#include "platform/ServiceDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

std::mutex gStandInLock;
int gStandInChoice = -1;  // -1 not decided yet
std::vector<ServiceRecord> gStandInAnnounced;

bool standInChosen() {
  std::lock_guard lock(gStandInLock);
  if (gStandInChoice < 0) {
    const char* env = std::getenv("ZELO_SERVICE_DISCOVERY");
    gStandInChoice = (env && std::strcmp(env, "off") == 0) ? 1 : 0;
  }
  return gStandInChoice == 1;
}

// A daemon connection with its own event thread; null without a daemon.
struct Connection {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;

  // The client is made before the thread starts, so no lock is needed yet. Each early return
  // destroys c, whose destructor copes with members that are still null.
  static std::unique_ptr<Connection> open(const char* purpose) {
    auto c = std::make_unique<Connection>();
    c->poll = avahi_threaded_poll_new();
    if (!c->poll) return nullptr;
    int error = 0;
    c->client =
        avahi_client_new(avahi_threaded_poll_get(c->poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!c->client) {
      LogPrintf("service discovery: no Avahi daemon (%s), %s skipped\n", avahi_strerror(error), purpose);
      return nullptr;
    }
    if (avahi_threaded_poll_start(c->poll) < 0) return nullptr;
    return c;
  }
  ~Connection() {
    // Stopping first ends the callbacks; then the client goes while the poll its watches belong to
    // still exists. avahi_client_free also frees the groups, browsers and resolvers left on it.
    if (poll) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
};

}  // namespace

// Affects publishers and browsers made from now on; existing ones keep the way they started.
void UseServiceDiscoveryStandIn(bool standIn) {
  std::lock_guard lock(gStandInLock);
  gStandInChoice = standIn ? 1 : 0;
}

bool ServiceDiscoveryUsesStandIn() {
  return standInChosen();
}

std::vector<ServiceRecord> StandInAnnouncedServices() {
  std::lock_guard lock(gStandInLock);
  return gStandInAnnounced;
}

struct ServicePublisher::Impl {
  ServiceRecord record;
  bool standIn = false;
  std::unique_ptr<Connection> connection;
  AvahiEntryGroup* group = nullptr;
  Published published;  // called once, then cleared

  void report(bool ok) {
    if (!published) return;
    // Cleared before the call, because a moved-from std::function is not sure to be empty and a
    // second answer must find nothing to call.
    Published once = std::move(published);
    published = nullptr;
    once(ok);
  }
  // The daemon's answer, on its event thread under its lock.
  static void groupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    // Uncommitted and registering are steps on the way, not answers, and report nothing.
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
      static_cast<Impl*>(self)->report(true);
    else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE)
      static_cast<Impl*>(self)->report(false);
  }
};

ServicePublisher::ServicePublisher(const std::string& name, const std::string& type, uint16_t port,
                                   Published published)
    : impl_(std::make_unique<Impl>()) {
  impl_->published = std::move(published);
  std::string bareType = type;
  while (!bareType.empty() && bareType.back() == '.') bareType.pop_back();
  impl_->record = {name, bareType, "local", port, ""};
  if (standInChosen()) {
    impl_->standIn = true;
    LogPrintf("service discovery stand-in: announcing '%s' %s port %u\n", name.c_str(), bareType.c_str(),
              unsigned(port));
    {
      std::lock_guard lock(gStandInLock);
      gStandInAnnounced.push_back(impl_->record);
    }
    impl_->report(true);
    return;
  }
  impl_->connection = Connection::open("announcing");
  if (!impl_->connection) {
    impl_->report(false);
    return;
  }
  // The event thread is already running; holding its lock keeps it from dispatching groupChanged
  // until the group is stored and committed.
  avahi_threaded_poll_lock(impl_->connection->poll);
  impl_->group = avahi_entry_group_new(impl_->connection->client, &Impl::groupChanged, impl_.get());
  // Null domain and host leave both to the daemon. A good rc means only that the request was
  // accepted; groupChanged reports the outcome.
  int rc = impl_->group ? avahi_entry_group_add_service(impl_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                        AvahiPublishFlags(0), name.c_str(), bareType.c_str(),
                                                        nullptr, nullptr, port, nullptr)
                        : -1;
  if (rc >= 0) rc = avahi_entry_group_commit(impl_->group);
  // Still under the lock, so this cannot race with a report from the event thread.
  if (rc < 0) impl_->report(false);
  avahi_threaded_poll_unlock(impl_->connection->poll);
  if (rc < 0) LogPrintf("service discovery: cannot announce '%s': %s\n", name.c_str(), avahi_strerror(rc));
}

ServicePublisher::~ServicePublisher() {
  if (impl_->standIn) {
    std::lock_guard lock(gStandInLock);
    auto& list = gStandInAnnounced;
    // One match is erased, so of two equal announcements the other publisher's stays listed.
    auto it = std::find_if(list.begin(), list.end(), [&](const ServiceRecord& r) {
      return r.name == impl_->record.name && r.type == impl_->record.type && r.port == impl_->record.port;
    });
    if (it != list.end()) list.erase(it);
    return;
  }
  if (impl_->connection && impl_->group) {
    avahi_threaded_poll_lock(impl_->connection->poll);
    // Dropped under the lock, so no answer can reach the caller once the group is going.
    impl_->published = nullptr;
    avahi_entry_group_free(impl_->group);
    avahi_threaded_poll_unlock(impl_->connection->poll);
  }
}

struct ServiceBrowser::Impl {
  // The callbacks are declared before connection and so destroyed after it: a resolver still
  // pending may call them until ~Connection has stopped the thread.
  Found found;
  Removed removed;
  std::unique_ptr<Connection> connection;
  AvahiServiceBrowser* browser = nullptr;

  static void resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                       const char* name, const char* type, const char* domain, const char*,
                       const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                       void* user) {
    auto* self = static_cast<Impl*>(user);
    if (event == AVAHI_RESOLVER_FOUND && self->found) {
      ServiceRecord rec{name ? name : "", type ? type : "", domain ? domain : "", port, ""};
      if (address && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        rec.ipv4 = text;
      }
      self->found(rec);
    }
    // browsed keeps no pointer to the resolver, so it is freed here after its one answer, found or
    // failed.
    avahi_service_resolver_free(r);
  }

  static void browsed(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                      void* user) {
    auto* self = static_cast<Impl*>(user);
    if (event == AVAHI_BROWSER_NEW) {
      // Avahi reports a service for each interface it appears on, and each report gets its own
      // resolver, so found may hear the same name more than once.
      if (!avahi_service_resolver_new(self->connection->client, iface, proto, name, type, domain,
                                      AVAHI_PROTO_INET, AvahiLookupFlags(0), resolved, self)) {
        LogPrintf("service discovery: cannot resolve '%s'\n", name ? name : "");
      }
    } else if (event == AVAHI_BROWSER_REMOVE && self->removed) {
      self->removed(name ? name : "");
    }
  }
};

ServiceBrowser::ServiceBrowser(const std::string& type, Found found, Removed removed)
    : impl_(std::make_unique<Impl>()) {
  // Stored before browsing starts, since the event thread may call them as soon as the lock is
  // released.
  impl_->found = std::move(found);
  impl_->removed = std::move(removed);
  std::string bareType = type;
  while (!bareType.empty() && bareType.back() == '.') bareType.pop_back();
  if (standInChosen()) {
    LogPrintf("service discovery stand-in: browsing %s (nothing is found)\n", bareType.c_str());
    return;
  }
  impl_->connection = Connection::open("browsing");
  if (!impl_->connection) return;
  avahi_threaded_poll_lock(impl_->connection->poll);
  impl_->browser =
      avahi_service_browser_new(impl_->connection->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                bareType.c_str(), nullptr, AvahiLookupFlags(0), Impl::browsed, impl_.get());
  avahi_threaded_poll_unlock(impl_->connection->poll);
}

ServiceBrowser::~ServiceBrowser() {
  if (impl_->connection && impl_->browser) {
    avahi_threaded_poll_lock(impl_->connection->poll);
    avahi_service_browser_free(impl_->browser);
    avahi_threaded_poll_unlock(impl_->connection->poll);
  }
}

}  // namespace zelo
