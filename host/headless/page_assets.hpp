#pragma once
#include <httplib.h>

namespace tessary::host::headless {

// Everything else: the page and its assets, the page with the bridge's script in its <head>.
void add_page_route(httplib::Server& server);

}  // namespace tessary::host::headless
