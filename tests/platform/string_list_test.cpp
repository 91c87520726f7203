/*
 * Checks that a list of strings gives back by index exactly what was added, whether empty, large
 * or numerous, and works again after being emptied.
 */
#include "platform/string_list.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringList, AddReadClear) {
  TStringList list;
  list.Add("alpha");
  list.Add("");
  list.Add(std::string(3 << 20, 'x'));  // larger than one arena block
  list.Add("omega");
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(list[0], "alpha");
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list[2].size(), std::size_t{3} << 20);
  EXPECT_EQ(list[3], "omega");

  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  list.Add("again");
  EXPECT_EQ(list[0], "again");

  list.Release();
  EXPECT_EQ(list.Count(), 0u);
  list.Add("after release");
  EXPECT_EQ(list[0], "after release");
}

TEST(StringList, ManySmallRecordsStayIntact) {
  TStringList list;
  for (int i = 0; i < 200000; ++i) list.Add(std::to_string(i));
  // A step of 997 samples 201 indexes, from 0 to 199400, across the range.
  for (int i = 0; i < 200000; i += 997) ASSERT_EQ(list[i], std::to_string(i));
}
