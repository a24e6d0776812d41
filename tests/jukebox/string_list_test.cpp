/*
 * Checks a list of strings by position: adding keeps order and duplicates, deleting closes the
 * gap, and an index outside the list throws and changes nothing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "string_list.h"

namespace {

std::vector<std::string> contents(const StringList& list)
{
    return { list.begin(), list.end() };
}

TEST(StringListTest, KeepsOrderAndDuplicates)
{
    StringList list;
    for (const char* text : { "0512", "0101", "0512", "0303" })
        list.Add(text);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list[0], "0512");
    EXPECT_EQ(list[3], "0303");
    // Removes by position, not by text: the second "0512" stays and moves from index 2 to 1.
    list.Delete(0);
    EXPECT_EQ(contents(list), (std::vector<std::string> { "0101", "0512", "0303" }));
    list.Delete(2);
    EXPECT_EQ(contents(list), (std::vector<std::string> { "0101", "0512" }));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, PositionsOutsideTheListThrow)
{
    StringList list;
    EXPECT_THROW(list[0], std::out_of_range);
    EXPECT_THROW(list.Delete(0), std::out_of_range);
    list.Add("x");
    // A negative index must throw as well, not wrap round.
    EXPECT_THROW(list[-1], std::out_of_range);
    EXPECT_THROW(list[1], std::out_of_range);
    EXPECT_THROW(list.Delete(1), std::out_of_range);
    EXPECT_EQ(list.Count(), 1);
}

} // namespace
