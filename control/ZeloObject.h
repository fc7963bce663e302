#pragma once
// The server model's class-wide answers about DMX control profiles. Profile
// types 0 ... 24 fall in compatibility classes; two types are compatible when
// they share a class other than 0.
namespace zelo {

struct ZeloObject {
  static constexpr int kMaxProfileType = 24;
  // The compatibility class of a profile type; 0 for none (and above 24).
  static int profileCompatibility(int profile);
  // The shared class of two types, else 0.
  static int profileIsCompatible(int profile1, int profile2);
};

}  // namespace zelo
