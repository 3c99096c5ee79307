/*
 * Fetches a plain http URL with one blocking GET and returns the status code and body, or nothing
 * on a bad URL, a failed connection, a time-out or an answer without an HTTP head. One deadline
 * covers connecting, sending and reading. Callers of httpGetInForce() get the getter installed by
 * setHttpGetter(), or httpGet() when none is installed; a mutex guards that shared getter.
 */
#include "HttpGet.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <string_view>

#include "Clock.h"
#include "TcpStream.h"
#include "tarn/platform/uniquefd.h"

namespace tarn::platform {

namespace {

std::mutex& getterMutex() {
  static std::mutex m;
  return m;
}
HttpGetter& getterInForce() {
  static HttpGetter g;
  return g;
}

constexpr size_t kMaxAnswer = size_t{1} << 20;

// Capped at one second, so a poll that runs out is not yet a time-out: the caller checks the clock
// and polls again.
int msLeft(SteadyTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyNow()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000));
}

}  // namespace

std::optional<HttpResponse> httpGet(const std::string& url, double timeout) {
  constexpr std::string_view scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::string authority = rest.substr(0, slash);
  // The Host line names the host as the URL does, an IPv6 address in brackets.
  std::string named = authority;
  std::string port = "80";
  // In "[::1]:8080" the last colon follows the bracket and gives port 8080; in "[::1]" a bracket
  // follows it, so it belongs to the address and the port stays 80.
  if (const size_t colon = authority.rfind(':');
      colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    port = authority.substr(colon + 1);
    named = authority.substr(0, colon);
  }
  // What is resolved is the address inside the brackets.
  std::string host = named;
  if (!named.empty() && named.front() == '[') {
    if (named.size() < 3 || named.back() != ']') return std::nullopt;
    host = named.substr(1, named.size() - 2);
  }
  if (host.empty()) return std::nullopt;
  const auto deadline = deadlineAfter(timeout);
  UniqueFd sock = connectBefore(host, port, deadline);
  if (!sock) return std::nullopt;
  const int fd = sock.get();
  std::optional<HttpResponse> result;
  std::string answer;
  bool cut = false;
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + named + "\r\nCache-Control: no-cache\r\n\r\n";
  size_t sent = 0;
  bool ok = true;
  // Send, then read until the server closes, all within the time-out.
  while (ok) {
    const bool sending = sent < request.size();
    pollfd p{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) continue;
      if (steadyNow() >= deadline) ok = false;
      continue;
    }
    if (sending) {
      // With MSG_NOSIGNAL a closed peer shows up as an error return; without it SIGPIPE could end
      // the process.
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0)
        ok = false;
      else
        sent += static_cast<size_t>(n);
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0)
      ok = false;
    else if (n == 0)
      break;
    else if (answer.size() + static_cast<size_t>(n) <= kMaxAnswer)
      answer.append(buffer, static_cast<size_t>(n));
    else {
      // Fills the answer to exactly 1048576 bytes, head included: with 1048000 held and 4096
      // received, 576 are kept. A cut answer is still returned.
      answer.append(buffer, kMaxAnswer - answer.size());
      cut = true;
      break;
    }
  }
  sock.reset();
  if (!ok) return std::nullopt;
  // "HTTP/1.x NNN reason"
  if (answer.compare(0, 5, "HTTP/") != 0) return std::nullopt;
  const size_t space = answer.find(' ');
  const size_t headEnd = answer.find("\r\n\r\n");
  // The last test makes sure three characters follow the space; if they do not start with a
  // number, atoi gives status 0.
  if (space == std::string::npos || headEnd == std::string::npos || space + 4 > answer.size()) return std::nullopt;
  HttpResponse response;
  response.statusCode = std::atoi(answer.substr(space + 1, 3).c_str());
  response.body.assign(answer.begin() + static_cast<std::ptrdiff_t>(headEnd + 4), answer.end());
  response.cut = cut;
  result = std::move(response);
  return result;
}

HttpGetter setHttpGetter(HttpGetter getter) {
  std::lock_guard lock(getterMutex());
  // Hands back the getter it replaces, so the caller can reinstall it later.
  return std::exchange(getterInForce(), std::move(getter));
}

std::optional<HttpResponse> httpGetInForce(const std::string& url, double timeout) {
  HttpGetter getter;
  {
    // Copied under the lock and called after it, so a slow request does not hold up
    // setHttpGetter() and a getter may call that itself.
    std::lock_guard lock(getterMutex());
    getter = getterInForce();
  }
  return getter ? getter(url, timeout) : httpGet(url, timeout);
}

}  // namespace tarn::platform
