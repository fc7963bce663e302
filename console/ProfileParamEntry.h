#pragma once
// One parameter of a console fixture profile: the 28-byte entry that a
// profile's parameter table, a profile parameter object and a fixture's
// generic profile table all hold. In memory it is host order; stored profile
// sections keep its 16-bit fields big-endian and their readers swap them.
#include <cstddef>
#include <cstdint>

struct ProfileParamEntry {
  uint8_t mParamID = 0;          // 1..59 (1 intensity, 2 pan, 3 tilt, 4 the 3D position)
  int8_t mDmxChannelOffset = 0;  // coarse channel, 0-based; -1 = none
  uint16_t mEncoderMinVal = 0;   // low limit
  uint16_t mEncoderMaxVal = 0;   // high limit (255, or 65535 for 16-bit parameters)
  uint16_t mHomeVal = 0;
  uint16_t mDefaultOne = 0;           // value of the top encoder button
  uint16_t mDefaultTwo = 0;           // value of the bottom encoder button
  uint8_t mEncoderSensitivity = 0;    // 1, or 60 for 16-bit parameters
  uint8_t mParamFlags = 0;            // kParamFlag* below
  uint8_t mExtraCode = 0;             // kParamExtra* below
  uint8_t mExtraValue = 0;            // timing channel offset (0-based) or filter reference
  int8_t mExtraDMXAddressOffset = 0;  // fine channel, 0-based; -1 = coarse + 1
  uint8_t mReserved = 0;
  uint8_t mMoreDataFlags = 0;  // kParamMore* below
  int8_t mDynamicDmxChannelOffset = 0;
  int16_t mDynamicEncoderMinVal = 0;
  int16_t mDynamicEncoderMaxVal = 0;
  int16_t mDynamicHomeVal = 0;
  uint8_t mDynamicEncoderSensitivity = 0;
  uint8_t mDynamicFlags = 0;
};
static_assert(sizeof(ProfileParamEntry) == 28);
static_assert(offsetof(ProfileParamEntry, mEncoderMinVal) == 2 &&
              offsetof(ProfileParamEntry, mHomeVal) == 6 &&
              offsetof(ProfileParamEntry, mEncoderSensitivity) == 12 &&
              offsetof(ProfileParamEntry, mExtraDMXAddressOffset) == 16 &&
              offsetof(ProfileParamEntry, mMoreDataFlags) == 18 &&
              offsetof(ProfileParamEntry, mDynamicEncoderMinVal) == 20 &&
              offsetof(ProfileParamEntry, mDynamicEncoderSensitivity) == 26 &&
              offsetof(ProfileParamEntry, mDynamicFlags) == 27);

// mParamFlags
constexpr uint8_t kParamFlagReverse = 0x01;
constexpr uint8_t kParamFlagWrap = 0x02;
constexpr uint8_t kParamFlagSnap = 0x04;
constexpr uint8_t kParamFlag16Bit = 0x08;
constexpr uint8_t kParamFlagInvertSensitivity = 0x10;
constexpr uint8_t kParamFlagInBeam = 0x20;  // on pan and tilt encoders: the encoder is inverted
constexpr uint8_t kParamFlagInColor = 0x40;
constexpr uint8_t kParamFlagPriority = 0x80;

// mExtraCode
constexpr uint8_t kParamExtraNone = 0;
constexpr uint8_t kParamExtraTimingChannel = 1;
constexpr uint8_t kParamExtraMiscFilter = 2;

// mMoreDataFlags
constexpr uint8_t kParamMore16BitIntensity = 0x20;
constexpr uint8_t kParamMoreDoNotBreak = 0x40;
constexpr uint8_t kParamMoreDynamic = 0x80;
