#pragma once
#include "bridge/event_hub.h"
#include "core/context.h"
#include "core/settings.h"
#include "support/temp_dir.h"

namespace oxd::test {

// A context whose folders all lie in a temporary folder, with the built-in
// settings and an event hub.
struct TestContext {
    TempDir dir;
    bridge::EventHub events;
    Context context;

    TestContext() {
        context.settings = Settings::load(default_settings_text(), "");
        context.folders = Folders::from_roots(dir / "Documents", dir / "data", dir / "data", "test.app");
        context.events = &events;
        std::filesystem::create_directories(context.folders.vector);
        context.scope.add_root(context.folders.work);
        context.scope.add_root(context.folders.vector);
    }
};

}  // namespace oxd::test
