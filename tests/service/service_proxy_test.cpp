// The proxy of the SOAP calls: the system's setting as a list text, and the
// proxy text of a binding.

#include "service/service_proxy.h"

#include <gtest/gtest.h>

#include "config/instance.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::ScopedEnv;

// One row of the proxy table: the setting's text, whether a proxy is used, the expected server and
// port (0 when none is given), and the text ProxyText must give.
struct ProxyCase {
  const char* name;
  const char* text;
  bool useProxy;
  const char* server;
  int32_t port;
  const char* proxyText;
};

// The http= entry is taken from a list wherever it stands, and a list without one means no proxy.
// A port that is not a number reads as 0 while the server is kept. The URL form loses its scheme
// and path, and surrounding blanks are trimmed.
const ProxyCase kProxyCases[] = {
    {"list_with_http_entry", "http=p1:8080;https=p2:443", true, "p1", 8080, "p1:8080"},
    {"http_entry_not_first", "https=p2:443;http=p1:8080", true, "p1", 8080, "p1:8080"},
    {"server_and_port", "p3:3128", true, "p3", 3128, "p3:3128"},
    {"server_alone", "p4", true, "p4", 0, "p4"},
    {"port_not_a_number", "p5:abc", true, "p5", 0, "p5"},
    {"url_form", "http://p6.example:3128/", true, "p6.example", 3128, "p6.example:3128"},
    {"blanks_around", "  p7:81 ", true, "p7", 81, "p7:81"},
    {"list_without_http_entry", "https=p2:443;ftp=f:21", false, "", 0, ""},
    {"direct", "", false, "", 0, ""},
};

class SystemProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(SystemProxyTest, ListTextGivesServerAndPort) {
  const ProxyCase& c = GetParam();
  // Every output starts at a wrong value, so the test proves ReadProxyListText overwrites all
  // three, also in the direct and no-http-entry cases.
  bool useProxy = !c.useProxy;
  std::string server = "stale";
  int32_t port = -7;
  ReadProxyListText(c.text, useProxy, server, port);
  EXPECT_EQ(useProxy, c.useProxy);
  EXPECT_EQ(server, c.server);
  EXPECT_EQ(port, c.port);
  // ProxyText is built only when a proxy is used. With port 0 it is the bare server, as "p4"
  // shows.
  EXPECT_EQ(useProxy ? ProxyText(server, port) : "", c.proxyText);
}

// The same rows are read through the http_proxy environment variable, with HTTP_PROXY passed
// nullptr for the duration.
TEST_P(SystemProxyTest, EnvironmentVariableIsTheSystemSetting) {
  const ProxyCase& c = GetParam();
  ScopedEnv upper("HTTP_PROXY", nullptr);
  ScopedEnv lower("http_proxy", c.text);
  bool useProxy = false;
  std::string server;
  int32_t port = 0;
  // GetSystemProxy reports success even for the empty and no-http-entry rows; those rows simply
  // give no proxy.
  EXPECT_TRUE(GetSystemProxy(useProxy, server, port));
  EXPECT_EQ(useProxy, c.useProxy);
  EXPECT_EQ(server, c.server);
  EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Lists, SystemProxyTest, ::testing::ValuesIn(kProxyCases),
                         [](const auto& row) { return std::string(row.param.name); });

// HTTP_PROXY is consulted when http_proxy is passed nullptr or set to "", giving p8 and 8888 in
// both rounds.
TEST(SystemProxyTest, UpperCaseVariableWhenTheLowerCaseOneIsUnsetOrEmpty) {
  for (const char* lower : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv lowerEnv("http_proxy", lower);
    ScopedEnv upperEnv("HTTP_PROXY", "p8:8888");
    bool useProxy = false;
    std::string server;
    int32_t port = 0;
    GetSystemProxy(useProxy, server, port);
    EXPECT_TRUE(useProxy);
    EXPECT_EQ(server, "p8");
    EXPECT_EQ(port, 8888);
  }
  // With both variables set, the lower-case one wins: p9, not p8.
  ScopedEnv lowerEnv("http_proxy", "p9:9");
  ScopedEnv upperEnv("HTTP_PROXY", "p8:8888");
  bool useProxy = false;
  std::string server;
  int32_t port = 0;
  GetSystemProxy(useProxy, server, port);
  EXPECT_EQ(server, "p9");
}

TEST(ServiceProxySettingsTest, TakenFromTheRule) {
  TInstance rule;
  rule.UseLocalProxy = true;
  rule.UseLocalIEProxy = false;
  rule.LocalProxyServer = "proxy.example";
  rule.LocalProxyPort = 3128;
  // FromRule copies the rule's four proxy fields as they stand.
  const ServiceProxySettings settings = ServiceProxySettings::FromRule(rule);
  EXPECT_TRUE(settings.UseLocalProxy);
  EXPECT_FALSE(settings.UseLocalIEProxy);
  EXPECT_EQ(settings.LocalProxyServer, "proxy.example");
  EXPECT_EQ(settings.LocalProxyPort, 3128);
  // A negative port, like port 0, leaves ProxyText as the bare server with no colon.
  EXPECT_EQ(ProxyText("proxy.example", -1), "proxy.example");
}

}  // namespace
}  // namespace brevora
