// Effect slots loaded from descriptions the media scan read: what a load
// makes, how a frame is processed, image, cube, live-data and audio inputs,
// transitions and master effects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "app/RenderGate.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/NetworkTime.h"
#include "layerfx/AudioImageProvider.h"
#include "layerfx/tests/LayerFxTestSupport.h"
#include "media/MediaServices.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/PlayerSync.h"
#include "media/tests/SequenceTestImages.h"
#include "render/scene/MasterControl.h"
#include "testkit/GLFixture.h"

namespace {

using namespace layerfxtest;
using zelo::EffectSlot;
namespace ifx = zelo::ifx;

// Follows effect slots from a description on disk to the finished picture. A test writes
// descriptions into its environment, scans them, selects a number and then runs frames. Selecting
// builds the filter with its fixed inputs, while control bytes reach the filter when ProcessImage
// or ProcessTransition runs, so values driven by them are checked after a frame. Backend and Probe
// look behind the slot and have to be asked again after each load. The DMX profile, the deck
// services and the shared audio provider are program-wide, so tests that change them put them
// back.
Value Params(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return Value::dictionary(entries);
}

// Returns what f printed to standard output. GoogleTest allows one such capture at a time, so
// calls must not be nested.
std::string Captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Each test gets its own environment, so the same effect number can mean different descriptions in
// different tests.
class EffectSlots : public ::testing::Test {
 protected:
  EffectEnv env;
};

TEST_F(EffectSlots, WhatALoadMakes) {
  // The file holds nothing but a comment. It is enough to make the slot choose the shader path,
  // but no shader comes of it.
  env.file("shaders/glow.fs", "/* an ISF shader */");
  env.effect(1, Value::dictionary({{"Filter Name", "LayerFxProbe"},
                                   {"ISFShaderFile", (env.root / "shaders/glow.fs").string()},
                                   {"UserVisibleName", "Glow"}}));
  // The two dictionaries carry different amounts, so the value that arrives, 0.75 or 0.5, tells
  // which of them was read.
  env.effect(2, Value::dictionary({{"Filter Name", "LayerFxProbe"},
                                   {"Parameters", Params({{"inputAmount", Params({{"Value", 0.75}})}})},
                                   {"V3Parameters", Params({{"inputAmount", Params({{"Value", 0.5}})}})}}));
  env.effect(3, Value::dictionary({{"Filter Name", "NoSuchFilter"}}));
  env.effect(4, Value::dictionary({{"UserVisibleName", "Strobe"}, {"Effect3D", true}}));
  // Descriptions written before this call can be selected after it.
  env.scan();

  TnEffect slot;
  // The shader wins over the filter name; one that does not load passes
  // the picture through.
  EXPECT_TRUE(slot.SelectEffect(1, false));
  EXPECT_TRUE(Backend(slot)->isISF());
  EXPECT_STREQ(slot.DisplayName(), "Glow");
  const Image red = Flat(1, 0, 0);
  // Compares the identity of the image, not its pixels: the very same picture has to come back.
  EXPECT_TRUE(slot.ProcessImage(red).sameObject(red));

  // "V3Parameters" unless a legacy DMX profile is selected.
  zelo::SelectDmxProfile(nullptr, 22);
  ASSERT_FALSE(zelo::DmxLegacyEffectParameters());
  ASSERT_TRUE(slot.SelectEffect(2, false));
  EXPECT_EQ(Probe(slot)->numberValue("inputAmount"), 0.5);
  for (int legacy : {16, 19, 21, 23, 24}) {
    zelo::SelectDmxProfile(nullptr, legacy);
    ASSERT_TRUE(zelo::DmxLegacyEffectParameters()) << legacy;
    // Loaded again for each profile, because the parameters are set on the filter during the load.
    ASSERT_TRUE(slot.SelectEffect(2, false));
    EXPECT_EQ(Probe(slot)->numberValue("inputAmount"), 0.75) << legacy;
  }
  // The profile is program-wide; 22 goes back in so that the loads after this one read
  // "V3Parameters" again.
  zelo::SelectDmxProfile(nullptr, 22);
  std::string name;
  // This is the filter's own name, while DisplayName above gave the description's
  // "UserVisibleName".
  EXPECT_TRUE(slot.GetDisplayName(&name));
  EXPECT_EQ(name, "Layer FX Probe");

  // An unknown filter loads and yields nothing.
  EXPECT_TRUE(slot.SelectEffect(3, false));
  EXPECT_TRUE(slot.loaded());
  EXPECT_FALSE(Backend(slot)->filter());
  // Unlike the shader that did not load, a missing filter gives an empty result and not the input.
  EXPECT_FALSE(slot.ProcessImage(Flat(1, 0, 0)));
  EXPECT_FALSE(slot.GetDisplayName(&name));

  // An object effect through the effect path: no filter, false, 3D-only,
  // the plug-in's name.
  EXPECT_FALSE(slot.SelectEffect(4, false));
  EXPECT_FALSE(slot.loaded());
  EXPECT_TRUE(slot.is3DOnly());
  EXPECT_EQ(slot.effect3DNumber(), 4);
  EXPECT_STREQ(slot.DisplayName(), "???");  // number 4 has no object-effect plug-in
  // The refusal also clears the 3D-only state left by number 4.
  EXPECT_FALSE(slot.Select3DEffect(2));     // a filter in 3D-only mode
  EXPECT_FALSE(slot.is3DOnly());
  // Nothing for an empty number.
  EXPECT_FALSE(slot.SelectEffect(200, false));
  EXPECT_FALSE(slot.loaded());
}

TEST_F(EffectSlots, ParameterEntriesAndTheirKeys) {
  // Mixes entries that must be set with entries that must be ignored. A vector of three numbers or
  // a colour of three is ignored, a pair is taken, and of five colour numbers the first four
  // count. Keys match in any case seen here: "imagein", "ImageIn" and "VECTOR".
  const Value parameters = Params({
      {"inputImage", Params({{"imagein", 0}})},
      {"inputExtent", Params({{"Extent", Value::array({0.5, 1})}})},
      {"inputVector", Params({{"Vector", Value::array({1, 2, 3})}})},
      {"inputColour", Params({{"Color", Value::array({1, 0, 0})}})},
      {"inputPair", Params({{"VECTOR", Value::array({1, 2})}})},
      {"inputTint", Params({{"Color", Value::array({0.1, 0.2, 0.3, 0.4, 0.5})}})},
      {"inputText", Params({{"String", "words"}})},
      {"inputFlip", Params({{"Flipped", "yes"}})},
      {"inputBad", Params({{"Value", "0.3"}})},
      {"inputAmount", Params({{"Channel", Params({{"Number", 1}, {"Max", 1}})}})},
      {"inputMask", Params({{"FilePath", "masks/a.png"}})},
      {"inputEscape", Params({{"FilePath", "../../etc/passwd"}})},
      {"inputAbsolute", Params({{"FilePath", "/etc/passwd"}})},
      {"inputOffset", Params({{"ScreenOffsetXY", true}})},
      {"inputNotADictionary", Value::array({1, 2})},
  });
  env.effect(5, Value::dictionary({{"Filter Name", "LayerFxProbe"}, {"Parameters", parameters}}));
  // Effects and transitions are numbered apart: this 5 stands beside effect 5 and does not replace
  // it.
  env.transition(
      5, Value::dictionary(
             {{"Filter Name", "LayerFxProbe"},
              {"Parameters", Params({{"inputImage", Params({{"ImageIn", 0}})},
                                     {"inputTargetImage", Params({{"ImageIn", 1}})},
                                     {"inputTime", Params({{"FadeStatus", 1}})},
                                     {"inputExtent", Params({{"Extent", Value::array({0.5, 1})}})},
                                     {"inputOffset", Params({{"ImageOffset", Value::array({0.25, 2})}})},
                                     {"outputOther", Params({{"ImageOut", 1}})}})}}));
  env.scan();

  TnEffect slot;
  // The refused paths are reported during the load, so the load itself has to run inside the
  // capture.
  std::string log = Captured([&] { ASSERT_TRUE(slot.SelectEffect(5, true)); });
  EXPECT_NE(log.find("\"FilePath\" '../../etc/passwd' leaves the support folder, not set"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\"FilePath\" '/etc/passwd' leaves the support folder"), std::string::npos) << log;
  ProbeFilter* p = Probe(slot);
  ASSERT_TRUE(p);
  EffectSlot* b = Backend(slot);
  EXPECT_EQ(b->imageInputName(0), "inputImage");
  // monostate is the state of an input nobody has set. The ignored entries must leave it so and
  // not write a zero or an empty value.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p->value("inputVector")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p->value("inputColour")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p->value("inputBad")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p->value("inputEscape")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p->value("inputAbsolute")));
  EXPECT_EQ(std::get<ifx::Vec>(p->value("inputPair")).v, (std::vector<float>{1, 2}));
  EXPECT_EQ(std::get<ifx::Colour>(p->value("inputTint")), (ifx::Colour{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(std::get<std::string>(p->value("inputText")), "words");
  // "Flipped" takes the string "yes" as true, while "Value" above does not take the string "0.3"
  // as a number.
  EXPECT_EQ(p->numberValue("inputFlip"), 1.0);
  // A relative path is resolved against the support folder; one that climbs out of it or is
  // absolute is not set.
  EXPECT_EQ(std::get<std::string>(p->value("inputMask")), (env.support() / "masks/a.png").string());
  EXPECT_EQ(std::get<ifx::Vec>(p->value("inputOffset")).v, (std::vector<float>{0, 0}));
  EXPECT_EQ(p->numberValue("inputAmount"), 0.25);  // the default until a frame runs
  // The extent of an effect is a fixed control of the input's size.
  ASSERT_EQ(b->controls().size(), 2u);
  const auto fixed = std::find_if(b->controls().begin(), b->controls().end(),
                                  [](const auto& c) { return c->parameterName() == "inputExtent"; });
  ASSERT_NE(fixed, b->controls().end());
  EXPECT_TRUE((*fixed)->fixed());
  EXPECT_EQ((*fixed)->controlTarget(), 1);

  // Channel number 1 is the second byte, counted from 0: 255 of 255 with a "Max" of 1 gives 1.0.
  // The 9 in byte 0 would show a slip by one.
  const uint8_t bytes[10] = {9, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  slot.SetControlValues(bytes, 10);
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0, 1920, 1080)));
  // The factors 0.5 and 1 times the input's 1920 x 1080 give 960 x 1080.
  EXPECT_EQ(std::get<ifx::Vec>(p->value("inputExtent")).v, (std::vector<float>{960, 1080}));
  EXPECT_EQ(p->numberValue("inputAmount"), 1.0);

  // On a transition the extent is the extent key and its factors.
  ASSERT_TRUE(slot.SelectTransition(5, true));
  // The load has replaced the backend, so the pointer is fetched again before it is used.
  b = Backend(slot);
  EXPECT_EQ(b->extentKey(), "inputExtent");
  EXPECT_EQ(b->extentFactors(), (std::array<float, 2>{0.5f, 1.0f}));
  EXPECT_TRUE(b->controls().empty());
  EXPECT_EQ(b->fadeStatusKey(), "inputTime");
  EXPECT_EQ(b->outputKey(), "outputOther");
}

// Number 7 can be reached just by the ten-byte form, as a block carries five values. With a "Max"
// of 255 the byte arrives unscaled: ten[7] is 8, so the input becomes 8.0.
TEST_F(EffectSlots, ParameterValuesOfBlocksAndExtensions) {
  env.effect(
      6, Value::dictionary(
             {{"Filter Name", "LayerFxProbe"},
              {"Parameters",
               Params({{"inputAmount", Params({{"Channel", Params({{"Number", 7}, {"Max", 255}})}})}})}}));
  env.scan();
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(6, false));
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  slot.SetControlValues(ten, 10);
  EXPECT_EQ(slot.parameterValues()[9], 10);
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  EXPECT_EQ(Probe(slot)->numberValue("inputAmount"), 8.0);
  const uint8_t block[6] = {6, 11, 12, 13, 14, 15};
  // The leading 6 is the effect number and is no value. Values 5 to 9 fall to 0, so nothing of the
  // ten-byte form lingers behind a block.
  slot.ApplyDmxBlock(block);
  EXPECT_EQ(slot.parameterValues(), (std::array<int32_t, 10>{11, 12, 13, 14, 15, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slot.GetParameterValue(4), 15);
  EXPECT_EQ(slot.GetParameterValue(5), 0);
  slot.SetControlValues(ten, 10);
  EXPECT_EQ(slot.GetParameterValue(5), 0);  // index 5 reads 0 whatever the values
  EXPECT_EQ(slot.parameterValues()[5], 6);
  // A null block changes nothing: value 0 is still the 1 of the array above.
  slot.ApplyDmxBlock(nullptr);
  EXPECT_EQ(slot.parameterValues()[0], 1);
  // Sets values 0 and 1 directly. The frame after it must use them and not bring back the older
  // bytes.
  slot.SetParameterPair01(200, 201);
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  EXPECT_EQ(slot.parameterValues()[1], 201);
}

// Byte 0 picks the clock, byte 1 the probe filter's mode, byte 2 goes to a control that just logs,
// and byte 3 feeds the timecode input.
TEST_F(EffectSlots, FramesControlsAndTheResult) {
  env.effect(
      7, Value::dictionary(
             {{"Filter Name", "LayerFxProbe"},
              {"Parameters",
               Params({{"inputImage", Params({{"ImageIn", 0}})},
                       {"inputSyncMode", Params({{"Channel", Params({{"Number", 0}, {"Max", 255}})}})},
                       {"inputMode", Params({{"Channel", Params({{"Number", 1}, {"Max", 255}})}})},
                       {"inputProbe",
                        Params({{"Channel", Params({{"Number", 2}, {"Max", 255}, {"Target", "testing"}})}})},
                       {"inputTimecode", Params({{"Channel", Params({{"Number", 3}})}})}})}}));
  env.effect(8, Value::dictionary({{"Filter Name", "LayerFxProbe"}}));
  env.scan();
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(7, false));
  ProbeFilter* p = Probe(slot);
  // An image input without a picture: nothing.
  EXPECT_FALSE(slot.ProcessImage({}));

  const Image input = Flat(0.5f, 0.5f, 0.5f, 40, 30);
  // Four frames, one for each clock setting; 7 stands for a value with no clock of its own.
  for (uint8_t mode : {0, 1, 2, 7}) {
    const uint8_t bytes[5] = {mode, 1, 42, 0, 0};
    slot.SetControlValues(bytes, 5);
    const std::string log = Captured([&] {
      const Image out = slot.ProcessImage(input, nullptr);
      ASSERT_TRUE(out);
      // The result keeps the input's extent (an infinite solid is cropped).
      EXPECT_EQ(out.extent(), input.extent());
    });
    if (mode == 0) {
      EXPECT_NE(log.find("kControlTargetTesting: 'inputProbe' = 42"), std::string::npos) << log;
    }
    // Index 0 of the variant is monostate, the state of an input that was not set.
    EXPECT_FALSE(p->value("inputProbe").index() != 0) << "a testing control sets nothing";
  }
  // Raw 0 and an unknown mode: the filter's own clock; raw 2 without a
  // sync source: 0; raw 1 without a player: 0 (the first frame had no picture).
  EXPECT_EQ(p->frameTimes, (std::vector<uint64_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(p->numberValue("inputTimecode").has_value());  // set every frame
  // Raw 1 with the deck's player: its position from its in point.
  auto* handle = new zelo::media::PlayerHandle;  // handles stay registered for the program
  zelo::media::RegisterPlayerHandle(handle);
  zelo::media::qt_player* player = zelo::media::MakePlayerRecord(handle, 64, 64);
  ASSERT_TRUE(player);
  // Times are in nanoseconds. The filter is given the position less the in point: 41,000,000 -
  // 1,000,000 = 40,000,000.
  player->timing.start = 1'000'000;
  player->timing.position = 41'000'000;
  const uint8_t playerMode[5] = {1, 1, 0, 0, 0};
  slot.SetControlValues(playerMode, 5);
  ASSERT_TRUE(slot.ProcessImage(input, handle));
  EXPECT_EQ(p->frameTimes.back(), 40'000'000u);
  const uint8_t none[5] = {0, 2, 0, 0, 0};
  slot.SetControlValues(none, 5);
  // An empty filter output stays empty; the input picture is not put in its place.
  EXPECT_FALSE(slot.ProcessImage(input));  // the filter gave no output

  // No image input: the picture is not handed over, yet the output takes
  // its extent; without a picture nothing is cropped.
  ASSERT_TRUE(slot.SelectEffect(8, false));
  // Effect 8 has no parameters and so no control for the mode, which is why it is set on the
  // filter directly.
  Probe(slot)->setValue("inputMode", 1.0);
  // The filter's output is unbounded here, so the equal extent shows that the slot did the
  // cropping.
  EXPECT_EQ(slot.ProcessImage(input).extent(), input.extent());
  EXPECT_FALSE(Probe(slot)->imageValue("inputImage"));
  EXPECT_TRUE(slot.ProcessImage({}).extent().isInfinite());
  EXPECT_TRUE(slot.SupportsClear());
  // The clear has to reach the filter itself, exactly once.
  slot.Clear();
  EXPECT_EQ(Probe(slot)->clears, 1);
}

// Sync mode 2 with a network sync reference: the frame being rendered less
// the reference.
TEST_F(EffectSlots, NetworkSyncModeSendsTheFrameTimeLessTheSyncReference) {
  // Unlike the descriptions of the tests before, this one has just a picture and the clock
  // control, so byte 0 alone decides the frame time.
  env.effect(7, Value::dictionary(
                    {{"Filter Name", "LayerFxProbe"},
                     {"Parameters", Params({{"inputImage", Params({{"ImageIn", 0}})},
                                            {"inputSyncMode", Params({{"Channel", Params({{"Number", 0}, {"Max", 255}})}})}})}}));
  env.scan();
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(7, false));
  ProbeFilter* p = Probe(slot);
  const Image input = Flat(0.5f, 0.5f, 0.5f, 40, 30);

  // The player sync group's source, then two of its network-time datagrams
  // (the second carries the loop delay measured on the first).
  struct Reset {
    // Clears the program-wide sync and time state on entry and again on leaving. As a destructor
    // it also runs when an ASSERT ends the test early.
    Reset() { clear(); }
    ~Reset() {
      clear();
      zelo::ResetRenderGate();
    }
    static void clear() {
      zelo::media::ResetPlayerSyncState();
      ResetZeloTimeState();
    }
  } reset;
  zelo::media::SetPlayerSyncGroup('A');
  // The hello and both time datagrams come from this one address, so the times belong to the
  // source that the hello announced.
  constexpr uint32_t kSource = 0x0A000001;
  const std::string hello = "ZeloPlaySync[A]:{}";
  std::vector<uint8_t> datagram(hello.begin(), hello.end());
  // The closing zero lies behind the length passed on; hello.size() does not count it.
  datagram.push_back(0);
  zelo::media::ReceivePlayerSyncPacket(datagram.data(), hello.size(), kSource);
  constexpr int64_t kSecond = 1'000'000'000;
  ZeloTimePacket time;
  uint8_t bytes[kZeloTimePacketSize];
  time.sequence = 1;
  // Both datagrams put the network time 2 s ahead of the send time: 7 against 5 here, 8 against 6
  // in the second.
  time.sendTime = 5 * kSecond;
  time.networkTime = 7 * kSecond;
  EncodeZeloTimePacket(time, bytes);
  zelo::media::ReceiveSyncSourceTime(bytes, sizeof bytes, nullptr, kSource);
  time.sequence = 2;
  // Ties the loop delay of 2 ms to the datagram with sequence 1.
  time.measuredOn = 1;
  time.loopDelay = 2'000'000;
  time.sendTime = 6 * kSecond;
  time.networkTime = 8 * kSecond;
  EncodeZeloTimePacket(time, bytes);
  zelo::media::ReceiveSyncSourceTime(bytes, sizeof bytes, nullptr, kSource);
  const int64_t reference = zelo::media::SyncSourceOffset();
  // The reference is read back and not worked out here. Were it 0, the comparison at the end would
  // also pass without any subtraction.
  ASSERT_NE(reference, 0);

  // A display tick sets the frame's time.
  zelo::DisplayLinkRenderTick({50 * kSecond, 16'666'667});
  ASSERT_EQ(zelo::CurrentFrameTimeNs(), uint64_t(50 * kSecond));
  const uint8_t network[1] = {2};
  // A length of 1 is enough, as the description uses byte 0 alone.
  slot.SetControlValues(network, 1);
  ASSERT_TRUE(slot.ProcessImage(input));
  ASSERT_FALSE(p->frameTimes.empty());
  // Unsigned arithmetic wraps, so the difference comes out right for a negative reference too.
  EXPECT_EQ(p->frameTimes.back(), uint64_t(50 * kSecond) - uint64_t(reference));
}

TEST_F(EffectSlots, ImageSlotsTakeFilesAndOtherLayers) {
  // Effect images of the masks folder: a still and an unreadable one.
  env.file("masks/003.m3.png", "");
  // 6 x 5 pixels, a size no other picture in this test has, so the extent alone proves that this
  // file was read.
  mediatest::writePng(env.root / "masks/002.m2.png", 6, 5, false, 0, 255, 0);
  // One description with four kinds of source: a selector that reads a control value, a fixed
  // number, a selector beyond the ten values, and an image number without any source.
  env.effect(9,
             Value::dictionary(
                 {{"Filter Name", "LayerFxProbe"},
                  {"Parameters",
                   Params({{"inputLayer",
                            Params({{"ImageFromLayer", Params({{"ImageNumber", 0}, {"FileSelector", 1}})}})},
                           {"inputByFile",
                            Params({{"ImageFromLayer", Params({{"ImageNumber", 1}, {"FileNumber", 3}})}})},
                           {"inputFar",
                            Params({{"ImageFromLayer", Params({{"ImageNumber", 2}, {"FileSelector", 11}})}})},
                           {"inputFourth", Params({{"ImageFromLayer", Params({{"ImageNumber", 3}})}})}})}}));
  env.effect(
      10,
      Value::dictionary(
          {{"Filter Name", "LayerFxProbe"},
           {"Parameters", Params({{"inputMask", Params({{"ImageFile", Params({{"ImageNumber", 0},
                                                                              {"FolderName", "masks"},
                                                                              {"FileSelector", 1}})}})}})}}));
  env.scan();

  // Layers 0..7 answer an image whose width tells the layer and the flag.
  std::vector<int> asked;
  zelo::MediaDeckServices services;
  static int layers[8];
  // Null stands for a layer that does not exist, which the slot must answer with the white
  // picture.
  services.layerAt = [](int i) -> void* { return i >= 0 && i < 8 ? &layers[i] : nullptr; };
  services.layerImage = [&](void* l, int which) {
    const int index = int(static_cast<int*>(l) - layers);
    asked.push_back(index * 10 + which);
    // The width carries the answer: layer index 5 asked with flag 1 is 100 + 50 + 1 = 151 pixels
    // wide.
    return Flat(0, 0, 1, 100 + index * 10 + which, 4);
  };
  zelo::SetMediaDeckServices(services);

  TnEffect slot;
  // Layer numbers count from 1, so number 5 is this slot's own layer. It gets the white picture
  // instead of itself, and so does 105.
  slot.setLayerIndex(4);
  ASSERT_TRUE(slot.SelectEffect(9, false));
  EffectSlot* b = Backend(slot);
  // Image number 3 names no source, so even the white picture is missing here.
  EXPECT_FALSE(b->ImageSlotImage(3, false));
  struct Case {
    uint8_t value;
    double width;  // 512: the white picture
  };
  // 6 is layer index 5 with the flag set, giving 151; 106 is the same layer without it, giving
  // 150. 0, 9 and 200 reach no layer and give white.
  const Case cases[] = {{105, 512}, {5, 512}, {0, 512}, {6, 151}, {106, 150}, {9, 512}, {200, 512}};
  for (const Case& c : cases) {
    // "FileSelector" 1 reads byte 0: the selectors of image slots count from 1.
    const uint8_t bytes[5] = {c.value, 0, 0, 0, 0};
    slot.SetControlValues(bytes, 5);
    const Image image = b->ImageSlotImage(0, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.extent().width, c.width) << int(c.value);
  }
  EXPECT_EQ(b->ImageSlotImage(1, false).extent().width, 121);  // file number 3: layer index 2, flag set
  EXPECT_EQ(b->ImageSlotImage(2, false).extent().width, 512);  // selector 11
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  EXPECT_TRUE(Probe(slot)->imageValue("inputLayer"));
  // A slot without a source leaves the filter's input unset and does not put an empty image there.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Probe(slot)->value("inputFourth")));

  // A file slot: the still; the unreadable file and the missing one give white.
  ASSERT_TRUE(slot.SelectEffect(10, false));
  b = Backend(slot);
  // Value 2 finds 002.m2.png by the number at the start of its name.
  const uint8_t two[5] = {2, 0, 0, 0, 0};
  slot.SetControlValues(two, 5);
  const Image still = b->ImageSlotImage(0, false);
  EXPECT_EQ(still.extent(), (ifx::Rect{0, 0, 6, 5}));
  EXPECT_TRUE(b->ImageSlotImage(0, false).sameObject(still));  // cached while the number holds
  // 3 is the empty file and 4 is not in the folder at all. Both end in the same white picture, so
  // a filter still has something to work with.
  for (uint8_t v : {3, 4}) {
    const uint8_t bytes[5] = {v, 0, 0, 0, 0};
    slot.SetControlValues(bytes, 5);
    EXPECT_EQ(b->ImageSlotImage(0, false).extent().width, 512) << int(v);
  }
  // The service function refers to locals of this test, so it is taken out before they go.
  zelo::SetMediaDeckServices({});
}

TEST_F(EffectSlots, LiveDataFromAnInputUniverse) {
  // Asks for 600 channels from 510 on, far more than a universe has left there.
  env.effect(11,
             Value::dictionary(
                 {{"Filter Name", "LayerFxProbe"},
                  {"Parameters",
                   Params({{"inputData",
                            Params({{"LiveControlData",
                                     Params({{"Length", 600}, {"Address", 510}, {"Universe", 3}})}})}})}}));
  // Address 513 is one past the last channel of a universe.
  env.effect(12, Value::dictionary(
                     {{"Filter Name", "LayerFxProbe"},
                      {"Parameters",
                       Params({{"inputData",
                                Params({{"LiveControlData",
                                         Params({{"Length", 4}, {"Address", 513}, {"Universe", 3}})}})}})}}));
  // Here the universe number is out of range while the address and the length are fine.
  env.effect(13,
             Value::dictionary(
                 {{"Filter Name", "LayerFxProbe"},
                  {"Parameters",
                   Params({{"inputData",
                            Params({{"LiveControlData",
                                     Params({{"Length", 4}, {"Address", 1}, {"Universe", 64000}})}})}})}}));
  env.scan();
  // ArtDmx for universe 3, channels 1..512 = their number & 0xFF.
  zelo::SetDmxInputProtocol(0);
  (void)zelo::DmxInputUniverse(3, zelo::kDmxReadCurrent, nullptr, nullptr, nullptr);
  // 18 header bytes followed by one byte for each of the 512 channels.
  std::vector<uint8_t> packet(18 + 512, 0);
  // Seven letters and the closing zero, which is part of the packet's identifier.
  std::memcpy(packet.data(), "Art-Net", 8);
  packet[9] = 0x50;
  packet[11] = 14;
  packet[14] = 3;
  packet[16] = 2;  // 512 channels, big-endian
  // The low byte of the channel number makes a shifted read visible: channels 510, 511 and 512
  // hold 254, 255 and 0.
  for (int i = 0; i < 512; ++i) packet[size_t(18 + i)] = uint8_t(i + 1);
  ASSERT_TRUE(zelo::StoreDmxDatagram(packet.data(), packet.size(), 0x0100007F, 1));

  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(11, false));
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  const auto& data = std::get<ifx::Bytes>(Probe(slot)->value("inputData"));
  EXPECT_EQ(data, (ifx::Bytes{uint8_t(510), uint8_t(511), uint8_t(512)}));  // 513 - 510 of them
  for (int n : {12, 13}) {
    ASSERT_TRUE(slot.SelectEffect(n, false));
    ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
    // A request out of range sets nothing; it does not hand the filter an empty block of bytes.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Probe(slot)->value("inputData"))) << n;
  }
}

TEST_F(EffectSlots, CubesFromTheTable) {
  const auto cubes = env.support() / "plugins/cubemaps";
  fs::create_directories(cubes);
  // All eight samples are the same colour, so each entry of the cube tells which file it came
  // from.
  auto writeCube = [&](const std::string& name, const std::string& sample) {
    std::string text = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) text += sample + "\n";
    std::ofstream(cubes / name) << text;
  };
  writeCube("7.cube", "0 1 0");
  // Here "FileSelector" 0 reads byte 0; cubes count from 0, unlike the selectors of image slots.
  // The other two inputs are there to show that a missing cube leaves them alone.
  env.effect(14, Value::dictionary(
                     {{"Filter Name", "LayerFxProbe"},
                      {"Parameters",
                       Params({{"inputCube", Params({{"ImageCubeMapFile", Params({{"FileSelector", 0}})}})},
                               {"inputOther", Params({{"Channel", Params({{"Number", 1}, {"Max", 100}})}})},
                               {"inputAmount", Params({{"Value", 0.9}})}})}}));
  env.scan();
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(14, false));
  ProbeFilter* p = Probe(slot);
  // Byte 0 is the cube's number and byte 1 drives inputOther: 255 of 255 times 100 is 100.
  const uint8_t seven[5] = {7, 255, 0, 0, 0};
  slot.SetControlValues(seven, 5);
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  // 8 samples of 4 floats of 4 bytes make 128 bytes.
  EXPECT_EQ(std::get<ifx::Bytes>(p->value("inputCubeData")).size(), 8u * 16);
  EXPECT_EQ(p->numberValue("inputCubeDimension"), 2.0);
  // Keeps the first cube alive through the rescan below, so that old and new can be compared.
  const auto held = Backend(slot)->currentCube();

