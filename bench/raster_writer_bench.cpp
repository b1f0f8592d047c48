// Tiles per second through offline_writer_put (64-tile batches of 20 KB
// images) against a bare SQLite loop storing the same rows, one transaction
// per batch, with the same file settings.
#include "app/commands.h"
#include "bench_support.h"
#include "fixtures/raster_maps.h"
#include "support/scripted_shell.h"

using namespace oxd;

namespace {

// 60 × 64 = 3840 tiles of 20480 bytes each, about 75 MB per round.
constexpr int kBatches = 60;
constexpr int kTilesPerBatch = 64;
constexpr std::size_t kImageBytes = 20 * 1024;

std::vector<std::vector<fixtures::StoredTile>> make_batches() {
    std::vector<std::vector<fixtures::StoredTile>> batches(kBatches);
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kTilesPerBatch; ++i) {
            // Tile x is the batch, y its index and zoom is 14; since i < 64 < 100, the seed
            // b*100+i differs for every tile, so no two images repeat.
            batches[b].push_back({b, i, 14, bench::noise_image(kImageBytes, static_cast<unsigned>(b * 100 + i))});
        }
    }
    return batches;
}

double through_writer(test::ScriptedShell& shell, const std::vector<std::string>& bodies, int round) {
    // Each round writes a new file named by its number, so no round meets rows left by an earlier
    // one.
    const auto path = shell.t.context.folders.maps / ("writer-" + std::to_string(round) + ".sqlitedb");
    auto opened = shell.call("offline_writer_open", {{"path", path.string()}, {"format", "osmand"}, {"zMin", 14}, {"zMax", 14}});
    const std::string handle = opened.value.dump();
    const auto start = bench::Clock::now();
    for (const auto& body : bodies) {
        // The handle travels as the dumped JSON of the open answer in the x-ox-writer header; a
        // put that succeeds must answer with the 64 rows it stored.
        auto r = shell.registry.run(bridge::Call::raw_body("offline_writer_put", {body, {{"x-ox-writer", handle}}}));
        if (!r.ok || r.value != kTilesPerBatch) std::fprintf(stderr, "put failed: %s\n", r.error.c_str());
    }
    const double elapsed = bench::seconds_since(start);
    // keep=false, so the round's file is not kept.
    shell.call("offline_writer_close", {{"handle", opened.value}, {"keep", false}});
    return elapsed;
}

}  // namespace

int main() {
    test::ScriptedShell shell;
    app::register_commands(shell.registry, shell.t.context, shell.scripted);
    const auto batches = make_batches();
    std::vector<std::string> bodies;
    for (const auto& b : batches) bodies.push_back(fixtures::tile_batch(b));

    // Both lambdas increment round, so bare and writer rounds never share a file name.
    int round = 0;
    const double tiles = kBatches * kTilesPerBatch;
    const double baseline_s = bench::best_of(3, [&] {
        return bench::bare_sqlite_store(shell.t.dir / ("bare-" + std::to_string(round++) + ".sqlitedb"), batches);
    });
    const double ours_s = bench::best_of(3, [&] { return through_writer(shell, bodies, round++); });
    // Both rates are tiles per elapsed second: 3840 / seconds.
    bench::report("writer put, 64 x 20 KB batches", tiles / ours_s, tiles / baseline_s, "tiles/s", 0.85);
    return 0;
}
