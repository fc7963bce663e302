#pragma once
// The sync socket (the sync group's UDP port, see GetSyncEndpoint) with its
// receive task, the player-sync packet text, and the "TCv4" timecode-sync
// sender.
//
// This is the process's only socket on the sync port: a unicast datagram to
// a shared port reaches one socket only. The receive task sorts datagrams by
// their first four bytes: "Zelo" player-sync packets and "ZvTS" network-time
// packets go to the player engine's hooks, everything else ("TCv4", "TCAT",
// "TCRD", "TLCS") to the network timecode input's hook. A hook not yet
// registered drops its datagrams. Datagrams cut by the 1536-byte buffer are
// dropped whole.
//
// StartTimecodeSyncListener runs on the main thread; SendTimecodeSync on the
// player threads, without a lock. The player-sync setters change the shared
// node from one thread at a time; the built text is read under its own lock.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kSyncReceiveBufferSize = 1536;
inline constexpr size_t kPlayerSyncHeaderSize = 16;
inline constexpr size_t kTimecodeSyncPacketSize = 32;
inline constexpr int kLocalOnlySyncGroupAbove = 127;  // groups above go to 127.0.0.1 only

// ---- Player-sync text ----
void SetPlayerSyncTake(int64_t localHostTime, double value);
void SetPlayerSyncLoad(int64_t localHostTime, double value);
void SetPlayerSyncCommand(const std::string& command, int64_t localHostTime);
void SetPlayerSyncSendGroup(char group);
void BuildPlayerSyncPacket();
// A copy of the current packet text ("" until the node has a member).
std::string PlayerSyncPacketText();

// ---- Hooks ----
// The player engine's receivers; the buffer has a 0 byte after the packet.
using PlayerSyncPacketHook = void (*)(const uint8_t* packet, size_t length, uint32_t sender);
using SyncSourceTimeHook = void (*)(const uint8_t* packet, size_t length, const timeval* stamp,
                                    uint32_t sender);
void SetPlayerSyncReceiveHooks(PlayerSyncPacketHook playerSync, SyncSourceTimeHook sourceTime);
// The network timecode input (arrival in host ns).
using TimecodePacketHook = void (*)(const uint8_t* packet, size_t length, uint32_t sender, uint64_t arrival);
void SetTimecodePacketHook(TimecodePacketHook hook);
// The sync interface's IPv4 address (host order; 127.0.0.1 for "Local", 0
// for a name without a port). Without a hook the interface is "Local".
using SyncInterfaceAddressHook = uint32_t (*)();
void SetSyncInterfaceAddressHook(SyncInterfaceAddressHook hook);
uint32_t GetSyncInterfaceAddress();

// ---- Socket ----
void StartTimecodeSyncListener();
void CloseTimecodeSyncSocket();
// Ends the receive task (it also ends on the quitting flag) and closes the
// socket; a later StartTimecodeSyncListener starts it again.
void ShutdownTimecodeSyncListener();
int TimecodeSyncSocket();
bool TimecodeSyncLocalMode();

// ---- "TCv4" ----
struct TimecodeSyncPacket {
  uint8_t recordKind = 0;
  uint8_t playMode = 0;
  uint8_t syncGroup = 0;
  uint8_t layerSlot = 0;
  int32_t speed = 0;
  int64_t position = 0;
  int64_t networkTime = 0;
};
void EncodeTimecodeSyncPacket(const TimecodeSyncPacket& packet, uint8_t out[kTimecodeSyncPacketSize]);
// Nothing is sent without a socket, in local mode, or for a group of 127 or
// less on a backup server ("zelo_is_backup"). Groups above 127 go to
// 127.0.0.1. True when a datagram went out.
bool SendTimecodeSync(int layerSlot, int syncGroup, int64_t position, int64_t networkTime, int64_t unused,
                      int32_t speed, int playMode);

// The platform UUID, read once into a zeroed 40-byte buffer.
const char* PlatformUUID();
