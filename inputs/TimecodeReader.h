#pragma once
// The linear-timecode reader: one audio input channel decoded into timecode
// frames and the sampled timecode clock (inputs/timecode/LtcDecoder.h).
//
// The decoder state is owned here; the audio thread writes it, other threads
// read it through getCurrentTC/sampleTC. The input's selection, start and
// stop come from the main thread (and the device-list notification).
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Value.h"
#include "inputs/AudioInput.h"
#include "inputs/timecode/LtcDecoder.h"

class ZeloTimecodeReader {
 public:
  ZeloTimecodeReader();   // clears the sampled copy and marks that a reader exists
  ~ZeloTimecodeReader();  // stops the input and forgets the reader
  ZeloTimecodeReader(const ZeloTimecodeReader&) = delete;
  ZeloTimecodeReader& operator=(const ZeloTimecodeReader&) = delete;

  // Measures the sample period afresh and starts the input.
  void start();
  void stop();
  void selectAudioInput(const std::string& uid);
  // 0-based channel of the device.
  void setChannel(int channel);
  // Called on the audio thread after every decoded buffer; the client must
  // outlive the reader or be cleared first.
  void setClient(LtcClient* client);
  void setErrorDecayTime(int frames);
  void openAllHours(bool open);

  // The input device list (GetAudioDeviceList for inputs).
  zelo::Value audioInputs() const;
  // The choices of an input menu: "None", then every device by name, and the
  // index of the current UID (0 when not listed). Remembers the list for
  // uidForChoice.
  std::pair<std::vector<std::string>, int> loadInputChoices(const std::string& currentUID);
  // The UID of a choice; "None" for choice 0 or one outside the list.
  std::string uidForChoice(int choice) const;

  bool getCurrentTC(LtcTimecodeRecord* record);
  bool sampleTC();
  LtcTimecodeRecord globalTC() const { return GlobalLtcTimecode(); }
  bool timecodeValid() const {
    std::lock_guard guard(state_->lock);
    return state_->shared.locked != 0;
  }
  float audioLevel() const { return LtcAudioLevel(*state_); }

  uint64_t epoch() const { return epoch_; }
  void setEpoch(uint64_t epoch) { epoch_ = epoch; }

  LtcDecoderState& decoderState() { return *state_; }
  ZeloAudioInput& input() { return *input_; }

 private:
  std::unique_ptr<LtcDecoderState> state_;
  std::unique_ptr<ZeloAudioInput> input_;
  uint64_t epoch_ = 0;
  std::vector<std::string> remembered_;  // UIDs of the last menu, in order
};

// ---- The process's reader, made at start-up ----

// Makes the one reader on the main thread, selects the stored
// "audioInputUID" (a missing preference means "None") and starts it. Its
// client runs sampleTC and hands the sampled record to the network
// timecode input on the audio thread.
void StartTimecodeReader(const std::string& audioInputUID);
// A live change of "audioInputUID".
void ApplyAudioInputUIDPref(const std::string& audioInputUID);
// Stops and destroys the reader (quit, tests).
void ShutdownTimecodeReader();
ZeloTimecodeReader* SharedTimecodeReader();