  // A number without a file: only the cube's inputs go back to their defaults.
  const uint8_t eight[5] = {8, 255, 0, 0, 0};
  slot.SetControlValues(eight, 5);
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p->value("inputCubeData")));
  // 2.0 is the filter's default here and no leftover; the emptied data input above is what shows
  // that the cube went.
  EXPECT_EQ(p->numberValue("inputCubeDimension"), 2.0);
  EXPECT_NEAR(*p->numberValue("inputOther"), 100.0, 1e-4);
  // The number passed through a float on its way, so it equals 0.9f widened to double, which is
  // not exactly 0.9.
  EXPECT_EQ(p->numberValue("inputAmount"), double(0.9f));

  // A rescan: the next frame takes the number's new file; the old stays valid.
  writeCube("7.cube", "1 0 0");
  zelo::RescanCubeMapFiles();
  slot.SetControlValues(seven, 5);
  ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
  EXPECT_NE(Backend(slot)->currentCube(), held);
  // Index 1 is the green of the first sample: the held cube still has the colours from before the
  // rewrite.
  EXPECT_EQ(held->data()[1], 1.0f);
  const auto& bytes = std::get<ifx::Bytes>(p->value("inputCubeData"));
  float first = 0;
  // Copied out because a byte array need not be aligned for a float.
  std::memcpy(&first, bytes.data(), 4);
  EXPECT_EQ(first, 1.0f);
}

