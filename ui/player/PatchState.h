#pragma once
// The patch state of this server: DMX control universe, DMX profile and
// master count, read from the preferences at start-up and kept in step by
// the patch editor.
namespace zelo {

// Reads "DMX_Univ", "DMX_Profile", "DMX_MasterCount" and "DMX_Protocol".
void InitPatchPrefs();
int GetDmxUniverse();
int GetDmxProfile();
int GetDmxMasterCount();
// sACN (protocol 1) universes run 1..63999, Art-Net 0..32767.
void SetDmxUniverse(int universe);
void SetDmxProtocol(int protocol);
void SetDmxMasterCount(int count);
void SetDmxProfile(int profile);

}  // namespace zelo
