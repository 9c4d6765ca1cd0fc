// The section-type registry.
#include "core/section.h"
#include "engine/engine.h"

#include <gtest/gtest.h>

namespace {

// Prepares the engine, then walks the registry table and looks its names up. Each row must carry
// all six callbacks and be found under its own name at its own index, so two names may not differ
// in case alone.
TEST(registry, rows_are_complete_and_found_without_regard_to_case)
{
    engine_prepare();
    const section_type *rows = section_registry();
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        const section_type &t = rows[i];
        SCOPED_TRACE(t.name);
        EXPECT_NE(t.preload, nullptr);
        EXPECT_NE(t.load, nullptr);
        EXPECT_NE(t.init, nullptr);
        EXPECT_NE(t.run, nullptr);
        EXPECT_NE(t.end, nullptr);
        EXPECT_NE(t.release, nullptr);
        EXPECT_EQ(section_type_find(t.name), i);
    }
    // Fixed indices pin the order of the rows. A prefix is no match.
    EXPECT_EQ(section_type_find("loading"), 0);
    EXPECT_EQ(section_type_find("IMAGE"), 22);
    EXPECT_EQ(section_type_find("Sound"), 36);
    EXPECT_EQ(section_type_find("glslshaderunbind"), 40);
    EXPECT_EQ(section_type_find("imag"), -1);
    EXPECT_EQ(section_type_find(""), -1);
}

} // namespace
