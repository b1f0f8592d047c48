#pragma once
#include <filesystem>

namespace oxd {

// Where the program keeps its data. The UI creates the work folder's own
// subfolders; the back end creates the map folders and the data folders.
struct Folders {
    std::filesystem::path documents;  // the user's documents folder
    std::filesystem::path work;       // documents/Orvex
    std::filesystem::path maps;       // work/maps
    std::filesystem::path vector;     // work/maps/vector
    std::filesystem::path roaming;    // per-user data folder named by the application id
    std::filesystem::path local;      // per-user local data folder named by the application id
    std::filesystem::path models;     // local/models

    // Derives every folder from the three per-user roots.
    static Folders from_roots(const std::filesystem::path& documents, const std::filesystem::path& roaming_root,
                              const std::filesystem::path& local_root, const std::string& app_id);
};

}  // namespace oxd
