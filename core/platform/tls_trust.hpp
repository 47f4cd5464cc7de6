#pragma once
#include <curl/curl.h>

namespace tessary::platform {

// Trust for the platform's hosts: the system's certificate authorities (curl's default bundle)
// plus this build's extra authority (build_config::extra_ca_file, the local stack's) when it
// is set and the file exists. Peer and host verification stay on.
//
// The extra authority is added to each connection's OpenSSL store through
// CURLOPT_SSL_CTX_FUNCTION rather than CURLOPT_CAINFO, which takes one file and would replace
// the system bundle: this keeps the system's trust exactly as curl sets it up and parses the
// extra file once per process.
void apply_tls_trust(CURL* handle);

}  // namespace tessary::platform
