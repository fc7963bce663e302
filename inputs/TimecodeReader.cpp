/*
 * Joins an audio input and a linear-timecode decoder state into one reader, and keeps the single
 * reader the process uses. The audio thread writes into the state and calls the client, which
 * samples the clock and passes the record to the network timecode input. Starting, changing and
 * ending the shared reader are serialised by gReaderMutex.
 */
#include "inputs/TimecodeReader.h"

#include <mutex>

#include "core/HostTime.h"
#include "inputs/AudioDevices.h"
#include "inputs/timecode/NetworkTimecode.h"

ZeloTimecodeReader::ZeloTimecodeReader()
    : state_(std::make_unique<LtcDecoderState>()), input_(std::make_unique<ZeloAudioInput>()) {
  input_->setTCrec(state_.get());
  MarkLtcReaderCreated();
}

ZeloTimecodeReader::~ZeloTimecodeReader() {
  MarkLtcReaderGone();
  state_->client.store(nullptr);
  input_.reset();  // joins the audio thread before the state goes
}

void ZeloTimecodeReader::start() {
  state_->previousCallback.store(0);
  input_->start();
}

void ZeloTimecodeReader::stop() {
  input_->stop();
}

void ZeloTimecodeReader::selectAudioInput(const std::string& uid) {
  input_->selectAudioInput(uid);
}

void ZeloTimecodeReader::setChannel(int channel) {
  state_->channel.store(channel);
}

void ZeloTimecodeReader::setClient(LtcClient* client) {
  state_->client.store(client, std::memory_order_release);
}

void ZeloTimecodeReader::setErrorDecayTime(int frames) {
  SetLtcErrorDecayTime(frames);
}

void ZeloTimecodeReader::openAllHours(bool open) {
  SetLtcOpenAllHours(open);
}

zelo::Value ZeloTimecodeReader::audioInputs() const {
  return GetAudioDeviceList(false);
}

// The titles and remembered_ grow in step, the titles being one ahead because of "None". If the
// second device has the current UID, remembered_ holds two entries by then and selected becomes 2,
// its index in the menu. A missing name or UID adds an empty text to keep the lists aligned.
std::pair<std::vector<std::string>, int> ZeloTimecodeReader::loadInputChoices(const std::string& currentUID) {
  std::vector<std::string> titles{"None"};
  remembered_.clear();
  int selected = 0;
  const zelo::Value list = audioInputs();
  if (const zelo::Array* devices = list.asArray()) {
    for (const zelo::Value& d : *devices) {
      const zelo::Value* name = d.find("deviceName");
      const zelo::Value* uid = d.find("deviceUID");
      titles.push_back(name ? name->stringValue() : "");
      remembered_.push_back(uid ? uid->stringValue() : "");
      if (uid && uid->stringValue() == currentUID) selected = static_cast<int>(remembered_.size());
    }
  }
  return {titles, selected};
}

std::string ZeloTimecodeReader::uidForChoice(int choice) const {
  // Choice 2 is remembered_[1]. Before the first loadInputChoices the list is empty, so every
  // choice gives "None".
  if (choice < 1 || choice > static_cast<int>(remembered_.size())) return "None";
  return remembered_[static_cast<size_t>(choice - 1)];
}

bool ZeloTimecodeReader::getCurrentTC(LtcTimecodeRecord* record) {
  return LtcGetCurrentTC(state_.get(), record);
}

bool ZeloTimecodeReader::sampleTC() {
  return LtcSampleTC(state_.get());
}

// ---- The process's reader ----

namespace {

// On the audio thread: the sampled clock first, then the record for the
// network timecode input.
class ReaderToTimecodeInput : public LtcClient {
 public:
  void newTimecodeValueSmpte(const LtcTimecodeRecord&) override {
    if (ZeloTimecodeReader* reader = reader_.load(std::memory_order_acquire)) {
      reader->sampleTC();
      HandleLtcTimecodeRecord(GlobalLtcTimecode(), HostTimeNs());
    }
  }
  // Atomic so that the audio thread reaches the reader without gReaderMutex, which
  // ShutdownTimecodeReader holds while the destructor joins that thread.
  std::atomic<ZeloTimecodeReader*> reader_{nullptr};
};

std::mutex gReaderMutex;
std::unique_ptr<ZeloTimecodeReader> gReader;
ReaderToTimecodeInput gClient;

}  // namespace

void StartTimecodeReader(const std::string& audioInputUID) {
  std::lock_guard guard(gReaderMutex);
  if (!gReader) {
    gReader = std::make_unique<ZeloTimecodeReader>();
    gClient.reader_.store(gReader.get());
    gReader->setClient(&gClient);
  }
  // On a repeated call the existing reader is kept, given this selection and started again.
  gReader->selectAudioInput(audioInputUID.empty() ? "None" : audioInputUID);
  gReader->start();
}

void ApplyAudioInputUIDPref(const std::string& audioInputUID) {
  std::lock_guard guard(gReaderMutex);
  if (gReader) gReader->selectAudioInput(audioInputUID.empty() ? "None" : audioInputUID);
}

void ShutdownTimecodeReader() {
  std::lock_guard guard(gReaderMutex);
  if (!gReader) return;
  // Both pointers are cleared before the reader is destroyed, so a later callback finds no client
  // or no reader.
  gReader->setClient(nullptr);
  gClient.reader_.store(nullptr);
  gReader.reset();
}

ZeloTimecodeReader* SharedTimecodeReader() {
  std::lock_guard guard(gReaderMutex);
  return gReader.get();
}
