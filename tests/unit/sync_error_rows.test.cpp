// The errors screen's rows as the engine makes them: which entries share a row, where it stands,
// its key, its choices and what the page receives of a group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/errors/sync_error_rows.hpp"

namespace tessary::sync {
namespace {

SyncErrorEntry notAllowed(const std::string& id, const std::string& path, const std::string& ext,
                          std::vector<int> choices = {1, 2}) {
  SyncErrorEntry entry;
  entry.id = id;
  entry.entry = "adding-forbidden-not-allowed";
  entry.path = path;
  // For an empty path, rfind gives npos and npos + 1 wraps to 0, so substr returns an empty name
  // instead of throwing.
  entry.name = path.substr(path.rfind('/') + 1);
  entry.ext = ext;
  entry.resourceType = "file";
  for (int choice : choices) {
    entry.choices.push_back({choice, "sync-errors.operation.adding-forbidden-not-allowed.choice." + std::to_string(choice), {}});
  }
  return entry;
}

// Only the entry's name and values are replaced. The choices keep the label keys written by
// notAllowed, which these tests do not compare for such rows.
SyncErrorEntry withEntry(SyncErrorEntry entry, const std::string& name, nlohmann::ordered_json values = nlohmann::ordered_json::object()) {
  entry.entry = name;
  entry.values = std::move(values);
  return entry;
}

// What a row holds, in one line: the kind, then the ids of its entries.
std::string describe(const SyncErrorRow& row) {
  // A single row is read through `entry`, a group through `members`. The entries handed to
  // syncErrorRows are kept in a named variable by each test for as long as its rows are in use.
  if (!row.group()) return "single " + row.entry->id;
  std::string text = "group";
  for (const SyncErrorEntry* member : row.members) text += " " + member->id;
  return text;
}

TEST(SyncErrorRows, EntriesOfOneKindShareARowWhereTheFirstStood) {
  const std::vector<SyncErrorEntry> entries = {
      notAllowed("b", "/src/b.ts", "ts"),
      withEntry(notAllowed("l", "/LICENSE", ""), "renaming-forbidden-ownership"),
      notAllowed("a", "/src/a.TS", "TS"),                 // the extension's case does not count
      notAllowed("m", "/notes/m.md", "md"),               // alone of its kind
      notAllowed("c", "/lib/c.ts", "ts", {1}),            // fewer choices: same row, fewer shared
      withEntry(notAllowed("f1", "/x", ""), "unknown_exception", {{"message", "disk full"}}),
      withEntry(notAllowed("f2", "/y", ""), "unknown_exception", {{"message", "timed out"}}),  // another message
      withEntry(notAllowed("d", "", ""), "mass-deletion", {{"count", 3}}),
      withEntry(notAllowed("d", "", ""), "mass-deletion", {{"count", 2}}),  // never grouped, same id
  };
  const std::vector<SyncErrorRow> rows = syncErrorRows(entries);
  std::vector<std::string> described;
  for (const auto& row : rows) described.push_back(describe(row));
  // The group stands first because "b" is the first entry, yet its members are sorted by path:
  // /lib/c.ts, /src/a.TS, /src/b.ts.
  EXPECT_EQ(described, (std::vector<std::string>{"group c a b", "single l", "single m", "single f1", "single f2",
                                                 "single d", "single d"}))
      << "members listed by path";
  EXPECT_EQ(rows[0].entry->id, "b") << "the first entry names the group";
  ASSERT_EQ(rows[0].choices.size(), 1u);
  EXPECT_EQ(rows[0].choices[0].id, 1) << "only the choices every member offers";
  EXPECT_EQ(rows[5].key, "d#0");
  EXPECT_EQ(rows[6].key, "d#1") << "a repeated id tells its rows apart by their place";
  EXPECT_EQ(rows[1].key, "l#0");
  // Seven entries count as one each, the grouped ones included, and the two mass deletions add
  // their own counts of 3 and 2, so nine entries give 12.
  EXPECT_EQ(errorRowsCount(entries), 7u + 3u + 2u) << "a held mass deletion counts its items";
}

// In `after`, entry 1 is gone, entry 3 has joined and an unrelated row comes first. A key made
// from the first member's id or from the row's position would change here, and the page would take
// the group for a new one.
TEST(SyncErrorRows, AGroupKeepsItsKeyWhenOtherEntriesComeAndGo) {
  std::vector<SyncErrorEntry> before = {notAllowed("1", "/a.ts", "ts"), notAllowed("2", "/b.ts", "ts")};
  std::vector<SyncErrorEntry> after = {notAllowed("9", "/z.md", "md"), notAllowed("2", "/b.ts", "ts"),
                                       notAllowed("3", "/c.ts", "ts")};
  const auto first = syncErrorRows(before);
  const auto second = syncErrorRows(after);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0].key, second[1].key);
  EXPECT_TRUE(second[1].group());
}

TEST(SyncErrorRows, ThePageReceivesEveryIdButOnlyTheFirstPathsOfABigGroup) {
  std::vector<SyncErrorEntry> entries;
  // Counting down makes the engine's order the opposite of the path order, so the two can be told
  // apart below. The zero padding in the name makes sorting by text agree with sorting by number:
  // f002 comes before f010.
  for (int i = 250; i > 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "/src/f%03d.ts", i);
    entries.push_back(notAllowed(std::to_string(i), name, "ts"));
  }
  entries.push_back(notAllowed("single", "", "md"));
  // The empty path gives an empty name, so it is set by hand.
  entries.back().name = "README.md";
  const auto rows = syncErrorRows(entries);
  ASSERT_EQ(rows.size(), 2u);
  const nlohmann::ordered_json group = toJson(rows[0]);
  EXPECT_EQ(group["kind"], "group");
  EXPECT_EQ(group["count"], 250);
  ASSERT_EQ(group["entryIds"].size(), 250u);
  EXPECT_EQ(group["entryIds"][0], "1") << "by path";
  EXPECT_EQ(group["entryIds"][249], "250");
  // Only the paths are cut to the limit. The ids stay complete at 250, so an action on the group
  // can still reach members whose paths are not listed.
  ASSERT_EQ(group["paths"].size(), kListedGroupPaths);
  EXPECT_EQ(group["paths"][0], "/src/f001.ts");
  EXPECT_EQ(group["entry"]["id"], "250") << "the first entry in the engine's order";
  EXPECT_EQ(group["choices"].size(), 2u);

  const nlohmann::ordered_json single = toJson(rows[1]);
  // A single row carries no count, ids or paths of its own, as its whole entry is included.
  EXPECT_EQ(single, (nlohmann::ordered_json{{"kind", "single"}, {"key", "single#0"}, {"entry", toJson(entries.back())}}));
}

}  // namespace
}  // namespace tessary::sync
