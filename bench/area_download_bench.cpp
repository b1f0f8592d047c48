// An area download (streamed to .part with SHA-256, verified, installed)
// from a local map server, against a bare libcurl download of the same file
// to disk. Usage: area_download_bench [MEBIBYTES]
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/sha256.h"
#include "support/fake_map_server.h"
#include "support/temp_dir.h"
#include "vector/vector_maps.h"

using namespace oxd;
using Clock = std::chrono::steady_clock;

namespace {

// Bare baseline: one easy handle writes the body straight into the file through libcurl's default
// write callback, with a 64 KiB receive buffer, and does no hashing, checking or renaming.
double bare_curl(const std::string& url, const std::filesystem::path& out) {
    const auto start = Clock::now();
    std::FILE* f = std::fopen(out.c_str(), "wb");
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    // Flushing and calling fsync before closing make the bare time include putting the bytes on
    // disk, not only into the page cache.
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 128;
    // mib << 20 turns mebibytes into bytes: the default 128 gives 134,217,728.
    std::string bytes(mib << 20, '\0');
    unsigned v = 7;
    // Each byte comes from a seeded multiply-and-add step, keeping the bits above the lowest 16,
    // so the file is the same every run and not all zeros.
    for (auto& b : bytes) b = static_cast<char>((v = v * 1103515245u + 12345u) >> 16);

    test::FakeMapServer server;
    server.put("big.mbtiles", bytes);
    // The listing names the one map with its exact size and the SHA-256 of the bytes the server
    // hands out.
    server.put("maps.json", nlohmann::json{{"maps", {{{"id", "big"}, {"file", "big.mbtiles"}, {"size", bytes.size()},
                                                      {"sha256", sha256_hex(bytes)}}}}}.dump());
    test::TempDir dir;
    double bare = 1e9, ours = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Both start without the file of the round before.
        std::filesystem::remove(dir / "bare.bin");
        bare = std::min(bare, bare_curl(server.base() + "/maps/v1/big.mbtiles", dir / "bare.bin"));
        // The installed file and the .sha256 file beside it are removed, so each round downloads
        // the whole map again.
        std::filesystem::remove(dir / "big.mbtiles");
        std::filesystem::remove(dir / "big.mbtiles.sha256");
        vector::VectorMaps maps(dir.path(), vector::MapServer(server.base()), nullptr);
        const auto start = Clock::now();
        maps.download("big");
        ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("area download of %zu MiB from 127.0.0.1 (best of 3)\n", mib);
    // Each rate is mib divided by the best time of that download.
    std::printf("  bare libcurl to disk:          %.3f s (%.0f MiB/s)\n", bare, mib / bare);
    std::printf("  oxmaps download (hash+verify): %.3f s (%.0f MiB/s)\n", ours, mib / ours);
    std::printf("  ratio bare/ours: %.2f (goal >= 0.9)\n", bare / ours);
    return 0;
}
