/*
 * Looks up the UI files compiled into the program by path and hands them out either as their
 * stored Brotli bytes or decompressed. Both lookups go through entry_of, which binary-searches the
 * entry table, so that table must be sorted by path in plain byte order.
 */
#include "shell/common/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/common/asset_index.h"

namespace oxd::shell {

using generated::kAssetEntries;
using generated::kAssetEntryCount;

namespace {

const generated::AssetEntry* entry_of(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Leading slashes are stripped first, so "/" and "" both lead to the start page.
    if (path.empty()) path = "index.html";
    const auto* begin = kAssetEntries;
    const auto* end = kAssetEntries + kAssetEntryCount;
    // The search finds the first entry not below the path, so an exact comparison must follow.
    const auto* it = std::lower_bound(begin, end, path, [](const generated::AssetEntry& e, std::string_view p) {
        return std::string_view(e.path) < p;
    });
    if (it == end || std::string_view(it->path) != path) return nullptr;
    return it;
}

}  // namespace

std::optional<PackedAsset> find_packed_asset(std::string_view path) {
    const auto* it = entry_of(path);
    if (it == nullptr) return std::nullopt;
    return PackedAsset{it->path, it->mime,
                       {reinterpret_cast<const char*>(oxd_asset_blob) + it->offset, it->packed_size}, it->size};
}

std::optional<Asset> find_asset(std::string_view path) {
    const auto* it = entry_of(path);
    if (it == nullptr) return std::nullopt;
    // The body is sized up front to the recorded size, and the decoder writes straight into it.
    Asset asset{it->path, it->mime, std::string(it->size, '\0')};
    std::size_t decoded = it->size;
    auto rc = BrotliDecoderDecompress(it->packed_size, oxd_asset_blob + it->offset, &decoded,
                                      reinterpret_cast<uint8_t*>(asset.body.data()));
    // A stream that decodes to another length than recorded is treated as absent, like a failed
    // decode.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::nullopt;
    return asset;
}

std::size_t asset_count() { return kAssetEntryCount; }

}  // namespace oxd::shell
