// Writes the generated countryside of the address benchmarks for the search
// bar benchmark: the area database (made once per size, shared with the
// address benchmarks) and the queries typed against it, as JSON
// [{text, lat, lon}], so that the page can be timed on the same searches.
// Usage: search_bar_bench_area FOLDER HOUSES QUERIES OUT_JSON; prints the area's path.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "address_bench_area.h"

using namespace oxd;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FOLDER HOUSES QUERIES OUT_JSON\n", argv[0]);
        return 2;
    }
    const int houses = std::stoi(argv[2]);
    test::AddressArea generator(bench::address_area_size(houses), 1);
    const auto db = bench::address_area(argv[1], houses, generator);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& q : generator.queries(std::stoi(argv[3]))) out.push_back({{"text", q.text}, {"lat", q.lat}, {"lon", q.lon}});
    std::ofstream(argv[4]) << out.dump();
    std::printf("%s\n", db.string().c_str());
    return 0;
}
