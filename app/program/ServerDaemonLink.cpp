/*
 * Collects what the daemon link hands out and keeps it behind one lock. The render thread copies
 * in the layer records and draws one mix picture per queued turn, while the link's hooks copy both
 * out. The content database is instead built from the media map at each call. StartDaemonLink
 * fills the hooks before it makes and starts the link, so the link has its sources from the
 * beginning.
 */
#include "app/program/ServerDaemonLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/AppCommandRing.h"
#include "app/RenderGate.h"
#include "core/ImageLoading.h"
#include "media/MediaFileRef.h"
#include "media/MediaStore.h"
#include "render/objects/RenderMixes.h"
#include "show/Scene.h"

namespace zelo {

namespace {

// Mix pictures fit into this box, keeping the mix's aspect.
constexpr int kMixPictureWidth = 160, kMixPictureHeight = 120;
constexpr int kMixPictureQuality = 70;

// The lock guards every field here; hold it for copying only, since both the render thread and the
// link's hooks take it.
struct DaemonSide {
  std::mutex lock;
  LayerDetail details[3]{};
  LayerMediaStatus entries[3]{};
  std::map<int, DaemonMixImage> pictures;  // by mix number
  size_t nextMix = 0;                      // round robin: one mix a turn
  bool pictureQueued = false;
};

DaemonSide& Side() {
  static DaemonSide* side = new DaemonSide;  // outlives the render thread
  return *side;
}

// One mix's picture (render thread): one preview pass of the size the
// picture is sent in.
std::optional<DaemonMixImage> RenderMixPicture(const RenderMix& mix) {
  const MixRect rect = mix.rect();
  if (rect.isEmpty()) return std::nullopt;
  const int sourceWidth = std::clamp(int(rect.width + 0.5), 1, 0xFFFF);
  const int sourceHeight = std::clamp(int(rect.height + 0.5), 1, 0xFFFF);
  // The tighter side decides: 1920 x 1080 gives min(0.083, 0.111), so 160 x 90. A mix smaller than
  // the box is enlarged, 80 x 60 becoming 160 x 120.
  const double scale =
      std::min(double(kMixPictureWidth) / sourceWidth, double(kMixPictureHeight) / sourceHeight);
  // The lower bound matters for extreme shapes: 10000 x 10 scales to a height of 0.16, which
  // rounds to 0 and is raised to 1.
  const int w = std::clamp(int(sourceWidth * scale + 0.5), 1, kMixPictureWidth);
  const int h = std::clamp(int(sourceHeight * scale + 0.5), 1, kMixPictureHeight);
  const int index = mix.mixIndex();
  std::vector<uint8_t> preview(kPreviewHeaderBytes + size_t(w) * h * 4);
  bool finished = false;
  // The preview call takes a mix as its negated number. A result of 0 or an unfinished pass gives
  // no picture, so a partly filled buffer is never encoded.
  if (GetNetworkStatus().RenderPreview(static_cast<uint32_t>(-index), w, h, preview.data(), preview.size(),
                                       &finished) == 0 ||
      !finished)
    return std::nullopt;
  // Each preview pixel is A, R, G, B in memory.
  RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(size_t(w) * h * 4);
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
    const uint8_t* p = preview.data() + kPreviewHeaderBytes + 4 * i;
    image.pixels[4 * i] = p[1];
    image.pixels[4 * i + 1] = p[2];
    image.pixels[4 * i + 2] = p[3];
    // The preview's alpha byte p[0] is dropped and the picture made opaque.
    image.pixels[4 * i + 3] = 255;
  }
  std::optional<Data> jpeg = EncodeJpeg(image, kMixPictureQuality);
  if (!jpeg) return std::nullopt;
  return DaemonMixImage{index, w, h, sourceWidth, sourceHeight, std::move(*jpeg)};
}

// The next mix's picture, at the start of a frame.
void QueueMixPicture() {
  {
    std::lock_guard guard(Side().lock);
    // At most one block waits or runs; requests made meanwhile are dropped, so slow pictures
    // cannot pile up in the render queue.
    if (Side().pictureQueued) return;
    Side().pictureQueued = true;
  }
  QueueRenderThreadBlock([] {
    std::vector<std::shared_ptr<RenderMix>> all;
    std::vector<int> mixes;
    for (const std::shared_ptr<RenderMix>& m : RenderAllMixes())
      if (m && m->mixIndex() > 0) {
        all.push_back(m);
        mixes.push_back(m->mixIndex());
      }
    std::optional<DaemonMixImage> picture;
    DaemonSide& side = Side();
    size_t turn;
    {
      std::lock_guard guard(side.lock);
      // The turn counts on without wrapping to the number of mixes, which may change between
      // turns; the modulo below keeps it in range. With three mixes, turns 0 to 4 draw entries 0,
      // 1, 2, 0, 1.
      turn = side.nextMix++;
    }
    // Drawn and encoded without the lock, so the link's hooks need not wait for it.
    if (!all.empty()) picture = RenderMixPicture(*all[turn % all.size()]);
    std::lock_guard guard(side.lock);
    side.pictureQueued = false;
    // Pictures of mixes that no longer exist are removed. A mix whose drawing failed this turn
    // keeps its earlier picture.
    std::erase_if(side.pictures, [&](const auto& p) {
      return std::find(mixes.begin(), mixes.end(), p.first) == mixes.end();
    });
    if (picture) side.pictures[picture->mix] = std::move(*picture);
  });
}

std::string Key(uint32_t n) {
  char text[8];
  // Zero padding makes the map's text order the numeric order: 7 gives "007", ahead of "012". Only
  // the low byte counts, so 300 would give "044".
  std::snprintf(text, sizeof text, "%03u", n & 0xFF);
  return text;
}

}  // namespace

