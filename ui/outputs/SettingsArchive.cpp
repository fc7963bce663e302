/*
 * Copies a chosen set of a root folder's items into an archive folder, and puts them back by way
 * of a temporary copy. Failures of the file system arrive as error codes and leave as text in the
 * result, and the first failed copy or replacement ends the run with the earlier ones kept.
 * Archiving filters by name while it collects; restoring applies its own name filter to what the
 * archive holds. Both go through the same listing helper, so items are handled in name order.
 */
#include "ui/outputs/SettingsArchive.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/TnLog.h"
#include "core/StringFormat.h"

namespace zelo::settingsarchive {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ErrorText(const std::error_code& ec, const fs::path& path) {
  return ec.message() + ": " + path.string();
}

// The entries of a folder in name order; none when it cannot be listed.
std::optional<std::vector<fs::path>> Entries(const fs::path& folder, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> out;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (error) *error = ErrorText(ec, folder);
    return std::nullopt;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // An iterator that fails to advance becomes the end iterator, so the loop can finish before its
  // own check sees the error. Without this second check a partly read folder would pass as
  // complete.
  if (ec) {
    if (error) *error = ErrorText(ec, folder);
    return std::nullopt;
  }
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t SizeOfFolderAt(const fs::path& folder, int& depth) {
  // The folder asked for is at depth 0, so depths 0 to 5 are summed and deeper ones count as 0.
  // The shared counter goes up only after this test and down again at the end, which keeps it
  // balanced between sibling folders.
  if (depth > 5) return 0;
  ++depth;
  uint64_t sum = 0;
  if (const auto entries = Entries(folder, nullptr)) {
    for (const fs::path& e : *entries) {
      std::error_code ec;
      // The status of the link itself is read, so a symbolic link is neither a file nor a folder
      // here: it adds nothing and cannot lead the walk into a loop.
      const fs::file_status st = fs::symlink_status(e, ec);
      if (ec) continue;
      if (fs::is_regular_file(st)) {
        const uintmax_t n = fs::file_size(e, ec);
        if (!ec) sum += uint64_t(n);
      } else if (fs::is_directory(st)) {
        sum += SizeOfFolderAt(e, depth);
      }
    }
  }
  --depth;
  return sum;
}

// Copies a file or a whole folder; an existing destination file is an error.
bool CopyItem(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  const fs::file_status st = fs::status(from, ec);
  if (ec) {
    error = ErrorText(ec, from);
    return false;
  }
  if (fs::is_directory(st)) {
    fs::create_directories(to, ec);
    // No overwrite option is given, so a file already present below the destination makes the copy
    // fail, just as in the single-file case.
    if (!ec) fs::copy(from, to, fs::copy_options::recursive, ec);
  } else {
    fs::copy_file(from, to, fs::copy_options::none, ec);
  }
  if (ec) {
    error = ErrorText(ec, from);
    return false;
  }
  return true;
}

// Replaces target by source (moved out of the temporary copy), or copies
// it when there is no target yet.
bool ReplaceItem(const fs::path& target, const fs::path& source, std::string& error) {
  std::error_code ec;
  // Looking at the link itself also finds a symbolic link whose target is gone. The old item has
  // to go first because a folder cannot be renamed onto one that has contents.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) {
      error = ErrorText(ec, target);
      return false;
    }
  }
  fs::rename(source, target, ec);
  if (!ec) return true;
  // A rename cannot cross file systems, and the temporary folder may be on another one than the
  // root; the copy covers that case.
  return CopyItem(source, target, error);
}

}  // namespace

std::optional<std::vector<std::string>> ListNewestFirst(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  const auto entries = Entries(folder, nullptr);
  if (!entries) return std::nullopt;
  std::vector<std::pair<fs::file_time_type, std::string>> dated;
  for (const fs::path& e : *entries) {
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(e, ec);
    if (ec) continue;  // no modification date: not listed
    dated.emplace_back(t, e.filename().string());
  }
  // The entries come in name order and the sort is stable, so items with equal times stay in name
  // order.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  for (auto& [t, name] : dated) names.push_back(std::move(name));
  return names;
}

std::vector<fs::path> CollectSettingsItems(const fs::path& root, std::string* listError, std::string* subListError) {
  std::vector<fs::path> items;
  const auto entries = Entries(root, listError);
  if (!entries) return items;
  for (const fs::path& p : *entries) {
    const std::string path = p.string();
    const std::string name = p.filename().string();
    // The leading slash demands the whole name: "/x/plugins" matches and "/x/myplugins" does not.
    // The ".plist" test looks at the name only, not at whether the item is a file.
    if ((EndsWith(path, ".plist") || EndsWith(path, "/PixelMapping") || EndsWith(path, "/plugins") ||
         EndsWith(path, "Media_Report.txt")) &&
        name != "ZeloDaemon_Database.plist") {
      items.push_back(p);
    } else if (EndsWith(path, "/Media") || EndsWith(path, "/Models")) {
      const auto inner = Entries(p, subListError);
      if (!inner) continue;
      for (const fs::path& q : *inner) {
        const std::string qs = q.string();
        if (EndsWith(qs, ".plist") && !EndsWith(qs, "/ZeloSettings.plist")) items.push_back(q);
      }
    }
  }
  return items;
}

uint64_t SizeOfFolder(const fs::path& folder) {
  int depth = 0;
  return SizeOfFolderAt(folder, depth);
}

std::string ArchiveStamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y_%m_%d_%H_%M_%S", &tm);
  return buf;
}

