#include "host/headless/token_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tessary::host::headless {

using nlohmann::json;

void write_token_file(const std::filesystem::path& path, const json& content) {
  // Written beside its final name and renamed over it, so a reader never sees half a file;
  // mkstemp creates it 0600, so the token is never readable by others, not even briefly.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + temp);
  const std::string text = content.dump() + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::system_error(error, std::generic_category(), "cannot write " + temp);
    }
    written += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
  }
}

}  // namespace tessary::host::headless
