/*
 * Turns proxy settings into a use-proxy flag, a server and a port. FromRule copies a rule's own
 * fields, GetSystemProxy reads http_proxy (else HTTP_PROXY) and hands the text to
 * ReadProxyListText, and ProxyText joins server and port back into one text. ReadProxyListText
 * resets all three outputs first, so each early return leaves a direct connection: flag off,
 * server empty, port 0.
 */
#include "service/service_proxy.h"

#include <charconv>
#include <cstdlib>
#include <exception>

#include "config/instance.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// The decimal number that the whole text is, blanks around ignored; 0 for
// anything else.
int32_t NumberOrZero(std::string_view text) {
  const std::string trimmed = TrimControlAndBlank(text);
  int32_t value = 0;
  const char* end = trimmed.data() + trimmed.size();
  // from_chars takes no leading '+' or blank, and the stop check refuses trailing text: "3128"
  // gives 3128, while "31x", "" and an out-of-range "99999999999" all give 0.
  const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
  return error == std::errc() && stop == end ? value : 0;
}

}  // namespace

ServiceProxySettings ServiceProxySettings::FromRule(const TInstance& rule) {
  ServiceProxySettings settings;
  settings.UseLocalProxy = rule.UseLocalProxy;
  settings.UseLocalIEProxy = rule.UseLocalIEProxy;
  settings.LocalProxyServer = rule.LocalProxyServer;
  settings.LocalProxyPort = rule.LocalProxyPort;
  return settings;
}

void ReadProxyListText(std::string_view text, bool& useProxy, std::string& server, int32_t& port) {
  useProxy = false;
  server.clear();
  port = 0;
  std::string entry = TrimControlAndBlank(text);
  if (entry.empty())
    return;
  useProxy = true;

  // For "http=p1:8080;https=p2:443" the entry after "http=" is "p1:8080;https=p2:443", cut at ';'
  // to "p1:8080".
  const size_t httpEntry = entry.find("http=");
  if (httpEntry != std::string::npos) {
    entry = entry.substr(httpEntry + 5);
    entry = entry.substr(0, entry.find(';'));
  } else if (entry.find('=') != std::string::npos) {
    // Proxies for other protocols only: HTTP goes direct.
    useProxy = false;
    return;
  }
  // "scheme://host:port/path" names the proxy the same way.
  const size_t scheme = entry.find("://");
  if (scheme != std::string::npos) {
    entry = entry.substr(scheme + 3);
    entry = entry.substr(0, entry.find('/'));
  }
  const size_t colon = entry.find(':');
  if (colon != std::string::npos) {
    // A port that fails to parse, as in "p1:abc", gives port 0 but leaves use-proxy on.
    port = NumberOrZero(std::string_view(entry).substr(colon + 1));
    entry = entry.substr(0, colon);
  }
  server = entry;
}

bool GetSystemProxy(bool& useProxy, std::string& server, int32_t& port) {
  useProxy = false;
  server.clear();
  port = 0;
  try {
    const char* text = std::getenv("http_proxy");
    if (!text || !*text)
      text = std::getenv("HTTP_PROXY");
    // When both variables are unset, the empty text yields a direct connection.
    ReadProxyListText(text ? text : "", useProxy, server, port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string ProxyText(std::string_view server, int32_t port) {
  // ("p1", 8080) gives "p1:8080"; ("p1", 0) gives "p1".
  return port <= 0 ? std::string(server) : std::string(server) + ":" + std::to_string(port);
}

}  // namespace brevora
