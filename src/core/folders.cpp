/*
 * Derives every program folder from three per-user roots: work and maps lie under documents, while
 * roaming and local get the application id appended.
 */
#include "core/folders.h"

namespace oxd {

Folders Folders::from_roots(const std::filesystem::path& documents, const std::filesystem::path& roaming_root,
                            const std::filesystem::path& local_root, const std::string& app_id) {
    Folders f;
    f.documents = documents;
    f.work = documents / "Orvex";
    f.maps = f.work / "maps";
    f.vector = f.maps / "vector";
    f.roaming = roaming_root / app_id;
    f.local = local_root / app_id;
    f.models = f.local / "models";
    return f;
}

}  // namespace oxd
