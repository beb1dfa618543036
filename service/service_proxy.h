#pragma once
// Which proxy the SOAP calls of a rule go through: the rule's own proxy
// fields, or the system's proxy setting, which on this platform is the
// environment variable http_proxy (or HTTP_PROXY).

#include <cstdint>
#include <string>
#include <string_view>

namespace brevora {

class TInstance;

// The rule's proxy fields, as GetAndPrepareConnection reads them.
struct ServiceProxySettings {
  bool UseLocalProxy = false;
  bool UseLocalIEProxy = false;  // take the system's setting instead
  std::string LocalProxyServer;
  int32_t LocalProxyPort = 0;

  static ServiceProxySettings FromRule(const TInstance& rule);
};

// The system's proxy: http_proxy, else HTTP_PROXY. Both unset or empty mean a
// direct connection (use-proxy off, server empty, port 0). The text is read
// by ReadProxyListText. Always true; false only when reading failed.
bool GetSystemProxy(bool& useProxy, std::string& server, int32_t& port);

// Reads a proxy setting text into use-proxy, server and port:
//   "http=p1:8080;https=p2:443"  the entry after "http=" up to ";": p1, 8080
//   "p3:3128"                    p3, 3128
//   "p4"                         p4, port 0
//   "http://p5:3128/"            p5, 3128 (the URL form usual on this platform)
//   "https=p2:443;ftp=f:21"      a list without an "http=" entry: no proxy
// A port that is not a number reads as 0; an empty text means no proxy.
void ReadProxyListText(std::string_view text, bool& useProxy, std::string& server, int32_t& port);

// The proxy text of a binding: the server alone when the port is 0 or less,
// else server + ":" + port.
std::string ProxyText(std::string_view server, int32_t port);

}  // namespace brevora
