/*
 * Checks that gpu_tweaks returns the single WEBKIT_DISABLE_DMABUF_RENDERER setting for exactly one
 * combination of the four GpuSituation flags. Each other case differs from it in one flag and
 * yields an empty list.
 */
#include "platform/gpu_probe.h"

#include <gtest/gtest.h>

using namespace oxd::platform;

TEST(GpuProbe, OnlyNvidiaUnderWaylandGetsTheFallbackAndTheUserHasTheLastWord) {
    using Tweaks = std::vector<std::pair<std::string, std::string>>;
    const Tweaks fallback = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    const struct {
        GpuSituation s;
        Tweaks expected;
    } cases[] = {
        {{false, false, true, true}, fallback},
        {{false, false, true, false}, {}},
        {{false, false, false, true}, {}},
        {{true, false, true, true}, {}},   // OXD_NO_GPU_TWEAKS
        {{false, true, true, true}, {}},   // the user already chose a renderer
    };
    for (const auto& c : cases) EXPECT_EQ(gpu_tweaks(c.s), c.expected);
}
