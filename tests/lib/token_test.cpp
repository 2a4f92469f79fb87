#include "lib/token.h"

#include <gtest/gtest.h>

#include <set>

namespace ornave::token {
namespace {

TEST(Token, MadeAsHexOfFreshRandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::optional<std::string> t = make();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(make(4)->size(), 8u);
}

TEST(Token, SameOnlyForEqualNonEmptyTokens) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c :
       {Case{"ab12", "ab12", true}, Case{"ab12", "ab13", false}, Case{"ab12", "bb12", false},
        Case{"ab12", "ab1", false}, Case{"ab1", "ab12", false}, Case{"", "", false}, Case{"", "a", false}}) {
    EXPECT_EQ(same(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace ornave::token
