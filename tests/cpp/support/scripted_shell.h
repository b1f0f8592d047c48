#pragma once
#include "bridge/registry.h"
#include "shell/common/headless_desktop.h"
#include "support/context.h"

namespace oxd::test {

// A registry over a test context whose desktop answers dialogs from the
// test's queue and records what it was asked to open. The test registers
// what it needs into `registry`.
struct ScriptedShell {
    TestContext t;
    shell::HeadlessDesktop headless;
    shell::ScriptedDesktop scripted{headless};
    bridge::WorkerPool pool;
    bridge::Registry registry{pool};

    bridge::Reply call(const std::string& name, bridge::Json args) {
        return registry.run(bridge::Call(name, std::move(args)));
    }
};

}  // namespace oxd::test
