#include "inputs/DeckLinkInput.h"

#include <cstdio>

#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"
#include "inputs/VideoInput.h"

namespace zelo {
namespace {

constexpr uint32_t kFourCC2vuy = 0x32767579, kFourCCr210 = 0x72323130, kFourCCv210 = 0x76323130;

}  // namespace

std::atomic<int32_t>& DeckLinkDeviceListGeneration() {
  static std::atomic<int32_t> generation{0};
  return generation;
}

bool DeckLinkInput::Setup(const Value& settings, videoInput* input, int) {
  if (!input) return false;
  // Provisional until a card answers.
  input->SetErrorText("(Device Not Found)");
  const std::string format = settings["SourceFormat"].stringValue();
  if (format.size() == 4)
    displayMode_ = static_cast<uint32_t>(static_cast<uint8_t>(format[0])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(format[1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(format[2])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(format[3]));
  const int colour = ValueInt32(settings["ColorFormat"]);
  input->colourFormat = colour == 1 ? kFourCCr210 : colour == 2 ? kFourCCv210 : kFourCC2vuy;
  deviceNumber_ = ValueInt32(settings["SourceID"]) + 1;
  char name[32];
  std::snprintf(name, sizeof name, "Blackmagic #%d", deviceNumber_);
  nameText_ = name;
  input->SetLabelLines(nameText_, "");
  // No capture-card interface in this build: there is no card to walk.
  LogPrintf("### Blackmagic input setup failed %d, %x\n", -1, 0);
  Stop();
  return false;
}

bool DeckLinkInput::CheckDevice(const Value&) {
  return false;
}

bool DeckLinkInput::RefreshStatus() {
  return noSignal_.load();
}

void DeckLinkInput::Stop() {
  noSignal_.store(true);
}

}  // namespace zelo
