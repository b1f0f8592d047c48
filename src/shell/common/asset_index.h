#pragma once
#include <cstddef>

// The generated table of embedded UI files (see tools/asset-table.js).
extern "C" const unsigned char oxd_asset_blob[];

namespace oxd::shell::generated {

struct AssetEntry {
    const char* path;
    const char* mime;
    std::size_t offset;
    std::size_t packed_size;
    std::size_t size;
};

extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetEntryCount;

}  // namespace oxd::shell::generated
