#pragma once
#include "core/settings.h"

namespace oxd {

// Logs to standard error. Every line passes through the settings' redaction,
// so keys and tokens never reach a log even when a URL carrying one is logged.
void init_logging(const Settings& settings);

}  // namespace oxd
