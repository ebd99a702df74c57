// The 7-field time record counts from 0 at process start, so this program
// holds the only test that decodes such records.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "proto_frame.h"

TEST(QuelFrameCounter, CountsFromZeroAndIsSharedByThreads) {
  const tProtoFrame first("#T:999,2,3,4,5,1C\n");
  EXPECT_TRUE(first.m_valid);
  EXPECT_EQ(first.m_kind, tProtoFrame::kindTime);
  // The 999 in the text is not used: the field is the first value of a counter, so this must be
  // the first such record built in the process. The #S record below then takes 1.
  EXPECT_EQ(first.m_time, 0);
  EXPECT_EQ(tProtoFrame("#S:x,y,z,1,2,3\r\n").m_time, 1);

  constexpr int s_iThreads = 4, s_iPerThread = 500;
  std::vector<std::vector<int32_t>> seen(s_iThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < s_iThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < s_iPerThread; ++i) seen[size_t(t)].push_back(tProtoFrame("#T:0,0,0,0,0,0\n").m_time);
    });
  for (auto& th : threads) th.join();

  std::vector<int32_t> all;
  for (const auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(s_iThreads * s_iPerThread));
  // Two values were taken above, so the 2000 frames of the threads must give 2 to 2001, each once.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], int32_t(i + 2)) << "values repeat or skip";
}
