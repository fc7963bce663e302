#pragma once
// A media library of a few records for the deck, mask and model tests: the
// records go into the scan list and the number map and are gone again when
// the library goes.
#include <functional>
#include <string>

#include "media/MediaRec.h"
#include "media/MediaStore.h"

namespace decktest {

struct TestLibrary {
  TestLibrary() {
    zelo::ClearMediaMap();
    zelo::EnsureScanList();
    zelo::ResetScanCount();
  }
  ~TestLibrary() {
    zelo::ClearMediaMap();
    zelo::ResetScanCount();
  }
  zelo::MediaRec* add(zelo::MediaNumber number, uint32_t type, uint32_t aux = 0, const std::string& path = "",
                      const std::string& name = "clip") {
    zelo::MediaRec* r = zelo::AllocScanRec();
    r->number = number;
    r->type = type;
    r->aux = aux;
    r->fullPath = path;
    r->fileRef.path = path;
    r->setName(name);
    r->scanIndex = zelo::ScanRecCount();
    zelo::CountScanRec();
    zelo::IndexMediaRec(r);
    return r;
  }
};

}  // namespace decktest
