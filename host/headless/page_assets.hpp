#pragma once
#include <httplib.h>

namespace tessary::host::headless {

// Every other GET: the page and its assets, the page with the bridge's script first in its
// <head>. Added last, so /events keeps its own route.
void add_page_route(httplib::Server& server);

}  // namespace tessary::host::headless