void NoteDaemonLayerStatus(const LayerStatusRecord* const records[kNetworkStatusLayers],
                           const LayerMediaInfoRecord* const infos[kNetworkStatusLayers]) {
  // The copies below are raw bytes, so each structure must have exactly the size of its record
  // part.
  static_assert(sizeof(LayerDetail) == kLayerStatusDetailBytes &&
                sizeof(LayerMediaStatus) == kLayerMediaInfoRecordBytes);
  DaemonSide& side = Side();
  std::lock_guard guard(side.lock);
  for (int i = 0; i < kNetworkStatusLayers; ++i) {
    // The detail follows a header within the status record, while the media info is copied from
    // its first byte.
    std::memcpy(&side.details[i], records[i]->data() + kLayerStatusHeaderBytes, sizeof(LayerDetail));
    std::memcpy(&side.entries[i], infos[i]->data(), sizeof(LayerMediaStatus));
  }
}

Value MediaContentDatabase() {
  // The media of content group 0 by folder and file, as the clients of the
  // daemon number them; paths under the media root are relative to it.
  const std::string root = MediaRootPath();
  std::map<std::string, Dictionary> files;  // by folder key
  std::map<std::string, std::string> folderNames;
  for (const auto& [number, rec] : MappedRecs()) {
    if (!rec || MediaKind(number) != kKindMedia || MediaGroup(number) != 0) continue;
    std::string path = rec->fullPath;
    // The slash test keeps a sibling folder from matching: with root "/media", "/media/a.mov"
    // becomes "a.mov" but "/media2/a.mov" stays whole.
    if (!root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/')
      path = path.substr(root.size() + 1);
    // The first file met in a folder number names the folder; later files with other parent
    // folders do not change it.
    folderNames.try_emplace(Key(MediaFolder(number)),
                            std::filesystem::path(rec->fullPath).parent_path().filename());
    files[Key(MediaFolder(number))][Key(MediaFile(number))] =
        Value::dictionary({{"name", std::string(rec->name)},
                           {"path", path},
                           {"type", int64_t(rec->type)},
                           {"number", int64_t(number)}});
  }
  Dictionary folders;
  for (auto& [key, entries] : files)
    folders[key] = Value::dictionary({{"name", folderNames[key]}, {"Files", Value(std::move(entries))}});
  return Value::dictionary({{".ZeloFolderPath", root}, {"Folders", Value(std::move(folders))}});
}

std::unique_ptr<DaemonLink> StartDaemonLink() {
  DaemonLinkHooks hooks;
  hooks.layers = [](LayerDetail details[3], LayerMediaStatus entries[3]) {
    DaemonSide& side = Side();
    std::lock_guard guard(side.lock);
    // Copied out under the lock, so the link gets all three layers from the same call of
    // NoteDaemonLayerStatus.
    std::copy(side.details, side.details + 3, details);
    std::copy(side.entries, side.entries + 3, entries);
  };
  hooks.mixImages = [] {
    DaemonSide& side = Side();
    std::lock_guard guard(side.lock);
    std::vector<DaemonMixImage> out;
    for (const auto& [mix, picture] : side.pictures) out.push_back(picture);
    return out;
  };
  hooks.refreshMixImages = QueueMixPicture;
  // A rescan moves the count on; the library's size covers the first scan.
  hooks.contentGeneration = [] { return int64_t(RescanMediaIncrement()) << 32 | int64_t(MediaMapSize()); };
  hooks.contentDatabase = MediaContentDatabase;
  auto link = std::make_unique<DaemonLink>(std::string(), std::move(hooks));
  link->start();
  return link;
}

}  // namespace zelo
