/*
 * Checks file metadata against the system's own stat for real files, links, folders and a pipe in
 * a temporary folder. The fixture tests make their entries, in some cases change mode or times,
 * then call metadata on the path and compare the JSON with stat values or literals. Failures are
 * compared by their exact text, both as a thrown OsError and as the rejected outcome of the
 * command. The last test sends overlapping calls through the dispatcher and shows that each answer
 * belongs to its own path and keeps its member order.
 */
#include "core/fs/metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/commands/base_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/fs/os_error.hpp"
#include "core/platform/runtime.hpp"
#include "support/recording_shell.hpp"

namespace tessary::fs {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::ordered_json;

class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tessary-metadata-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string make_file(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes the content
    // before a test looks at the size.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  static struct stat stat_of(const std::string& path) {
    struct stat sb {};
    // stat follows links, as metadata is expected to, so both describe the final target.
    EXPECT_EQ(::stat(path.c_str(), &sb), 0);
    return sb;
  }

  stdfs::path dir_;
};

TEST_F(MetadataTest, WritesEveryMemberInItsOrderFromTheSystemsStat) {
  const auto path = make_file("a.txt", "hello");
  // The second hard link raises the link count to 2, so a result that merely assumes 1 is noticed.
  ASSERT_EQ(::link(path.c_str(), (dir_ / "hard").c_str()), 0);
  const auto result = metadata(path);
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  // This order is not alphabetical, so the object must keep the order of insertion; a sorted JSON
  // object would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"accessedAtMs", "createdAtMs", "modifiedAtMs", "isDir", "isFile",
                                            "isSymlink", "size", "permissions", "dev", "ino", "mode", "nlink", "uid",
                                            "gid", "rdev", "blksize", "blocks"}));
  std::vector<std::string> permission_keys;
  for (const auto& item : result["permissions"].items()) permission_keys.push_back(item.key());
  EXPECT_EQ(permission_keys, (std::vector<std::string>{"readonly", "mode"}));

  const auto sb = stat_of(path);
  EXPECT_EQ(result["size"], 5u);
  EXPECT_EQ(result["dev"], static_cast<std::uint64_t>(sb.st_dev));
  EXPECT_EQ(result["ino"], static_cast<std::uint64_t>(sb.st_ino));
  EXPECT_EQ(result["mode"], static_cast<std::uint32_t>(sb.st_mode));
  EXPECT_EQ(result["nlink"], 2u);
  EXPECT_EQ(result["uid"], sb.st_uid);
  EXPECT_EQ(result["gid"], sb.st_gid);
  EXPECT_EQ(result["rdev"], static_cast<std::uint64_t>(sb.st_rdev));
  EXPECT_EQ(result["blksize"], static_cast<std::uint64_t>(sb.st_blksize));
  EXPECT_EQ(result["blocks"], static_cast<std::uint64_t>(sb.st_blocks));
  // Comparing access times works because nothing reads the file's content between the two lookups.
  // The creation time is checked above for presence only, as struct stat does not carry it.
  EXPECT_EQ(result["modifiedAtMs"], system_time_to_ms(sb.st_mtim));
  EXPECT_EQ(result["accessedAtMs"], system_time_to_ms(sb.st_atim));
}

TEST_F(MetadataTest, TellsTheKindOfWhatThePathFinallyNames) {
  const auto file = make_file("target.bin", std::string(1234, 'z'));
  ASSERT_EQ(::symlink(file.c_str(), (dir_ / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir_ / "folder").c_str(), (dir_ / "folder-link").c_str()), 0);
  // A pipe is neither a folder nor a regular file, so both flags must be false; one cannot be
  // derived by negating the other.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);

  struct Case {
    std::string name;
    bool is_dir, is_file;
  };
  for (const auto& c : {Case{"target.bin", false, true}, Case{"link", false, true}, Case{"folder", true, false},
                        Case{"folder-link", true, false}, Case{"pipe", false, false}}) {
    SCOPED_TRACE(c.name);
    const auto result = metadata((dir_ / c.name).string());
    EXPECT_EQ(result["isDir"], c.is_dir);
    EXPECT_EQ(result["isFile"], c.is_file);
    // The path is resolved before its kind is read, so even the two links report false here.
    EXPECT_EQ(result["isSymlink"], false);
  }
  const auto through_link = metadata((dir_ / "link").string());
  // 1234 is the size of the target; a lookup that stopped at the link would give the length of the
  // path stored in it.
  EXPECT_EQ(through_link["size"], 1234u);
  EXPECT_EQ(through_link["ino"], static_cast<std::uint64_t>(stat_of(file).st_ino));
}

