/*
 * Keeps the show's OSC settings in one process-wide cache, together with a table of network
 * services and the texts that describe OSC to the operator. Settings come in through the read
 * hook, are normalised by fromDictionary, and go out through saveShowData, which stores them and
 * posts them to the play thread. gPrefsLock guards the cache, the hooks and the service table, and
 * is released before the play thread manager or the document mark is called. The status line state
 * has no lock: it belongs to the main thread, where updateStatusLine compares it with the
 * manager's message counter.
 */
#include "control/OscPrefs.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "control/OscPlaythreadMgr.h"
#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr size_t kHelpColumnPadding = 5;
constexpr size_t kHelpLongestEntry = 200;

// Not recursive, and held while the show-data read and write hooks run, so those hooks must not
// call back into a function here that takes it.
std::mutex gPrefsLock;
OscShowDataHooks gHooks;
OscSettings gCurrent;
bool gRead = false;
// Set by the first read or by a save. resetCache clears it, so a new show's settings are posted
// even when they need no saving.
bool gPosted = false;
Value gLocalShowValue;  // without show-data hooks
Dictionary gLocalShowValues;
std::vector<ServiceRecord> gServices;
// The status line's hook and what it was told last (main thread).
std::function<void(const std::optional<std::string>&)> gStatusLineHook;
std::optional<bool> gStatusLineEnabled;
int gStatusLineIncrement = -1;

Value readStored() {
  if (gHooks.read) return gHooks.read(kOscPrefsKey);
  return gLocalShowValue;
}

void writeStored(const Value& v) {
  if (gHooks.write) {
    gHooks.write(kOscPrefsKey, v);
  } else {
    gLocalShowValue = v;
  }
}

// An unusable port is replaced by the fallback, not clamped: a stored 70000 for the input port
// becomes 9000.
int portValue(const Value& dict, const char* key, int fallback, bool* changed) {
  const Value* v = dict.find(key);
  if (!v || !v->isNumber() || v->intValue() < 0 || v->intValue() > 65535) {
    *changed = true;
    return fallback;
  }
  return int(v->intValue());
}

bool boolValue(const Value& dict, const char* key, bool fallback, bool* changed) {
  const Value* v = dict.find(key);
  if (!v || !(v->isBool() || v->isNumber())) {
    *changed = true;
    return fallback;
  }
  return v->boolValue(fallback);
}

}  // namespace

Value OscSettings::toDictionary() const {
  return Value::dictionary({{kOscEnabledKey, enabled},
                            {kOscInputPortKey, inputPort},
                            {kOscOutputPortKey, outputPort},
                            {kOscFeedbackAllKey, feedbackAll},
                            {kOscFeedbackLoopKey, feedbackLoop}});
}

OscSettings OscSettings::fromDictionary(const Value& dict, bool* changed) {
  bool ch = false;
  OscSettings s;
  s.enabled = boolValue(dict, kOscEnabledKey, false, &ch);
  s.inputPort = portValue(dict, kOscInputPortKey, kOscDefaultInputPort, &ch);
  s.outputPort = portValue(dict, kOscOutputPortKey, kOscDefaultOutputPort, &ch);
  s.feedbackAll = boolValue(dict, kOscFeedbackAllKey, false, &ch);
  s.feedbackLoop = boolValue(dict, kOscFeedbackLoopKey, true, &ch);
  // Runs after the defaults are filled in, so a default can collide too: a stored input port 8000
  // with no output port gives output 8000, which then becomes 0. Two zero ports are left alone and
  // do not count as a change.
  if (s.outputPort != 0 && s.outputPort == s.inputPort) {
    s.outputPort = 0;  // feedback into our own input would loop
    ch = true;
  }
  if (changed) *changed = ch;
  return s;
}

// Leading spaces are skipped, but any other non-digit, a trailing space or a sign included,
// rejects the text, as does text without digits.
std::optional<int> ParseOscPortText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return std::nullopt;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so value never exceeds 655359 and a long run of digits cannot
    // overflow.
    if (value > 65535) return std::nullopt;
  }
  return int(value);
}

void OscPrefs::setShowDataHooks(OscShowDataHooks hooks) {
  std::lock_guard lock(gPrefsLock);
  gHooks = std::move(hooks);
}

