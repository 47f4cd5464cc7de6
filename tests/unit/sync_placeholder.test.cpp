#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fs/os_error.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;

class Placeholder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = stdfs::temp_directory_path() / ("placeholder-" + std::to_string(::getpid()));
    stdfs::remove_all(folder_);
    stdfs::create_directories(folder_);
  }
  void TearDown() override { stdfs::remove_all(folder_); }

  static struct stat statOf(const stdfs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  }
  static std::int64_t nsOf(const struct timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }
  static std::string read(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  stdfs::path folder_;
};

TEST_F(Placeholder, HoldsThePlatformsSizeAndTimeWithoutBlocksAndKeepsItsInodeThroughFillAndEmpty) {
  const std::string file = folder_ / "report.pdf";
  const std::string content(300000, 'x');
  // A url as long as the platform's: the mark must still fit in the inode (no attribute block).
  const PlaceholderMark mark = PlaceholderMark::of(
      4200000000042LL, static_cast<std::int64_t>(content.size()),
      "https://files.tessary.example/api/v2/spheres/7f3c2a9e-1b4d-4c8e-9a6f-2d5e8b1c0f37/resources/4200000000042/attachment?version=17&signature=0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  const std::int64_t modified = 1700000000123456789LL;
  makePlaceholder(file, mark, modified);

  struct stat made = statOf(file);
  EXPECT_EQ(made.st_size, static_cast<off_t>(content.size()));
  EXPECT_EQ(made.st_blocks, 0);
  EXPECT_EQ(nsOf(made.st_mtim), modified);
  EXPECT_EQ(readPlaceholder(file), mark);

  const std::string source = folder_ / "content";
  std::ofstream(source, std::ios::binary) << content;
  {
    const int fd = ::open(file.c_str(), O_RDWR);
    const int from = ::open(source.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readPlaceholder(fd), mark);
    fillPlaceholder(fd, from);
    ::close(from);
    ::close(fd);
  }
  struct stat filled = statOf(file);
  EXPECT_EQ(filled.st_ino, made.st_ino);
  EXPECT_EQ(nsOf(filled.st_mtim), modified);
  EXPECT_GT(filled.st_blocks, 0);
  EXPECT_EQ(read(file), content);
  EXPECT_EQ(readPlaceholder(file), std::nullopt);

  {
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    emptyIntoPlaceholder(fd, mark);
    ::close(fd);
  }
  struct stat emptied = statOf(file);
  EXPECT_EQ(emptied.st_ino, made.st_ino);
  EXPECT_EQ(emptied.st_size, static_cast<off_t>(content.size()));
  EXPECT_EQ(nsOf(emptied.st_mtim), modified);
  EXPECT_EQ(emptied.st_blocks, 0);
  EXPECT_EQ(readPlaceholder(file), mark);
}

TEST_F(Placeholder, OrdinaryItemsHaveNoMarkAndAMarkThatIsNotOneFails) {
  const std::string file = folder_ / "notes.txt";
  std::ofstream(file) << "mine";
  EXPECT_EQ(readPlaceholder(file), std::nullopt);
  EXPECT_EQ(readPlaceholder(folder_.string()), std::nullopt);
  EXPECT_EQ(readPlaceholder((folder_ / "missing").string()), std::nullopt);

  const std::string garbage = "7:1";
  ASSERT_EQ(::setxattr(file.c_str(), kPlaceholderAttribute, garbage.data(), garbage.size(), 0), 0);
  EXPECT_THROW(readPlaceholder(file), fs::OsError);
}

}  // namespace
}  // namespace tessary::sync
