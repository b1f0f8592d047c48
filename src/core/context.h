#pragma once
#include "core/events.h"
#include "core/folders.h"
#include "core/scope.h"
#include "core/settings.h"

namespace oxd {

// What every subsystem is handed: settings, folders, the file-system scope of
// the page and the event sink. Created once at start-up.
struct Context {
    Settings settings;
    Folders folders;
    Scope scope;
    Events* events = nullptr;
};

}  // namespace oxd
