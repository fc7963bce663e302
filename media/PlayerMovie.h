#pragma once
// The movie side of a player: its file requests, header parse, prepare,
// decode pass and the decompression library's player controller, joined to
// the player record (PlayerFileThread.h, MovieDecode.h do the work).
#include <cstdint>
#include <span>

#include "media/Player.h"
#include "platform/DecoderLibrary.h"

namespace zelo::media {

// The library the players decode with (opened at engine set-up), or null.
const decoders::DecoderLibrary* PlayerDecoderLibrary();

// A new record: the request block over the still buffer, the clients of the
// file and decode sides, the library's service and controller.
void SetUpPlayerMovieSide(qt_player* player);
// The thread has its name: the read-ahead cache and the controller log with it.
void NamePlayerMovieSide(qt_player* player);
// An open: the fork open request of the clip's file (state 1).
void RequestMovieFileOpen(qt_player* player);
// The open resets the reading and decoding bookkeeping.
void ResetMovieSide(qt_player* player);
// State 4: parse the header read into the still buffer, then prepare.
void ParsePlayerMovieHeader(qt_player* player);
// After the header parse or a reposition.
void PrepareMoviePlayback(qt_player* player);
// State 7: the two Hap buffers for a Hap clip.
void MakeHapBuffers(qt_player* player);
// State 8 (not the controller): the decode pass; the wait it asks for.
struct MovieTurn {
  bool longWait = false;  // a decode is outstanding or the deck is idle
  uint64_t decodeNs = 0;
};
MovieTurn RunMovieDecodePass(qt_player* player);
// State 8 with the controller.
void UpdateMovieController(qt_player* player);
// State 18: 0 when the controller was asked to open the clip.
int OpenMovieWithController(qt_player* player);
// The close command (the deck's thread).
void CloseMovie(qt_player* player);
// First step of a position update with the controller: true when its
// information has just become available (the range is then recomputed).
bool TakeControllerInformation(qt_player* player);
bool ControllerReady(const qt_player* player);
// The first sample of a clip whose frames are stills (read-ahead buffer or
// the still buffer).
std::span<const uint8_t> FirstStillSample(qt_player* player);

// The file thread over the engine's handles (started at engine set-up).
void StartPlayerFileThread();
// The image-sequence prefetch of one player on the file thread: true when a
// load was attempted.
bool PrefetchSequenceFrames(qt_player* player);

}  // namespace zelo::media
