/*
 * Decodes a datagram into messages and encodes single messages in the same layout. ParseOscPacket
 * finds out whether the packet is a bundle, then calls readMessage until the offset reaches the
 * end; each call moves the shared offset past one message and hands it to the callback at once.
 * The offset advances by padded sizes and may pass the end when the last padding is missing, so
 * every read compares it with the packet size first. An error stops the loop and leaves complete
 * false.
 */
#include "control/OscPacket.h"

#include <cstring>

#include "core/TnLog.h"

namespace zelo {

namespace {

constexpr size_t kBundleHeaderBytes = 16;  // "#bundle\0" and the 8-byte time tag
constexpr size_t kBundleElementSizeBytes = 4;
constexpr size_t kMinMessageBytes = 4;  // "/zp" and its NUL
constexpr uint8_t kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

// Rounds up to the next multiple of 4: 5 gives 8, and 8 stays 8.
size_t pad4(size_t n) {
  return (n + 3) & ~size_t{3};
}

uint32_t readBigEndian32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void appendPadded(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  // Adds one to four NULs, so a text whose length is already a multiple of 4 gets four: "/zp"
  // takes 4 bytes, "/zp/take" takes 12.
  out.insert(out.end(), pad4(text.size() + 1) - text.size(), 0);
}

void appendBigEndianFloat(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint8_t b[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
  out.insert(out.end(), b, b + 4);
}

// A NUL-terminated text at off inside the packet; nothing when no NUL comes
// before the end.
std::optional<std::string> readText(std::span<const uint8_t> p, size_t off) {
  // Keeps the subtraction below from wrapping around when off lies past the end.
  if (off >= p.size()) return std::nullopt;
  const void* nul = std::memchr(p.data() + off, 0, p.size() - off);
  if (!nul) return std::nullopt;
  const size_t len = static_cast<const uint8_t*>(nul) - (p.data() + off);
  return std::string(reinterpret_cast<const char*>(p.data() + off), len);
}

enum class Step { kOk, kEnd };

// One message at off; moves off past it. Returns false on an error.
bool readMessage(std::span<const uint8_t> p, size_t& off, const std::optional<std::string>& client,
                 const std::function<void(const OscMessage&)>& process, OscParseOutcome& outcome) {
  auto path = readText(p, off);
  if (!path) return false;
  if (path->rfind("/accxyz", 0) == 0) return false;  // accelerometer streams end the packet
  OscMessage msg;
  msg.path = std::move(*path);
  msg.client = client;
  off += pad4(msg.path.size() + 1);
  // Without a comma there is no tag string: the message goes out with values absent, and off
  // already stands at the next one.
  if (off >= p.size() || p[off] != ',') {
    process(msg);
    return true;
  }
  auto tags = readText(p, off + 1);
  if (!tags) return false;
  // The 2 counts the comma and the NUL: for ",iff" the tags are 3 long, and pad4(5) moves off by
  // 8.
  off += pad4(tags->size() + 2);
  Array values;
  auto keep = [&](Value v) {
    if (values.size() < kOscMaxKeptValues) values.push_back(std::move(v));
  };
  for (const char tag : *tags) {
    switch (tag) {
      case 'i':
      case 'c':
      case 'm':
      case 'r':
        // Written as a sum because off may already exceed the size, where p.size() - off would
        // wrap to a huge number.
        if (p.size() < off + 4) return false;
        keep(Value(int64_t(int32_t(readBigEndian32(p.data() + off)))));
        off += 4;
        break;
      case 'f': {
        if (p.size() < off + 4) return false;
        const uint32_t bits = readBigEndian32(p.data() + off);
        float f;
        std::memcpy(&f, &bits, 4);
        keep(Value(f));
        msg.hasFloatVal = true;
        off += 4;
        break;
      }
      case 's': {
        auto text = readText(p, off);
        if (!text) {
          outcome.status = kOscInvalidStringStatus;
          return false;
        }
        off += pad4(text->size() + 1);
        keep(Value(std::move(*text)));
        break;
      }
      // Eight-byte arguments are stepped over without a placeholder, so for ",hi" the integer
      // becomes the first kept value.
      case 'd':
      case 'h':
      case 't':
        if (p.size() < off + 8) return false;
        off += 8;
        break;
      case 'F':
      case 'I':
      case 'N':
      case 'T':
        break;
      // The size of an unknown argument can't be known, so nothing after it can be located and the
      // packet ends here.
      default: {
        char text[64];
        std::snprintf(text, sizeof text, "Unspecified tag: %c found in OSC packet", tag);
        LogWriteLine(LogLevelTag(kLogWarning), nullptr, true, kLogWarning, text);
        outcome.status = text;
        return false;
      }
    }
  }
  // A tag string without arguments gives an empty array, which differs from the absent one of a
  // message without tags.
  msg.values = std::move(values);
  process(msg);
  return true;
}

}  // namespace

double OscMessage::firstValue() const {
  if (!values || values->empty()) return 0;
  return (*values)[0].doubleValue(0);
}

OscParseOutcome ParseOscPacket(std::span<const uint8_t> p, const std::optional<std::string>& client,
                               const std::function<void(const OscMessage&)>& process, size_t maxMessages) {
  OscParseOutcome outcome;
  size_t taken = 0;
  // Messages over the limit are still parsed, so errors behind them are found and dropped is exact
  // for what was read.
  const std::function<void(const OscMessage&)> bounded = [&](const OscMessage& m) {
    if (taken < maxMessages) {
      ++taken;
      process(m);
    } else {
      ++outcome.dropped;
    }
  };
  if (p.empty()) {
    outcome.complete = true;
    return outcome;
  }
  if (p.size() < kMinMessageBytes) return outcome;
  size_t off = 0;
  const bool bundle =
      p.size() >= sizeof kBundleTag && std::memcmp(p.data(), kBundleTag, sizeof kBundleTag) == 0;
  if (bundle) {
    if (p.size() < kBundleHeaderBytes) return outcome;
    off = kBundleHeaderBytes;
  }
  while (off < p.size()) {
    if (bundle) {
      // The element size is not needed: the message says where it ends.
      if (p.size() <= off + kBundleElementSizeBytes) return outcome;
      off += kBundleElementSizeBytes;
    }
    if (!readMessage(p, off, client, bounded, outcome)) return outcome;
  }
  outcome.complete = true;
  return outcome;
}

// "/zp/take" with 1.0 gives 20 bytes: 12 of path, 4 of tags and 4 of float.
std::vector<uint8_t> OscMessageForPath(const std::string& path, std::optional<float> number) {
  std::vector<uint8_t> out;
  out.reserve(pad4(path.size() + 1) + 8);
  appendPadded(out, path);
  appendPadded(out, number ? ",f" : ",");
  if (number) appendBigEndianFloat(out, *number);
  return out;
}

std::vector<uint8_t> OscStringMessageForPath(const std::string& path,
                                             const std::optional<std::string>& text) {
  std::vector<uint8_t> out;
  appendPadded(out, path);
  appendPadded(out, text ? ",s" : ",");
  // An empty text still adds four NULs, which the prefix builder in OscFeedback.cpp relies on when
  // it cuts four bytes.
  if (text) appendPadded(out, *text);
  return out;
}

}  // namespace zelo
