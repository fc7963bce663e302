#pragma once
// The pixel map the process tests run the program with: one RGB pixel at
// the centre of a 16 x 16 context drawn from mix 2 (the show output),
// KiNET DMXOUT universe 1 to 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/PropertyList.h"

namespace pixelmaptest {

// Written as `folder`/`fileName` (an XML property list), the folder made
// first; `contextId` is the context's unique id.
inline void WriteOnePixelKinetMap(const std::filesystem::path& folder, const std::string& fileName,
                                  int contextId) {
  using zelo::Value;
  std::filesystem::create_directories(folder);
  Value fixture = Value::dictionary(
      {{"fix_addr", 1}, {"fix_univ", "1"}, {"fix_protocol", "KiNET_DMXOUT"}, {"fix_cnt", 3}, {"fix_level", 1.0},
       {"pixels", Value::array({Value::dictionary({{"pix_type", 1}, {"pix_cnt", 3}, {"pix_x", 8.0}, {"pix_y", 8.0}})})}});
  Value context = Value::dictionary(
      {{"context", Value::dictionary({{"context_size", "{16, 16}"}, {"source_id", -2}, {"unique_id", contextId}})},
       {"fixtures", Value::array({fixture})}});
  Value map = Value::dictionary(
      {{"pmap_version", 3950},
       {"uuid", "00112233-4455-6677-8899-AABBCCDDEEFF"},
       {"profiles", Value(zelo::Array{})},
       {"destinations", Value::dictionary({{"KiNET_DMXOUT", Value::dictionary({{"1", "127.0.0.1"}})}})},
       {"contexts", Value::array({context})}});
  ASSERT_TRUE(zelo::writePropertyListFile(map, folder / fileName, zelo::PlistFormat::Xml));
}

}  // namespace pixelmaptest