TEST_F(EffectSlots, AudioConsumersFollowTheLoadedEffect) {
  env.effect(15, Value::dictionary(
                     {{"Filter Name", "LayerFxProbe"}, {"AudioInputFFT", true}, {"AudioInputLevel", true}}));
  env.effect(16, Value::dictionary({{"Filter Name", "LayerFxProbe"}, {"AudioInputWaveform", "yes"}}));
  env.scan();
  auto& provider = zelo::ZeloAudioImageProvider::sharedProvider();
  // The provider is shared by the whole program, so the end of the test is compared with the mask
  // found here and not with a fixed value.
  const uint32_t before = provider.activeMask();
  {
    TnEffect slot;
    // Registering consumers can print from the provider; the capture keeps that out of the test's
    // output.
    Captured([&] { ASSERT_TRUE(slot.SelectEffect(15, false)); });
    EXPECT_EQ(Backend(slot)->audioMask(), zelo::kAudioImageFFT | zelo::kAudioImageLevel);
    EXPECT_EQ(provider.activeMask(), zelo::kAudioImageFFT | zelo::kAudioImageLevel);
    ASSERT_TRUE(slot.ProcessImage(Flat(1, 0, 0)));
    EXPECT_EQ(Probe(slot)->imageValue("inputAudioFFT").extent().width, 512);
    EXPECT_EQ(Probe(slot)->imageValue("inputAudioLevel").extent().width, 2);
    // The waveform was not asked for in the description, so its input stays without a picture.
    EXPECT_FALSE(Probe(slot)->imageValue("inputAudioWaveform"));
    // A reload leaves; a string is no boolean.
    Captured([&] { ASSERT_TRUE(slot.SelectEffect(16, false)); });
    EXPECT_EQ(Backend(slot)->audioMask(), 0u);
    EXPECT_EQ(provider.activeMask(), before);
    // Loads the audio effect once more so that the slot is destroyed while it still holds a
    // registration.
    Captured([&] { ASSERT_TRUE(slot.SelectEffect(15, false)); });
    EXPECT_NE(provider.activeMask(), before);
  }
  EXPECT_EQ(provider.activeMask(), before);  // the slot went, its registration with it
}

