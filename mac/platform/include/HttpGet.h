#pragma once
// A minimal HTTP/1.0 GET, enough to ask a device's web server whether it lives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

struct HttpResponse {
  int statusCode = 0;
  std::vector<uint8_t> body;
  // The answer was longer than httpGet keeps (1 MiB) and the body is its
  // start only: enough to see that a server lives, not a whole file.
  bool cut = false;
};

// GET of "http://host[:port]/path" (no path: "/"); none when the URL is not
// plain http, the host does not answer, the answer is not HTTP or the time-out
// passes first. Reading stops at 1 MiB of answer.
std::optional<HttpResponse> httpGet(const std::string& url, double timeout);

using HttpGetter = std::function<std::optional<HttpResponse>(const std::string& url, double timeout)>;
// Replaces the getter the ports use (null: httpGet); returns the previous one.
HttpGetter setHttpGetter(HttpGetter getter);
std::optional<HttpResponse> httpGetInForce(const std::string& url, double timeout);

}  // namespace tarn::platform
