// The host's composition: after every module has bound its bodies, each row
// of the command table has exactly one body, of the kind its row says.
#include "host/all_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "lib/command_table.h"

namespace ornave {
namespace {

TEST(Composition, EveryRowHasOneBodyOfTheKindItsRowSays) {
  CommandTable table;
  bind_all_commands(table);
  for (const CommandRow& row : command_rows()) {
    std::optional<CommandTable::Bound> bound = table.lookup(row.name);
    ASSERT_TRUE(bound) << row.name << " has no body";
    EXPECT_EQ(bound->row, &row) << row.name;
    EXPECT_EQ(bound->sync != nullptr || bound->later != nullptr, row.runs == Runs::Ui) << row.name;
    EXPECT_FALSE(bound->sync != nullptr && bound->later != nullptr) << row.name;
    EXPECT_EQ(bound->task != nullptr, row.runs == Runs::Task) << row.name;
  }
  // Nothing bound besides the rows (binding an unknown name aborts, so a
  // larger count would mean a name bound twice under two spellings).
  EXPECT_EQ(table.bound_count(), command_rows().size());
}

}  // namespace
}  // namespace ornave