TEST_F(EffectSlots, FaceTrackingFeedsTheComputedInputs) {
  env.effect(17, Value::dictionary({{"Filter Name", "LayerFxFaceProbe"},
                                    {"Parameters", Params({{"inputImage", Params({{"ImageIn", 0}})}})}}));
  env.scan();
  std::atomic<int> detections{0};  // before the slot: its tracker's queue may still call out at the end
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(17, false));
  EffectSlot* b = Backend(slot);
  ASSERT_TRUE(b->HasComputedFaceInputs());
  // A small face in the middle of a 400 x 300 picture.
  b->setFaceTracker(std::make_unique<zelo::ZeloFaceTracker>([&](const Image&) {
    ++detections;
    return std::optional<std::vector<zelo::FaceObservation>>({{0.45, 0.45, 0.1, 0.1, 0.9f}});
  }));
  const Image picture = Flat(0.5f, 0.5f, 0.5f, 400, 300);
  // This frame hands the picture to the tracker, which works on its own queue. The wait and the
  // second frame are needed for the result to reach the filter.
  ASSERT_TRUE(slot.ProcessImage(picture));
  b->faceTracker()->waitUntilIdle();
  ASSERT_TRUE(slot.ProcessImage(picture));
  EXPECT_GE(detections, 1);
  ASSERT_TRUE(b->faceValid());
  ProbeFilter* p = Probe(slot);
  // 0.33 x 400 / (1.33 x 40) = 2.48, scale setting 0: x 0.75.
  EXPECT_NEAR(*p->numberValue("inputScaleComputed"), 0.75 * 0.33 * 400 / (1.33 * 40), 1e-3);
  EXPECT_GE(*p->numberValue("inputScaleComputed"), 1.0);
  // A face in the middle needs no pan.
  EXPECT_EQ(p->numberValue("inputPanXComputed"), 0.0);
  EXPECT_NEAR(*p->numberValue("inputTrackingConfidence"), 0.9, 1e-6);

  // A filter without those inputs: the face state is reset.
  env.effect(18, Value::dictionary({{"Filter Name", "LayerFxProbe"}}));
  env.scan();
  ASSERT_TRUE(slot.SelectEffect(18, false));
  ASSERT_TRUE(slot.ProcessImage(picture));
  // The second load leaves nothing behind of the face found for effect 17.
  EXPECT_FALSE(Backend(slot)->faceValid());
}

