// The section-type registry.
#include "kernel/section.h"

#include <gtest/gtest.h>

namespace {

TEST(registry, rows_are_complete_and_found_without_regard_to_case)
{
    for (const section_type &t : section_types) {
        SCOPED_TRACE(t.name);
        EXPECT_NE(t.preload, nullptr);
        EXPECT_NE(t.load, nullptr);
        EXPECT_NE(t.init, nullptr);
        EXPECT_NE(t.run, nullptr);
        EXPECT_NE(t.end, nullptr);
        EXPECT_EQ(&section_types[section_type_find(t.name)], &t);
    }
    EXPECT_EQ(section_type_find("loading"), 0);
    EXPECT_EQ(section_type_find("IMAGE"), 22);
    EXPECT_EQ(section_type_find("Sound"), 36);
    EXPECT_EQ(section_type_find("glslshaderunbind"), 40);
    EXPECT_EQ(section_type_find("imag"), -1);
    EXPECT_EQ(section_type_find(""), -1);
}

} // namespace
