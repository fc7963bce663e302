#pragma once
// Process-wide switches of the timecode input, set from the player
// preferences when they are loaded (and on live changes). Readable from any
// thread, the audio thread included.

// "show_TC_info": timecode diagnostics in the log.
void SetShowTimecodeInfo(int value);
bool ShowTimecodeInfo();
// "network_timecode_source": timecode arrives as "TCAT" packets.
void SetNetworkTimecodeSourcePref(int value);
bool NetworkTimecodeSourcePref();
// "arttimecode_rate_comp": "TCAT" 24 and 30 mean 23.976 and 29.97.
void SetArtTimecodeRateComp(int value);
bool ArtTimecodeRateComp();
// "tc_30_is_2997": "TCRD" rate 30 means 29.97.
void SetTc30Is2997(int value);
bool Tc30Is2997();
