/*
 * Builds this user's Folders on Linux from GLib's XDG look-ups: the documents directory, or
 * Documents under the home folder when GLib returns null for it, plus the data home, which fills
 * both data roots.
 */
#include "platform/xdg_folders.h"

#include <glib.h>

namespace oxd::platform {

Folders resolve_folders(const std::string& app_id) {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::filesystem::path docs = documents ? std::filesystem::path(documents)
                                           : std::filesystem::path(g_get_home_dir()) / "Documents";
    std::filesystem::path data_home = g_get_user_data_dir();
    return Folders::from_roots(docs, data_home, data_home, app_id);
}

}  // namespace oxd::platform