TEST_F(EffectSlots, TransitionsWithoutADescriptionCrossfade) {
  // Takes both pictures but names no input for the progress, so there is no way to drive the fade.
  env.transition(
      20, Value::dictionary({{"Filter Name", "LayerFxProbe"},
                             {"Parameters", Params({{"inputImage", Params({{"ImageIn", 0}})},
                                                    {"inputTargetImage", Params({{"ImageIn", 1}})}})}}));
  env.transition(
      21, Value::dictionary(
              {{"Filter Name", "LayerFxProbe"},
               {"Parameters", Params({{"inputImage", Params({{"ImageIn", 0}})},
                                      {"inputTargetImage", Params({{"ImageIn", 1}})},
                                      {"inputTime", Params({{"FadeStatus", 1}})},
                                      {"inputExtent", Params({{"Extent", Value::array({1, 0.5})}})}})}}));
  env.scan();
  TnEffect slot;
  const Image small = Flat(1, 0, 0, 1280, 720), large = Flat(0, 0, 1, 1920, 1080);
  // No fade-status key: nothing.
  ASSERT_TRUE(slot.SelectTransition(20, true));
  EXPECT_FALSE(slot.ProcessTransition(small, large, 0.5f));

  // The counter is static and may hold counts from other tests.
  CentreProbe::made = 0;
  ASSERT_TRUE(slot.SelectTransition(21, true));
  const Image t = slot.ProcessTransition(small, large, 0.25f);
  ASSERT_TRUE(t);
  EXPECT_EQ(CentreProbe::made, 1);  // only the smaller picture is centred
  ProbeFilter* p = Probe(slot);
  EXPECT_EQ(p->numberValue("inputTime"), 0.25);
  // A transition gets the whole rectangle, origin first: 1920 x 1 by 1080 x 0.5. An effect gets
  // just the two sizes.
  EXPECT_EQ(std::get<ifx::Vec>(p->value("inputExtent")).v, (std::vector<float>{0, 0, 1920, 540}));
  // Centred in the larger picture: (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180.
  EXPECT_EQ(p->imageValue("inputImage").extent(), (ifx::Rect{320, 180, 1280, 720}));
  // With one side missing there is nothing to fade to, so the result is empty and not the
  // remaining picture.
  EXPECT_FALSE(slot.ProcessTransition(small, {}, 0.5f));

  // Without a description: the two pictures crossfade, logged once a number.
  std::string log = Captured([&] {
    ASSERT_TRUE(slot.SelectTransition(77, true));
    ASSERT_TRUE(slot.SelectTransition(77, true));
  });
  EXPECT_NE(log.find("### Transition 77 has no description: crossfading"), std::string::npos) << log;
  // The first and the last place of the word are the same, so the second load of number 77 added
  // no line.
  EXPECT_EQ(log.find("crossfading"), log.rfind("crossfading")) << log;
  EXPECT_TRUE(slot.ProcessTransition(small, large, 0.5f));
  EXPECT_FALSE(slot.ProcessTransition(small, {}, 0.5f));
  EXPECT_FALSE(slot.SelectEffect(77, false));  // effects do not crossfade
}