std::string ByteCountText(uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return StringWithFormat("%llu bytes", static_cast<unsigned long long>(bytes));
  // Units are decimal, with more decimals for larger ones: 1,234,567 bytes is 1234.567 KB, then
  // 1.234567 MB, and reads "1.2 MB".
  const double kb = double(bytes) / 1000.0;
  if (kb < 1000) return StringWithFormat("%.0f KB", kb);
  const double mb = kb / 1000.0;
  if (mb < 1000) return StringWithFormat("%.1f MB", mb);
  const double gb = mb / 1000.0;
  if (gb < 1000) return StringWithFormat("%.2f GB", gb);
  return StringWithFormat("%.2f TB", gb / 1000.0);
}

ArchiveResult MakeAllSettingsArchive(const fs::path& root, const fs::path& archiveFolder,
                                     const std::string& folderName) {
  ArchiveResult r;
  std::string listError, subError;
  const std::vector<fs::path> items = CollectSettingsItems(root, &listError, &subError);
  // The error text holds at least a colon and the path, so an empty string reliably means that the
  // listing succeeded.
  if (!listError.empty()) {
    r.error = listError;
    return r;
  }
  if (!subError.empty()) r.subListError = subError;
  r.folder = archiveFolder / folderName;
  std::error_code ec;
  if (!fs::exists(r.folder, ec)) {
    fs::create_directories(r.folder, ec);
    if (ec) {
      r.error = ErrorText(ec, r.folder);
      return r;
    }
  }
  for (const fs::path& p : items) {
    // With root /data the item /data/Media/a.plist becomes Media/a.plist, so files of the same
    // name in "Media" and "Models" stay apart in the archive.
    const fs::path relative = p.lexically_normal().lexically_relative(root.lexically_normal());
    const fs::path d = r.folder / relative;
    if (!fs::exists(d.parent_path(), ec)) {
      fs::create_directories(d.parent_path(), ec);
      if (ec) {
        r.error = ErrorText(ec, d.parent_path());
        break;
      }
    }
    std::string error;
    if (!CopyItem(p, d, error)) {
      r.error = error;
      break;
    }
    r.copied.push_back(d);
    const fs::file_status st = fs::status(d, ec);
    if (fs::is_regular_file(st)) {
      const uintmax_t n = fs::file_size(d, ec);
      // A size that cannot be read leaves the total short but does not stop the archive, as the
      // copy itself succeeded.
      if (!ec) r.totalBytes += uint64_t(n);
    } else if (fs::is_directory(st)) {
      r.totalBytes += SizeOfFolder(d);
    }
  }
  return r;
}

RestoreResult RestoreAllSettings(const fs::path& archiveFolder, const std::string& name, const fs::path& root,
                                 const std::function<void()>& begin) {
  RestoreResult r;
  const auto listed = ListNewestFirst(archiveFolder.string());
  if (!listed || root.empty()) return r;
  // Only a name that the listing itself returns goes on; an empty name or one with a path in it
  // ends here with started still false.
  if (std::find(listed->begin(), listed->end(), name) == listed->end()) return r;
  const fs::path source = archiveFolder / name;
  // 2. A private copy to restore from.
  std::error_code ec;
  // The process number gives each running process a scratch folder of its own.
  const fs::path scratch =
      fs::temp_directory_path(ec) / StringWithFormat("ZeloRestore-%d", static_cast<int>(getpid()));
  if (ec) return r;
  fs::create_directories(scratch, ec);
  if (ec) return r;
  const fs::path K = scratch / name;
  // A copy left by an earlier run has to go first, because CopyItem fails on files that already
  // exist.
  fs::remove_all(K, ec);
  std::string error;
  if (!CopyItem(source, K, error)) return r;
  // The list is read before begin runs, so every failure up to here returns with the root
  // untouched.
  const auto entries = Entries(K, nullptr);
  if (!entries) return r;
  // 3.
  r.started = true;
  if (begin) begin();
  // 4.
  for (const fs::path& e : *entries) {
    const fs::path target = root / e.filename();
    const std::string t = target.string();
    // These two folders are merged file by file, so whatever else the root keeps in them stays.
    // "PixelMapping" and "plugins" are replaced whole below.
    if (EndsWith(t, "/Media") || EndsWith(t, "/Models")) {
      const auto inner = Entries(e, &error);
      if (!inner) {
        r.error = error;
        break;
      }
      for (const fs::path& q : *inner) {
        const fs::path qt = target / q.filename();
        if (!EndsWith(qt.string(), ".plist")) continue;
        if (!ReplaceItem(qt, q, error)) {
          r.error = error;
          break;
        }
        r.restored.push_back(qt.string());
      }
      // The break above leaves only the inner loop; this one ends the restore after a failed file.
      if (r.error) break;
    } else if (EndsWith(t, "/PixelMapping") || EndsWith(t, "/plugins") || EndsWith(t, ".plist")) {
      if (!ReplaceItem(target, e, error)) {
        r.error = error;
        break;
      }
      r.restored.push_back(t);
    } else {
      LogAtLevel(kLogWarning, "ignoring file restore '%@'", t);
    }
  }
  fs::remove_all(K, ec);
  // 5.
  std::string list;
  for (const std::string& p : r.restored) list += "\n" + p;
  if (!r.restored.empty())
    r.summary = StringWithFormat("Restored Files from Source Archive Folder:\n%@\n\nDestination Files:%@",
                                 source.string(), list);
  // Items replaced before the failure are not put back, so the text names the error first and then
  // still lists them.
  if (r.error) r.summary = StringWithFormat("Failed to Restore\n%@\n\n%@", *r.error, r.summary);
  return r;
}

}  // namespace zelo::settingsarchive
