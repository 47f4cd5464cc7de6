#pragma once
#include <httplib.h>

#include <string>

// The checks every request passes before it is routed: the Host and Origin named, the token
// and the size of a command, all before its body is read.
namespace tessary::host::headless {

void add_admission(httplib::Server& server, const std::string& token, const std::string& authority_ip,
                   const std::string& authority_name);

}  // namespace tessary::host::headless
