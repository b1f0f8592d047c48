/*
 * Exposes kDefaultSettingsText, the built-in settings text, as a string_view.
 */
#include "core/default_settings.h"
#include "core/settings.h"

namespace oxd {

std::string_view default_settings_text() { return kDefaultSettingsText; }

}  // namespace oxd
