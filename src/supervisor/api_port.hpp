#pragma once

#include <string>
#include <string_view>

namespace havenor {

// HAVENOR_API_PORT verbatim (an empty value stays empty), or "8321" when unset or not valid UTF-8. Never parsed.
std::string api_port();

// The script that tells the boot page the backend's origin before the page's own script runs. A port text that the
// probes read as a port gives "http://127.0.0.1:{port}". Any other text (an empty one too) is given quoted, with
// every character outside the URL's unreserved ones percent-encoded: no URL reader takes it for a port, a host or a
// path, so the page keeps waiting, as the probes do, instead of handing over to another port.
std::string api_origin_script(std::string_view api_port);

}  // namespace havenor
