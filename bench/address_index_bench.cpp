// First build and cached start of an area's address index, against a bare
// pass over the same zoom-14 tiles that decodes them and normalises every
// name and number once (the least any build must do), and against a bare
// parse of the same cache file into a JSON tree. First, streets that share
// one name (a crafted tile holds thousands): their grouping must grow with
// their number, not with its square.
// Usage: address_index_bench FOLDER [HOUSES...]   (default 200000 500000)
//        address_index_bench --same-name          (that part alone)
#include <ctime>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "address_bench_area.h"
#include "bench_support.h"
#include "search/address_index.h"
#include "search/address_search.h"
#include "search/area_cache.h"
#include "search/area_tiles.h"
#include "search/text.h"

using namespace oxd;

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Decodes every tile and normalises each record's texts once.
double bare_tile_pass(const std::filesystem::path& db, std::size_t& records) {
    const auto start = bench::Clock::now();
    std::size_t bytes = 0;
    records = 0;
    search::for_each_area_tile(db, 14, [&](const search::AreaTile& t) {
        for (const auto& layer : t.layers) {
            const bool house = layer.name == "housenumber";
            if (!house && layer.name != "place" && layer.name != "transportation_name") continue;
            for (const auto& f : layer.features) {
                if (house) {
                    bytes += search::house_key(layer.attribute(f, "housenumber")).size();
                    bytes += search::all_words(layer.attribute(f, "street")).size();
                    bytes += search::basic_form(layer.attribute(f, "city")).size();
                } else {
                    bytes += search::all_words(search::feature_name(layer, f)).size();
                }
                ++records;
            }
        }
    });
    if (bytes == 0) std::printf("(nothing read)\n");
    return bench::seconds_since(start);
}

double bare_json_parse(const std::filesystem::path& file) {
    const auto start = bench::Clock::now();
    auto parsed = search::read_cache_json(file);
    if (!parsed) std::printf("(cache file unreadable)\n");
    return bench::seconds_since(start);
}

// Streets of one name: all at one point, and scattered over a square of
// about 1 km (one street piece per 15 m) — the two shapes a crafted tile
// takes. The growth from the smallest to the largest count tells linear
// (x8) from pairwise (x64).
void same_name_streets() {
    std::printf("== streets of one name (goal: 20 000 in under 0.1 s, growth x8 to x16 from 2 500 to 20 000)\n");
    for (const bool scattered : {false, true}) {
        double first = 0, last = 0;
        for (int n : {2500, 5000, 10000, 20000}) {
            const double took = bench::best_of(3, [&] {
                search::AddressSource source;
                const auto name = source.names.name("Лесная улица");
                std::mt19937 random(1);
                std::uniform_real_distribution<double> d(0, 0.01);
                for (int i = 0; i < n; ++i) {
                    source.pieces.push_back({name, scattered ? search::LatLon{55 + d(random), 40 + d(random)} : search::LatLon{55, 40}});
                }
                const auto start = bench::Clock::now();
                const auto index = search::build_address_index(std::move(source));
                if (index.streets.empty()) std::printf("(no street)\n");
                return bench::seconds_since(start);
            });
            if (n == 2500) first = took;
            last = took;
            std::printf("  %-9s %6d streets: %8.4f s\n", scattered ? "scattered" : "one point", n, took);
        }
        std::printf("  %-9s growth 2 500 -> 20 000: x%.1f   goal: %s\n", scattered ? "scattered" : "one point", last / first,
                    last < 0.1 ? "ok" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--same-name") {
        same_name_streets();
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [HOUSES...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {200000, 500000};
    same_name_streets();

    for (int houses : sizes) {
        const auto size = bench::address_area_size(houses);
        test::AddressArea generator(size, 1);
        const auto gen_start = bench::Clock::now();
        const auto db = bench::address_area(folder, houses, generator);
        std::printf("== address index: %d houses, %d street pieces (%d%% outside settlements); area ready in %.1f s\n",
                    houses, size.pieces, size.outside_share_percent, bench::seconds_since(gen_start));
        const auto cache = std::filesystem::path(db).replace_extension(".addr.json");

        std::size_t records = 0;
        const double bare = bench::best_of(2, [&] { return bare_tile_pass(db, records); });

        std::filesystem::remove(cache);
        const double before = bench::resident_mib();
        bench::reset_peak();
        double build = 0, build_cpu = 0;
        {
            search::AddressSearch s(db.parent_path());
            const auto start = bench::Clock::now();
            const double cpu = cpu_seconds();
            s.warm();
            build = bench::seconds_since(start);
            build_cpu = cpu_seconds() - cpu;
        }
        const double build_peak = bench::peak_mib() - before;

        const double parse = bench::best_of(3, [&] { return bare_json_parse(cache); });
        bench::reset_peak();
        double cached = 1e300;
        for (int run = 0; run < 3; ++run) {
            search::AddressSearch s(db.parent_path());
            const auto start = bench::Clock::now();
            s.warm();
            cached = std::min(cached, bench::seconds_since(start));
        }
        const double cached_peak = bench::peak_mib() - before;

        std::printf("  records in the tiles: %zu; cache file %.1f MiB\n", records,
                    static_cast<double>(std::filesystem::file_size(cache)) / 1048576.0);
        std::printf("  first build:   %7.3f s  (cpu %.3f s, peak +%.0f MiB)   bare tile pass %7.3f s   ratio %.2f   goal < 5 s at 200 000: %s\n",
                    build, build_cpu, build_peak, bare, build / bare,
                    houses != 200000 ? "n/a at this size" : build < 5 ? "ok" : "MISSED");
        std::printf("  cached start:  %7.3f s  (peak +%.0f MiB)   bare JSON parse %6.3f s   ratio %.2f   goal < 0.5 s at 200 000: %s\n",
                    cached, cached_peak, parse, cached / parse,
                    houses != 200000 ? "n/a at this size" : cached < 0.5 ? "ok" : "MISSED");
    }
    return 0;
}