// The same environment on top of a GL context, for tests that judge rendered pixels and not the
// values handed to a filter.
class EffectSlotDrawing : public testkit::GLFixture {
 protected:
  EffectEnv env;
};

// The colour cube built-in over a cube from the table, and the crossfade,
// read back.
TEST_F(EffectSlotDrawing, CubesAndCrossfadesReadBack) {
  auto ctx = ifx::ImageContext::createForCurrentContext();
  ASSERT_TRUE(ctx);
  const auto cubes = env.support() / "plugins/cubemaps";
  fs::create_directories(cubes);
  std::string text = "LUT_3D_SIZE 2\n";
  // With all eight corners green, any input colour must come out green; a red input then leaves no
  // doubt that the cube was applied.
  for (int i = 0; i < 8; ++i) text += "0 1 0\n";
  std::ofstream(cubes / "7.cube") << text;
  // Uses a real filter and not the probe. The data input is the one the description names for the
  // cube.
  env.effect(
      5, Value::dictionary(
             {{"Filter Name", "CIColorCube"},
              {"Parameters",
               Params({{"inputImage", Params({{"ImageIn", 0}})},
                       {"inputCubeData", Params({{"ImageCubeMapFile", Params({{"FileSelector", 0}})}})}})}}));
  env.scan();
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(5, false));
  const uint8_t seven[5] = {7, 0, 0, 0, 0};
  slot.SetControlValues(seven, 5);
  // Chosen off pure red, so that passing through unchanged and being replaced by the cube are easy
  // to tell apart below.
  const Image red = Flat(0.9f, 0.1f, 0.1f, 16, 16);
  const Image green = slot.ProcessImage(red);
  ASSERT_TRUE(green);
  EXPECT_EQ(green.extent(), red.extent());
  auto px = PixelAt(*ctx, green, 8, 8);
  EXPECT_NEAR(px[0], 0, 2);
  EXPECT_NEAR(px[1], 255, 2);
  EXPECT_NEAR(px[2], 0, 2);
  // No cube for 9: the picture passes unchanged.
  const uint8_t nine[5] = {9, 0, 0, 0, 0};
  slot.SetControlValues(nine, 5);
  px = PixelAt(*ctx, slot.ProcessImage(red), 8, 8);
  // Compared with the plain input rendered the same way, so whatever the render does to colours
  // affects both sides alike.
  const auto direct = PixelAt(*ctx, red, 8, 8);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[size_t(c)], direct[size_t(c)], 2) << c;

  // Number 99 has no description, so this draws the built-in crossfade: halfway, red and blue each
  // come to 0.5 x 255 = 127.5.
  ASSERT_TRUE(slot.SelectTransition(99, true));
  const Image half = slot.ProcessTransition(Flat(1, 0, 0), Flat(0, 0, 1), 0.5f);
  px = PixelAt(*ctx, half, 4, 4);
  EXPECT_NEAR(px[0], 128, 3);
  EXPECT_NEAR(px[2], 128, 3);
}