// Reads the store on each call, even when the cache is filled. gPosted is set under the lock, so
// of two threads reading at once only one takes the posting branch. When defaults had to be filled
// in, saveShowData does the posting instead.
bool OscPrefs::readShowData() {
  OscSettings previous;
  bool changed = false;
  bool post = false;
  OscSettings now;
  {
    std::lock_guard lock(gPrefsLock);
    previous = gCurrent;
    now = OscSettings::fromDictionary(readStored(), &changed);
    gCurrent = now;
    gRead = true;
    post = !gPosted;
    gPosted = true;
  }
  if (changed) {
    // Forces the save: the stored form lacks or differs from what we use.
    OscSettings differs = now;
    // This value is only compared, never stored, so 65536 does no harm here.
    differs.inputPort = now.inputPort + 1;
    saveShowData(differs);
  } else if (post) {
    OscPlaythreadMgr::instance().postSettings(now.toDictionary());
  }
  return now.enabled;
}

// The caller passes the settings as they were before its change; the new ones are taken from
// gCurrent, which must already be updated.
void OscPrefs::saveShowData(const OscSettings& previous) {
  OscSettings now;
  OscShowDataHooks hooks;
  {
    std::lock_guard lock(gPrefsLock);
    now = gCurrent;
    if (now == previous) return;
    writeStored(now.toDictionary());
    hooks = gHooks;
    gPosted = true;
  }
  if (hooks.markDocumentChanged) hooks.markDocumentChanged();
  OscPlaythreadMgr::instance().postSettings(now.toDictionary());
}

// The lock is dropped before readShowData, which takes it again.
bool OscPrefs::isOscEnabled() {
  {
    std::lock_guard lock(gPrefsLock);
    if (gRead) return gCurrent.enabled;
  }
  return readShowData();
}

// Does not trigger a read: until the settings are first read this answers the default, true.
bool OscPrefs::feedbackLoopDetection() {
  std::lock_guard lock(gPrefsLock);
  return gCurrent.feedbackLoop;
}

OscSettings OscPrefs::current() {
  std::lock_guard lock(gPrefsLock);
  return gCurrent;
}

// The round trip through a dictionary applies the same port rules to edits as to stored data, so
// equal ports typed in the tab are cached with output 0. The closing read finds nothing more to
// post if the save already did.
void OscPrefs::apply(const OscSettings& edited) {
  OscSettings previous;
  {
    std::lock_guard lock(gPrefsLock);
    previous = gCurrent;
    bool ignored = false;
    gCurrent = OscSettings::fromDictionary(edited.toDictionary(), &ignored);
    gRead = true;
  }
  saveShowData(previous);
  readShowData();
}

Value OscPrefs::readShowValue(const std::string& key) {
  std::lock_guard lock(gPrefsLock);
  if (gHooks.read) return gHooks.read(key);
  auto it = gLocalShowValues.find(key);
  return it == gLocalShowValues.end() ? Value() : it->second;
}

void OscPrefs::writeShowValue(const std::string& key, const Value& value) {
  OscShowDataHooks hooks;
  {
    std::lock_guard lock(gPrefsLock);
    if (gHooks.write) {
      gHooks.write(key, value);
    } else {
      gLocalShowValues[key] = value;
    }
    hooks = gHooks;
  }
  if (hooks.markDocumentChanged) hooks.markDocumentChanged();
}

// Hooks and services stay. Without hooks the locally kept settings and values are lost as well, so
// the next read starts from defaults.
void OscPrefs::resetCache() {
  std::lock_guard lock(gPrefsLock);
  gCurrent = OscSettings();
  gRead = false;
  gPosted = false;
  gLocalShowValue = Value();
  gLocalShowValues.clear();
}

void OscPrefs::setStatusLineHook(std::function<void(const std::optional<std::string>& text)> hook) {
  gStatusLineHook = std::move(hook);
  gStatusLineEnabled.reset();
  gStatusLineIncrement = -1;
}

// Messages handled between two calls yield one text, that of the current path.
void OscPrefs::updateStatusLine() {
  if (!gStatusLineHook) return;
  const bool enabled = isOscEnabled();
  const int increment = OscPlaythreadMgr::currentPathIncrement();
  if (!gStatusLineEnabled) {
    gStatusLineEnabled = enabled;
    gStatusLineIncrement = increment;
    return;
  }
  if (*gStatusLineEnabled != enabled) {
    gStatusLineEnabled = enabled;
    // Taking over the counter here keeps messages counted while OSC was off from showing up once
    // it is on.
    gStatusLineIncrement = increment;
    gStatusLineHook(enabled ? std::optional<std::string>("enabled, no messages received") : std::nullopt);
    return;
  }
  if (!enabled || increment == gStatusLineIncrement) return;
  gStatusLineIncrement = increment;
  std::string status;
  std::string text = OscPlaythreadMgr::currentPath(&status);
  // Only the first line of the status fits the line; without a newline, find gives npos and the
  // whole text is kept.
  status = status.substr(0, status.find('\n'));
  if (!status.empty() && status.rfind("success", 0) != 0) text += "  " + status;
  gStatusLineHook(text);
}

