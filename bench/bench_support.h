#pragma once
// What the timing programs share: a clock, a report line, test images.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures/raster_maps.h"

namespace oxd::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A tile image of `size` bytes: the PNG signature and seeded noise, so
// nothing downstream can compress it away.
inline std::string noise_image(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string image("\x89PNG\r\n\x1a\n", 8);
    while (image.size() < size) image.push_back(static_cast<char>(random() & 0xFF));
    return image;
}

// The best of a few runs: the machine is shared, the fastest run is the one
// least disturbed by others.
template <class F>
double best_of(int runs, F&& run) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, run());
    return best;
}

inline void report(const char* what, double ours, double baseline, const char* unit, double goal) {
    const double ratio = ours / baseline;
    std::printf("%-34s ours %10.1f %s   baseline %10.1f %s   ratio %.3f (goal >= %.2f) %s\n", what, ours, unit,
                baseline, unit, ratio, goal, ratio >= goal ? "ok" : "BELOW GOAL");
}

// The least any map file store costs: the rows inserted by a bare loop into
// a file with the program's settings, one transaction per group.
inline double bare_sqlite_store(const std::filesystem::path& path,
                                const std::vector<std::vector<fixtures::StoredTile>>& groups) {
    double elapsed = 0;
    {
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
        db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;"
                "CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s));");
        SQLite::Statement insert(db, "INSERT OR IGNORE INTO tiles VALUES (?, ?, ?, 0, ?)");
        const auto start = Clock::now();
        for (const auto& group : groups) {
            db.exec("BEGIN");
            for (const auto& t : group) {
                insert.reset();
                insert.bind(1, t.x);
                insert.bind(2, t.y);
                insert.bind(3, t.z);
                insert.bindNoCopy(4, t.image.data(), static_cast<int>(t.image.size()));
                insert.exec();
            }
            db.exec("COMMIT");
        }
        elapsed = seconds_since(start);
    }
    std::filesystem::remove(path);
    return elapsed;
}

}  // namespace oxd::bench
