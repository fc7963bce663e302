#pragma once
// The patch state of this server: DMX control universe, DMX profile and
// master count, read from the preferences at start-up and kept in step by
// the patch editor.
namespace zelo {

class UserDefaults;

// Reads "DMX_Univ", "DMX_Profile", "DMX_MasterCount" and "DMX_Protocol".
void InitPatchPrefs();
// The patch controller's start-up: the control protocol and universe of this
// machine (its user defaults "DMX_Protocol", default 1 = sACN, values above 1
// read as 0 = Art-Net; and "DMX_Univ", kept when set) are applied, the
// universe clamped to the protocol's range, and both stored as the
// preferences the DMX input reads.
void WakePatchController(const UserDefaults& machine);
int GetDmxUniverse();
int GetDmxProfile();
int GetDmxMasterCount();
// sACN (protocol 1) universes run 1..63999, Art-Net 0..32767.
void SetDmxUniverse(int universe);
void SetDmxProtocol(int protocol);
void SetDmxMasterCount(int count);
void SetDmxProfile(int profile);

}  // namespace zelo
