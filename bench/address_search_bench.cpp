// Address searches typed the way people type them (street and house, street
// alone, misspelt or cut, with type words) against a generated area, against
// a bare scan of the same records with their words normalised beforehand:
// every record's words checked against the query's, no grouping, no ranking.
// Usage: address_search_bench FOLDER [HOUSES] [QUERIES]   (default 500000 1000)
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "address_bench_area.h"
#include "bench_support.h"
#include "search/address_query.h"
#include "search/address_search.h"
#include "search/area_tiles.h"
#include "search/text.h"

using namespace oxd;

namespace {

struct BareRecord {
    std::vector<std::string> words;
    std::string key;
};

std::vector<BareRecord> bare_records(const std::filesystem::path& db) {
    std::vector<BareRecord> out;
    search::for_each_area_tile(db, 14, [&](const search::AreaTile& t) {
        for (const auto& layer : t.layers) {
            const bool house = layer.name == "housenumber";
            if (!house && layer.name != "transportation_name") continue;
            for (const auto& f : layer.features) {
                if (house) {
                    auto words = search::all_words(std::string(layer.attribute(f, "street")) + " " +
                                                   std::string(layer.attribute(f, "city")));
                    out.push_back({std::move(words), search::house_key(layer.attribute(f, "housenumber"))});
                } else {
                    out.push_back({search::all_words(search::feature_name(layer, f)), {}});
                }
            }
        }
    });
    return out;
}

std::size_t bare_scan(const std::vector<BareRecord>& records, const search::AddressQuery& q) {
    std::size_t hits = 0;
    for (const auto& r : records) {
        const bool words = std::all_of(q.words.begin(), q.words.end(), [&](const std::string& w) {
            return std::any_of(r.words.begin(), r.words.end(), [&](const std::string& rw) { return rw.rfind(w, 0) == 0; });
        });
        if (words && (r.key.empty() || r.key.rfind(q.house_key, 0) == 0)) ++hits;
    }
    return hits;
}

// CPU time of this thread: what a query costs when the machine is shared
// and the wall clock counts other programs' turns too.
double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [HOUSES] [QUERIES]\n", argv[0]);
        return 2;
    }
    const int houses = argc > 2 ? std::stoi(argv[2]) : 500000;
    const int count = argc > 3 ? std::stoi(argv[3]) : 1000;
    test::AddressArea generator(bench::address_area_size(houses), 1);
    const auto db = bench::address_area(argv[1], houses, generator);
    const auto queries = generator.queries(count);

    search::AddressSearch s(db.parent_path());
    s.warm();  // built or read from its cache file: searches alone are timed
    const auto records = bare_records(db);

    std::vector<double> ours, bare, ours_cpu, bare_cpu;
    std::size_t our_hits = 0, bare_hits = 0;
    // Two passes, not interleaved: each works with its own data warm, as a
    // search does when it follows the one before.
    for (const auto& q : queries) {
        const auto start = bench::Clock::now();
        const double cpu = thread_ms();
        our_hits += s.search(q.text, q.lat, q.lon).size();
        ours.push_back(bench::seconds_since(start) * 1000);
        ours_cpu.push_back(thread_ms() - cpu);
    }
    for (const auto& q : queries) {
        const auto start = bench::Clock::now();
        const double cpu = thread_ms();
        bare_hits += bare_scan(records, search::analyse_query(q.text));
        bare.push_back(bench::seconds_since(start) * 1000);
        bare_cpu.push_back(thread_ms() - cpu);
    }
    std::printf("== address search: %zu queries, %d houses (%zu answers; bare scan matched %zu records)\n", queries.size(),
                houses, our_hits, bare_hits);
    const double p50 = percentile(ours, 0.5), p99 = percentile(ours, 0.99);
    const double b50 = percentile(bare, 0.5), b99 = percentile(bare, 0.99);
    std::printf("  p50 %7.3f ms   bare scan p50 %7.3f ms   ratio %.2f\n", p50, b50, p50 / b50);
    std::printf("  p99 %7.3f ms   bare scan p99 %7.3f ms   ratio %.2f   goal p99 < 5 ms: %s\n", p99, b99, p99 / b99,
                p99 < 5 ? "ok" : "MISSED");
    const double c50 = percentile(ours_cpu, 0.5), c99 = percentile(ours_cpu, 0.99);
    const double d50 = percentile(bare_cpu, 0.5), d99 = percentile(bare_cpu, 0.99);
    std::printf("  cpu p50 %7.3f ms   bare scan cpu p50 %7.3f ms   ratio %.2f\n", c50, d50, c50 / d50);
    std::printf("  cpu p99 %7.3f ms   bare scan cpu p99 %7.3f ms   ratio %.2f\n", c99, d99, c99 / d99);
    return 0;
}
