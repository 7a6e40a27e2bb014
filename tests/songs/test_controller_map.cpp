// A bank's [controllers] map as score and live MIDI both go through it.
#include "songs/controller_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "songs/bank.h"
#include "songs/patch_bank.h"

namespace {

// A failed parse is reported with its first error but doesn't stop the helper: ASSERT_TRUE needs a
// void function, and this one returns the map.
ControllerMap mapOf(const std::string& text) {
    PatchBank bank;
    std::vector<std::string> errors;
    EXPECT_TRUE(bankParse(text, "bank.toml", bank, errors)) << (errors.empty() ? "" : errors.front());
    return controllerMapOf(bank.scoreMap);
}

TEST(ControllerMap, WithoutAMapOnlyTheEnginesControllersPass) {
    const ControllerMap m = mapOf("");
    EXPECT_FALSE(m.active);
    EXPECT_TRUE(m.starts.empty());
    // Numbers 1 to 7 come back unchanged; 0 and 8 to 127 give 0, the result that stands for a
    // dropped controller.
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(controllerMapTo(m, static_cast<uint8_t>(n)), n >= 1 && n <= 7 ? n : 0) << "controller " << n;
}

TEST(ControllerMap, AMapRenumbersDropsTheRestAndListsStartValues) {
    const ControllerMap m = mapOf("[controllers]\n74 = { to = 2, start = 90 }\n1 = 3\n11 = { to = 5, start = 127 }\n");
    ASSERT_TRUE(m.active);
    EXPECT_EQ(controllerMapTo(m, 74), 2);
    EXPECT_EQ(controllerMapTo(m, 1), 3);
    EXPECT_EQ(controllerMapTo(m, 11), 5);
    EXPECT_EQ(controllerMapTo(m, 2), 0) << "an engine controller the map leaves out is dropped";
    EXPECT_EQ(controllerMapTo(m, 10), 0);
    // Only 74 and 11 give a start value, so `1 = 3` adds no entry. The entries are expected by
    // ascending source number, 11 before 74, though the text lists 74 first.
    ASSERT_EQ(m.starts.size(), 2u);
    EXPECT_EQ(m.starts[0].from, 11);
    EXPECT_EQ(m.starts[0].to, 5);
    EXPECT_EQ(m.starts[0].value, 127);
    EXPECT_EQ(m.starts[1].from, 74);
    EXPECT_EQ(m.starts[1].to, 2);
    EXPECT_EQ(m.starts[1].value, 90);
}

}  // namespace