// An output master's first slot with effect 5 filters its mix.
TEST_F(EffectSlotDrawing, AMasterSlotFiltersItsMix) {
  auto ctx = ifx::ImageContext::createForCurrentContext();
  ASSERT_TRUE(ctx);
  const auto cubes = env.support() / "plugins/cubemaps";
  fs::create_directories(cubes);
  std::string text = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) text += "0 0 1\n";
  // The block below is all zeros apart from the effect number, so the cube selector reads 0 and
  // this file has to carry that number.
  std::ofstream(cubes / "0.cube") << text;
  env.effect(
      5, Value::dictionary(
             {{"Filter Name", "CIColorCube"},
              {"Parameters",
               Params({{"inputImage", Params({{"ImageIn", 0}})},
                       {"inputCubeData", Params({{"ImageCubeMapFile", Params({{"FileSelector", 0}})}})}})}}));
  env.scan();
  ZeloMasterControl master("7");
  uint8_t block[kMasterBlockBytes] = {};
  const Image red = Flat(1, 0, 0, 16, 16);
  master.updateDMX(block);
  // The same object comes back, so an idle master adds no filter step to its mix.
  EXPECT_TRUE(master.applyEffects(red).sameObject(red));  // no effect: the mix as it is
  block[master_offsets::kEffect1] = 5;
  // The master takes the block in when it is passed to updateDMX, so the changed byte has to be
  // sent again.
  master.updateDMX(block);
  ASSERT_TRUE(master.effects_active);
  const auto px = PixelAt(*ctx, master.applyEffects(red), 8, 8);
  // The red is gone and the blue is full: the mix went through the cube and was not blended with
  // it.
  EXPECT_NEAR(px[0], 0, 2);
  EXPECT_NEAR(px[2], 255, 2);
}

}  // namespace
