#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tiles/tile_fetch.h"

namespace oxd::tiles {

// One tile of a composed map, made of its layers' answers drawn in order
// (the base first), each over the ones below with its own opacity.
struct ComposedTile {
    enum class Kind {
        Image,    // `bytes` holds the encoded tile
        Nothing,  // no layer was an image: the tile is missing
        Elsewhere // a layer this composer cannot draw (not PNG/JPEG, or not
                  // 256 × 256): the page composes this tile itself
    };
    Kind kind = Kind::Nothing;
    std::string bytes;
};

// `layers`: each layer's answer, nullopt where it failed; an answer that is
// not a decodable PNG or JPEG image is left out of the tile like a failed
// one. `opacities`: one per layer, 0..1. The tile is JPEG (quality 90) when
// `jpeg` is set and the base layer was drawn, else PNG with its alpha.
ComposedTile compose_tile(const std::vector<std::optional<std::string>>& layers, const std::vector<double>& opacities,
                          bool jpeg);

// Fetches and composes many tiles at once: `urls` holds the layers of each
// tile in turn (`opacities.size()` of them), fetched with `workers`
// parallel connections; each worker composes a tile as soon as its layers
// came, so fetching and drawing overlap. A layer that failed for any reason
// is left out of its tile. Answers one entry per tile, in order.
std::vector<ComposedTile> fetch_and_compose_batch(const std::vector<std::string>& urls,
                                                  const std::vector<double>& opacities, bool jpeg, int workers,
                                                  const TileFetchOptions& options = {});

}  // namespace oxd::tiles
