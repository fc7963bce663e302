/*
 * Looks up an output interface on the selected card backend, and derives frame sizes and pacing
 * periods from the four characters of a display mode. The lookup asks the backend again on each
 * call, so no device list is kept here. The mode functions hold no state: they compare character
 * codes with the first character in the top byte and fall back to a fixed answer for a mode they
 * do not know.
 */
#include "outputs/streams/CaptureCardOutputs.h"

namespace zelo {
namespace {

constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// The rates 23 to 29 of a family exist only for 23.98, 24, 25 and 29.97:
// bit (mode - "xx23") of this mask.
constexpr uint32_t kFractionalRateMask = 71;

// A family "<p><q>NN": the 23..29 modes under the mask, and 30, 47, 48, 50, 59, 60.
bool InFamily(uint32_t mode, const char (&prefix)[5]) {
  const uint32_t base = Code(prefix);  // "xx23"
  // 71 is binary 1000111, so offsets 0, 1, 2 and 6 pass: "4k25" is offset 2 of "4k23" and belongs,
  // "4k26" is offset 3 and does not.
  if (mode >= base && mode <= base + 6) return (kFractionalRateMask >> (mode - base)) & 1;
  const uint32_t top = base & 0xFFFF0000u;
  for (const char* rate : {"30", "47", "48", "50", "59", "60"})
    if (mode == (top | (uint32_t(uint8_t(rate[0])) << 8) | uint8_t(rate[1]))) return true;
  return false;
}

}  // namespace

void SetDeckLinkBackend(DeckLinkBackend backend) {
  card::SetCaptureCardApi(std::move(backend.api));
}

DeckLinkOutputDevicePtr FindDeckLinkOutputByID(uint64_t deviceId, std::string* modelName,
                                               DeckLinkDevicePtr* device) {
  const card::ApiPtr api = card::CaptureCardApi();
  std::vector<card::DevicePtr> devices;
  if (!api || api->devices(&devices) != card::kOk) return nullptr;
  for (const card::DevicePtr& d : devices) {
    // A device with the right id but no active duplex state is passed over, and the out parameters
    // are written only when an output is returned.
    if (!d || GetDeckLinkDeviceID(d) != deviceId || !IsDeckLinkDuplexActive(d)) continue;
    card::OutputPtr output = d->output();
    if (!output) continue;
    if (modelName) *modelName = GetDeckLinkModelName(d);
    if (device) *device = d;
    return output;
  }
  return nullptr;
}

DeckLinkSize DefaultDeckLinkSize(uint32_t m) {
  if (m == Code("pal ") || m == Code("palp")) return {720, 576};
  if (m == Code("hp50") || m == Code("hp59") || m == Code("hp60")) return {1280, 720};
  for (const char* hd : {"Hi50", "Hi59", "Hi60", "Hp25", "Hp29", "Hp30", "Hp47", "Hp48", "Hp50", "Hp59", "Hp60",
                         "23ps", "24ps"}) {
    // Code takes an array of exactly five characters, so the text behind the pointer is copied
    // into one.
    char c[5] = {hd[0], hd[1], hd[2], hd[3], 0};
    if (m == Code(c)) return {1920, 1080};
  }
  if (InFamily(m, "2d23")) return {2048, 1080};
  if (m == Code("2k23") || m == Code("2k24") || m == Code("2k25")) return {2048, 1556};
  if (InFamily(m, "4k23")) return {3840, 2160};
  if (InFamily(m, "4d23")) return {4096, 2160};
  if (InFamily(m, "8k23")) return {7680, 4320};
  if (InFamily(m, "8d23")) return {8192, 4320};
  return {720, 486};
}

uint64_t DeckLinkModePeriodNs(uint32_t mode) {
  // "Hp25" and "4k25" both end in 0x3235 and give 40 ms.
  switch (mode & 0xFFFF) {
    case 0x3233:  // "23"
      return 41'701'420;
    case 0x3234:
      return 41'666'667;
    case 0x3235:
      return 40'000'000;
    case 0x3239:
      return 33'366'670;
    case 0x3330:
      return 33'333'333;
    case 0x3530:
    case 0x6C20:  // "l ": PAL
      return 20'000'000;
    case 0x3539:
    case 0x7363:  // "sc": NTSC
      return 16'683'350;
    case 0x3630:
      return 16'666'667;
    default:
      return 0;
  }
}

std::string FourCCText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace zelo