TEST_F(MetadataTest, ReadsPermissionsFromTheWriteBits) {
  struct Case {
    ::mode_t bits;
    bool readonly;
    std::uint32_t mode;
  };
  // A file counts as readonly when none of the three write bits is set, whoever is asking. 0464
  // has the group's bit and 0402 that of others, so both are writable, while 0404 has none. The
  // expected mode includes the file type: 0100000 + 0444 is 32768 + 292 = 33060.
  for (const auto& c : {Case{0444, true, 33060}, Case{0644, false, 33188}, Case{0000, true, 0100000},
                        Case{0404, true, 0100404}, Case{0464, false, 0100464}, Case{0402, false, 0100402}}) {
    SCOPED_TRACE(c.bits);
    const auto path = make_file("p" + std::to_string(c.bits), "x");
    // The bits are set with chmod because the mode given at creation would be reduced by the
    // umask.
    ASSERT_EQ(::chmod(path.c_str(), c.bits), 0);
    const auto result = metadata(path);
    EXPECT_EQ(result["permissions"]["readonly"], c.readonly);
    EXPECT_EQ(result["permissions"]["mode"], c.mode);
    EXPECT_EQ(result["mode"], c.mode);
  }
}

TEST_F(MetadataTest, TruncatesTimesToWholeMilliseconds) {
  const auto path = make_file("t", "");
  struct Case {
    std::timespec accessed, modified;
    std::uint64_t accessed_ms, modified_ms;
  };
  // Parts of a millisecond are cut off, not rounded: 1 s and 999.9 ms gives 1999, and 999999 ns
  // gives 0. The last row also needs more than 32 bits for the result, and its modified time lies
  // exactly one millisecond past a whole second.
  for (const auto& c : {Case{{3, 500'000'000}, {1, 999'900'000}, 3500, 1999},
                        Case{{0, 999'999}, {0, 0}, 0, 0},
                        Case{{1'700'000'000, 123'999'999}, {4'102'444'800, 1'000'000}, 1'700'000'000'123, 4'102'444'800'001}}) {
    // utimensat takes the access time first and the modification time second.
    const std::timespec times[2] = {c.accessed, c.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const auto result = metadata(path);
    EXPECT_EQ(result["accessedAtMs"], c.accessed_ms);
    EXPECT_EQ(result["modifiedAtMs"], c.modified_ms);
  }
}

TEST(SystemTimeToMsTest, CountsWholeMillisecondsOrZero) {
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // An absent time and one before the epoch both give 0; the third row is half a second before it.
  // The largest time_t times 1000 does not fit in 64 bits, so the result stops at the maximum
  // instead of wrapping round.
  const std::vector<std::pair<std::optional<std::timespec>, std::uint64_t>> cases = {
      {std::nullopt, 0},
      {std::timespec{1, 999'999'999}, 1999},
      {std::timespec{-1, 500'000'000}, 0},
      {std::timespec{std::numeric_limits<std::time_t>::max(), 0}, largest},
  };
  for (const auto& [time, expected] : cases) EXPECT_EQ(system_time_to_ms(time), expected);
}

TEST_F(MetadataTest, RejectsWhatCannotBeReadWithTheSystemsText) {
  ASSERT_EQ(::symlink((dir_ / "gone").c_str(), (dir_ / "dangling").c_str()), 0);
  make_file("plain", "x");
  // The dangling link exists, but its target does not, so it fails like a missing path. In the
  // last row the explicit length 2 keeps the NUL in the string. A C call would stop there and find
  // the existing file plain, so such a path has to be refused before it reaches the system.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir_ / "dangling").string(), "No such file or directory (os error 2)"},
      {(dir_ / "missing").string(), "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {(dir_ / "plain" / "below").string(), "Not a directory (os error 20)"},
      {(dir_ / "plain").string() + std::string("\0x", 2), "Invalid argument (os error 22)"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    try {
      metadata(path);
      ADD_FAILURE() << "no failure";
    } catch (const OsError& e) {
      EXPECT_EQ(e.message(), text);
      EXPECT_EQ(e.name(), "FileSystemError");
    }
  }
}

TEST_F(MetadataTest, CommandAnswersOverlappingCallsEachWithItsOwnPath) {
  test_support::RecordingShell shell;
  // With 4 workers and 31 calls, requests overlap and wait for one another.
  platform::Runtime runtime(4);
  commands::Dispatcher dispatcher(shell, runtime, commands::base_command_table());
  const std::vector<std::string> paths = {make_file("one", "1"), make_file("two", "22"), make_file("three", "333")};

  std::vector<std::future<test_support::Outcome>> calls;
  for (int round = 0; round < 10; ++round) {
    for (const auto& path : paths) calls.push_back(test_support::start_call(dispatcher, "plugin:fs-extra-nightly|metadata", {{"path", path}}));
  }
  calls.push_back(test_support::start_call(dispatcher, "plugin:fs-extra-nightly|metadata", {{"path", (dir_ / "nothing").string()}}));
  // The bound leaves out the last call, which is the one meant to fail. Results are read in
  // starting order, whatever order they finished in, and file number i % 3 holds i % 3 + 1 bytes,
  // so a swapped answer shows in its size.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    const auto outcome = calls[i].get();
    const auto& path = paths[i % paths.size()];
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value["size"], i % paths.size() + 1);
    EXPECT_EQ(outcome.value["ino"], static_cast<std::uint64_t>(stat_of(path).st_ino));
    EXPECT_EQ(outcome.value.begin().key(), "accessedAtMs");
  }
  const auto missing = calls.back().get();
  EXPECT_FALSE(missing.ok);
  // Through the command a failure arrives as plain text, not as an object with a name and message.
  EXPECT_EQ(missing.value, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessary::fs
