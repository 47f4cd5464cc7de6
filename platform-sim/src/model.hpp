#pragma once
// The platform's records: accounts, organisations, spheres, box resources, stored contents,
// tokens. Plain data; the rules live in sign_in, spheres and box_resources.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::sim {

using Id = std::int64_t;

enum class ResourceType : int {
  BoxDir = 1,
  BoxFile = 2,
  BoxDraft = 3,
  BoxInternalLink = 4,
  BoxExternalLink = 5,
};

inline bool is_valid_type(int type) { return type >= 1 && type <= 5; }
inline bool holds_content(int type) { return type == 2 || type == 3; }

inline constexpr int install_drive_notice = 24;

struct Settings {
  int per_page = 20;
  std::int64_t token_lifetime = 86400;     // seconds
  std::int64_t mfa_token_lifetime = 300;   // seconds
  bool rotate_token_on_renew = false;
};

struct ApplicationClient {
  std::string client_id;
  std::string client_token;
};

struct Account {
  Id id = 0;
  std::string login;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string avatar;  // empty: none
  std::string bio;
  std::string password_salt;
  std::string password_hash;
  bool password_expired = false;
  std::vector<std::string> mfa;  // "TOTP", "OTPtel", "U2F"
  bool totp_verif = false;
  bool otptel_verif = false;
  std::string totp_code;  // fixed test codes
  std::string otp_code;
  std::vector<int> notices;  // pending platform notices
};

struct Organization {
  Id id = 0;
  std::string name;
};

struct ColorTheme {
  std::string hexa = "#2b6cb0";
  std::string hexa_links = "#2b6cb0";
  std::string hexa_text_button = "#ffffff";
};

struct Member {
  std::string login;
  std::vector<std::string> roles;
};

struct Sphere {
  Id id = 0;
  std::string external_id;
  std::string name;
  std::string description;
  std::string logo;
  ColorTheme color_theme;
  Id organization_id = 0;  // 0: isolated sphere
  bool box_enabled = true;
  std::vector<Member> members;

  const Member* member(const std::string& login) const {
    for (const auto& m : members) {
      if (m.login == login) return &m;
    }
    return nullptr;
  }
};

struct Version {
  Id id = 0;
  int major = 1;
  int minor = 0;
  Id cloudfile_id = 0;
  std::int64_t size = 0;
  std::int64_t created_at = 0;
  std::string author;
};

struct Resource {
  Id id = 0;
  std::string sphere;  // external id
  Id parent_id = 0;    // 0: top of the box
  std::string name;    // without extension
  std::string ext;     // "" for folders and files without extension
  int type = 2;
  Id cloudfile_id = 0;  // 0: none
  std::int64_t size = 0;
  std::string link_url;  // links only
  std::optional<Version> version;
  bool is_deleted = false;
  bool is_locked = false;
  bool is_restricted = false;
  std::vector<std::string> allowed;  // logins that may see a restricted item
  std::string owner;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  std::string full_name() const { return ext.empty() ? name : name + "." + ext; }
};

struct Cloudfile {
  Id id = 0;
  std::string sphere;
  std::string name;  // file name announced by the upload
  std::string owner;
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t created_at = 0;
};

struct AccessToken {
  std::string login;
  std::int64_t expires_at = 0;
};

struct SecondFactorToken {
  std::string login;
  std::int64_t expires_at = 0;
};

}  // namespace tessary::sim
