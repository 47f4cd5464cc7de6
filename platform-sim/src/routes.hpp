#pragma once
// The HTTP surface: the platform API (/api), content downloads (/files), the admin API
// (/admin) and the readiness probe.
#include "platform.hpp"

#include <httplib.h>

#include <string>

namespace tessary::sim {

void install_api_routes(httplib::Server& server, Platform& platform);
void install_file_routes(httplib::Server& server, Platform& platform);
void install_admin_routes(httplib::Server& server, Platform& platform, std::string admin_token);
// Request log and count, error bodies for unmatched paths, readiness.
void install_server_basics(httplib::Server& server, Platform& platform);

}  // namespace tessary::sim
