// The failure record keeps a whole line, also one that names a long path.
#include "recompiler/rec_error.h"

#include <gtest/gtest.h>

#include <string>

TEST(RecErrorTest, ALineWithADeepPathKeepsItsEnd)
{
    const std::string folder = "/home/ci/" + std::string(600, 'd') + "/generated/kestrova/figures.txt";
    RecError error{};
    EXPECT_EQ(rec_error_set(&error, "%s line %u: the total is %u contexts, expected %u", folder.c_str(), 42u, 7u, 9u),
              0);
    EXPECT_EQ(error.line, folder + " line 42: the total is 7 contexts, expected 9");
    EXPECT_EQ(rec_error_set(nullptr, "%s", "nothing to fill"), 0);
}
