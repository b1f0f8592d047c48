#pragma once
// The generated countryside the address benchmarks share, written once per
// size into the bench folder and read back by later runs.

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/address_area.h"
#include "fixtures/vector_area.h"

namespace oxd::bench {

inline test::AddressArea::Size address_area_size(int houses) {
    // A street piece per ten houses, a quarter of the pieces out in the fields.
    return {.houses = houses, .pieces = houses / 10, .outside_share_percent = 25};
}

// `<folder>/h<houses>/area.mbtiles`, generated when missing. The generator
// is returned too: it knows the streets the queries are made from.
inline std::filesystem::path address_area(const std::filesystem::path& folder, int houses, test::AddressArea& generator) {
    std::string leaf = "h";
    leaf.append(std::to_string(houses)).append("-v1");
    const auto dir = folder / leaf;
    const auto db = dir / "area.mbtiles";
    test::VectorArea area;
    generator.fill(area);
    if (!std::filesystem::exists(db)) {
        std::filesystem::create_directories(dir);
        area.write(db.string() + ".tmp");
        std::filesystem::rename(db.string() + ".tmp", db);
    }
    return db;
}

// A memory figure of this process from /proc/self/status, in MiB: VmRSS
// now, or VmHWM, the peak since the last reset_peak().
inline double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}
inline double peak_mib() { return status_mib("VmHWM"); }
inline double resident_mib() { return status_mib("VmRSS"); }
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace oxd::bench
