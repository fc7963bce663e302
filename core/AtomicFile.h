#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelo {

// Reads a whole regular file. On failure returns nullopt and, when error is
// given, a short reason ("No such file or directory", "file too large").
// missing, when given, is set to true when the file does not exist.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                       std::string* error = nullptr, bool* missing = nullptr);

// Replaces path with bytes so that a crash at any point leaves either the old
// file or the new one, never a mix: the bytes go to a temporary file in the
// same folder, which is flushed to disk and renamed over path, and the
// folder is flushed after the rename. A temporary file left by a crash is
// named "<name>.tmp-XXXXXX" and is never read. On failure the old file is
// untouched, the temporary file is removed, and error says why.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::string* error = nullptr);

}  // namespace zelo
