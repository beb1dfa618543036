// oauth-token-endpoint: a stand-in OAuth 2.0 authorization server on this
// machine, for the tests and the demo of OAuth 2.0 mail log-ins.
//
//   oauth-token-endpoint [--port N] [--client ID:SECRET:USER]... [--jwt-client ID:PEMFILE:USER]...
//                        [--access-lifetime S] [--device-interval S] [--device-lifetime S]
//                        [--token-size N] [--call-log FILE]
//
// The first line on standard output is the port it listens on (so --port 0,
// the default, picks a free one). Paths: POST /token, POST /devicecode,
// GET /authorize, /introspect (GET, POST, or a Bearer header, as a mail
// server asks), POST /revoke, and for tests POST /admin/approve,
// /admin/deny (user_code=...), /admin/add-client (client_id, client_secret,
// username, public_key), /admin/expire-access-tokens (client_id: only that
// client's), /admin/revoke-all.
// It listens on 127.0.0.1 only and runs until SIGINT or SIGTERM.

#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "token_authority.h"

namespace {

using brevora::oauthstandin::Client;
using brevora::oauthstandin::TokenAuthority;

// Printed to standard output for --help, and to standard error before main exits with code 2 on a
// bad command line.
void Usage(std::ostream& out) {
  out << "usage: oauth-token-endpoint [--port N] [--client ID:SECRET:USER]...\n"
         "                            [--jwt-client ID:PUBLIC-KEY-PEM-FILE:USER]...\n"
         "                            [--access-lifetime S] [--device-interval S]\n"
         "                            [--device-lifetime S] [--token-size N] [--call-log FILE]\n"
         "  --client      a client with its secret (empty: public) and the mailbox user\n"
         "  --jwt-client  a client that signs JWT bearer assertions (RS256) with its key\n"
         "The first line written to standard output is the port in use.\n";
}

// Accepts only a whole non-negative decimal: strtol must consume every character, so "12s" or an
// empty text fail, and "-1" is refused even though it parses.
bool ParseNumber(const std::string& text, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= 0;
}

// Splits ID:MIDDLE:USER at the first two colons, so the user part may itself hold colons while the
// ID and middle part cannot. "app::alice" gives ID "app", an empty middle (a public client with no
// secret) and user "alice". With withKeyFile the middle part is a file path whose whole content
// becomes the PEM key.
bool ParseClient(const std::string& text, bool withKeyFile, Client& client) {
  const auto first = text.find(':');
  // When there is no first colon, this search also starts at npos and finds nothing, so both
  // missing-colon cases reach the one check below.
  const auto second = text.find(':', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos)
    return false;
  client.id = text.substr(0, first);
  client.username = text.substr(second + 1);
  const std::string middle = text.substr(first + 1, second - first - 1);
  if (!withKeyFile) {
    client.secret = middle;
    return !client.id.empty();
  }
  std::ifstream file(middle);
  std::stringstream pem;
  pem << file.rdbuf();
  client.publicKeyPem = pem.str();
  // A missing or unreadable key file leaves the stream not good or the text empty, so the option
  // is refused.
  return file.good() && !client.id.empty() && !client.publicKeyPem.empty();
}

// Every option takes its value from the next argument, consumed by ++i. The numeric options share
// one parse and then one range test per name, so a --port above 65535 or a --token-size outside
// 16..65536 falls through to the unknown-option error rather than being clamped.
bool ParseOptions(int argc, char** argv, int& port, TokenAuthority::Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Usage(std::cout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::cerr << "oauth-token-endpoint: " << argument << " needs a value\n";
      return false;
    }
    const std::string value = argv[++i];
    long number = 0;
    Client client;
    if (argument == "--client" || argument == "--jwt-client") {
      if (!ParseClient(value, argument == "--jwt-client", client)) {
        std::cerr << "oauth-token-endpoint: bad " << argument << " \"" << value << "\"\n";
        return false;
      }
      options.clients.push_back(client);
    } else if (argument == "--call-log") {
      options.callLogFile = value;
    } else if (!ParseNumber(value, number)) {
      std::cerr << "oauth-token-endpoint: " << argument << " needs a number\n";
      return false;
    } else if (argument == "--port" && number <= 65535) {
      port = static_cast<int>(number);
    } else if (argument == "--access-lifetime") {
      options.accessLifetime = std::chrono::seconds(number);
    } else if (argument == "--device-interval") {
      options.deviceInterval = std::chrono::seconds(number);
    } else if (argument == "--device-lifetime") {
      options.deviceCodeLifetime = std::chrono::seconds(number);
    } else if (argument == "--token-size" && number >= 16 && number <= 65536) {
      options.tokenSize = static_cast<std::size_t>(number);
    } else {
      std::cerr << "oauth-token-endpoint: unknown option or value " << argument << "\n";
      return false;
    }
  }
  return true;
}

// Query parameters are copied first and a form-encoded body second, so a body field overrides a
// query parameter of the same name. The prefix test also accepts a Content-Type that has a charset
// parameter after it.
brevora::oauthstandin::Request ToRequest(const httplib::Request& in) {
  brevora::oauthstandin::Request out;
  out.method = in.method;
  out.path = in.path;
  out.authorization = in.get_header_value("Authorization");
  for (const auto& [name, value] : in.params)
    out.fields[name] = value;
  if (in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params form;
    httplib::detail::parse_query_text(in.body, form);
    for (const auto& [name, value] : form)
      out.fields[name] = value;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  TokenAuthority::Options options;
  if (!ParseOptions(argc, argv, port, options)) {
    Usage(std::cerr);
    return 2;
  }
  // SIGINT and SIGTERM are blocked before any thread starts, so every server thread inherits the
  // mask and the signals stay pending until the watcher takes them with sigwait. SIGPIPE is
  // ignored so that a client closing its connection mid-answer does not end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    httplib::Server server;
    const std::string host = "127.0.0.1";
    // Port 0 lets the system pick a free port. A failed bind of a chosen port becomes -1, so both
    // kinds of failure reach the check below.
    port =
        port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (port <= 0) {
      std::cerr << "oauth-token-endpoint: cannot listen on " << host << "\n";
      return 1;
    }
    // Built from the port actually bound, because the authority uses it as the required JWT
    // audience and in the device verification URI.
    options.issuerUrl = "http://" + host + ":" + std::to_string(port);
    TokenAuthority authority(options);
    // Every GET and POST on any path goes to Handle, which does its own routing and serializes the
    // calls.
    const auto handler = [&authority](const httplib::Request& request,
                                      httplib::Response& response) {
      const auto answer = authority.Handle(ToRequest(request));
      response.status = answer.status;
      if (!answer.location.empty())
        response.set_header("Location", answer.location);
      if (!answer.wwwAuthenticate.empty())
        response.set_header("WWW-Authenticate", answer.wwwAuthenticate);
      response.set_content(answer.body, answer.contentType.c_str());
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    // std::endl flushes, so a parent process reading the pipe learns the port as soon as the
    // socket is bound.
    std::cout << port << std::endl;
    std::cerr << "oauth-token-endpoint: serving " << options.issuerUrl
              << "/ until SIGINT or SIGTERM\n";
    std::thread watcher([&] {
      int received = 0;
      sigwait(&stopSignals, &received);
      server.stop();
    });
    server.listen_after_bind();
    // If listen_after_bind returns for a reason other than the watcher's stop, this signal wakes
    // the watcher so that join does not wait forever.
    kill(getpid(), SIGTERM);
    watcher.join();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "oauth-token-endpoint: " << error.what() << "\n";
    return 1;
  }
}