std::string OscPrefs::statusText() {
  std::string status;
  const std::string path = OscPlaythreadMgr::currentPath(&status);
  // Holds only the fixed text and two numbers; path and status are appended as strings, so their
  // length is not limited by it.
  char head[128];
  std::snprintf(head, sizeof head, "Input Message Count: %d   Output Count: %llu\nMessage: ",
                OscPlaythreadMgr::currentPathIncrement(),
                static_cast<unsigned long long>(OscPlaythreadMgr::totalOscPacketsSent()));
  return head + path + "\nStatus: " + status;
}

// A known name is replaced in place and keeps its position, which matters because the address
// lookup takes the first match.
void OscPrefs::serviceFound(const ServiceRecord& record) {
  std::lock_guard lock(gPrefsLock);
  auto it = std::find_if(gServices.begin(), gServices.end(),
                         [&](const ServiceRecord& r) { return r.name == record.name; });
  if (it != gServices.end()) {
    *it = record;
  } else {
    gServices.push_back(record);
  }
}

void OscPrefs::serviceRemoved(const std::string& name) {
  std::lock_guard lock(gPrefsLock);
  std::erase_if(gServices, [&](const ServiceRecord& r) { return r.name == name; });
}

void OscPrefs::clearServices() {
  std::lock_guard lock(gPrefsLock);
  gServices.clear();
}

std::vector<ServiceRecord> OscPrefs::services() {
  std::lock_guard lock(gPrefsLock);
  return gServices;
}

std::string OscPrefs::serviceNameForIpAddress(const std::string& address) {
  std::lock_guard lock(gPrefsLock);
  for (const auto& s : gServices) {
    if (s.ipv4 == address) return s.name + " (" + address + ")";
  }
  return address;
}

// Works in two passes, first measuring, then padding. For the rows a, bb, c and abc, d, e the
// widths are 3 and 2, so the second column starts at offset 8 and the third at 15. Rows without a
// tab are copied as they are and do not affect the widths.
std::string PadTabColumns(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t width[2] = {0, 0};
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= yields a final empty line after a trailing newline, so the output keeps the same number
  // of newlines.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  for (const auto& l : lines) {
    std::vector<std::string> cols;
    size_t s = 0;
    while (true) {
      size_t tab = l.find('\t', s);
      cols.push_back(l.substr(s, tab == std::string::npos ? std::string::npos : tab - s));
      if (tab == std::string::npos) break;
      s = tab + 1;
    }
    if (cols.size() > 1) {
      for (size_t c = 0; c < 2 && c < cols.size(); ++c) {
        // An overlong entry is left out of the width, so it cannot push the other rows apart; it
        // is still printed, followed by at least one space.
        if (cols[c].size() > kHelpLongestEntry) {
          LogPrintf("doh\n");
          continue;
        }
        width[c] = std::max(width[c], cols[c].size());
      }
    }
    rows.push_back(std::move(cols));
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& cols = rows[r];
    if (cols.size() == 1) {
      out += cols[0];
    } else {
      for (size_t c = 0; c < cols.size(); ++c) {
        out += cols[c];
        if (c < 2 && c + 1 < cols.size()) {
          const size_t pad = width[c] + kHelpColumnPadding;
          out += std::string(pad > cols[c].size() ? pad - cols[c].size() : 1, ' ');
        } else if (c + 1 < cols.size()) {
          out += ' ';
        }
      }
    }
    if (r + 1 < rows.size()) out += '\n';
  }
  return out;
}

std::string OscPrefs::helpText(const std::string& oscMenuSummary) {
  static const char* kIntroduction =
      "OSC paths are all lower case, without spaces.\n"
      "Commands for this server begin with /zp, for example /zp/take or /zp/go/2.1.\n"
      "Paths ending in /label are feedback only: the server sends them, it does not read them.\n"
      "Any item of the main menu can be triggered by its title: /zp/menu/<title in lower case>.\n"
      "Clips are loaded by number: /zp/clip/<number> (preview) or /zp/go/<number> (take).\n"
      "A show file is opened by number or name through the menu command openshow.\n";
  // The examples and the menu lines are padded as one text so that they share column widths; a
  // long menu path widens the examples too.
  std::string table =
      "\npath\tvalue range\tdescription\n\n"
      "/zp\t(no value)\tresend feedback for all OSC parameters\n"
      "/zp/menu/fullscreen\t(no value)\tgo full screen\n"
      "/zp/clip/2.1\t(no value)\tload clip with # '2.1' into the preview bus\n"
      "/zp/go/2.1\t(no value)\timmediately take clip with # '2.1'\n"
      "\n\nMenu commands\n" +
      oscMenuSummary;
  return std::string(kIntroduction) + PadTabColumns(table);
}

}  // namespace zelo
