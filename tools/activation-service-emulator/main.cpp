// activation-service-emulator: a local stand-in for the activation service,
// for tests, demonstrations and benchmarks, and for an operator who wants to
// try a rule without the real service.
//
//   activation-service-emulator [--host 127.0.0.1] [--port N] [--scenario FILE]
//                               [--call-log FILE] [--tls-cert FILE --tls-key FILE]
//
// The first line on standard output is the port it listens on (so --port 0,
// the default, picks a free one). It serves every path, over HTTP or, with a
// certificate and key, over HTTPS, and runs until SIGINT or SIGTERM. See
// emulator_service.h and scenario.h.

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "emulator_service.h"

namespace {

using brevora::emulator::EmulatedService;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string tlsCertificate;  // PEM; with tlsKey: HTTPS
  std::string tlsKey;
  EmulatedService::Options service;
};

void Usage(std::ostream& out) {
  out << "usage: activation-service-emulator [--host ADDRESS] [--port N] [--scenario FILE]\n"
         "                                   [--call-log FILE] [--tls-cert FILE --tls-key FILE]\n"
         "  --host      address to listen on (default 127.0.0.1)\n"
         "  --port      port to listen on; 0 (the default) picks a free one\n"
         "  --scenario  how calls are answered per entry key (default: all succeed)\n"
         "  --call-log  file that receives every call as one JSON line\n"
         "  --tls-cert, --tls-key  serve HTTPS with this certificate and key (PEM)\n"
         "The first line written to standard output is the port in use.\n";
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Usage(std::cout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::cerr << "activation-service-emulator: " << argument << " needs a value\n";
      return false;
    }
    const std::string value = argv[++i];
    if (argument == "--host") {
      options.host = value;
    } else if (argument == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "activation-service-emulator: bad port \"" << value << "\"\n";
        return false;
      }
      options.port = static_cast<int>(port);
    } else if (argument == "--scenario") {
      options.service.scenarioFile = value;
    } else if (argument == "--call-log") {
      options.service.callLogFile = value;
    } else if (argument == "--tls-cert") {
      options.tlsCertificate = value;
    } else if (argument == "--tls-key") {
      options.tlsKey = value;
    } else {
      std::cerr << "activation-service-emulator: unknown option " << argument << "\n";
      return false;
    }
  }
  if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
    std::cerr << "activation-service-emulator: --tls-cert and --tls-key go together\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage(std::cerr);
    return 2;
  }

  // The signals go to the watcher thread only, which stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    EmulatedService service(options.service);
    std::unique_ptr<httplib::Server> serverObject;
    if (options.tlsCertificate.empty()) {
      serverObject = std::make_unique<httplib::Server>();
    } else {
      auto tlsServer = std::make_unique<httplib::SSLServer>(options.tlsCertificate.c_str(),
                                                            options.tlsKey.c_str());
      if (!tlsServer->is_valid()) {
        std::cerr << "activation-service-emulator: cannot use the certificate "
                  << options.tlsCertificate << " with the key " << options.tlsKey << "\n";
        return 1;
      }
      serverObject = std::move(tlsServer);
    }
    httplib::Server& server = *serverObject;
    // Headers and body leave in separate writes; without this every answer
    // would wait for the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100);
    server.Post(".*", [&service](const httplib::Request& request, httplib::Response& response) {
      brevora::emulator::ReceivedCall call;
      call.target = request.target.empty() ? request.path : request.target;
      call.soapAction = request.get_header_value("SOAPAction");
      call.contentType = request.get_header_value("Content-Type");
      call.body = request.body;
      const brevora::emulator::Answer answer = service.Handle(call);
      response.status = answer.status;
      response.set_content(answer.body, answer.contentType.c_str());
    });

    int port = options.port;
    if (port == 0)
      port = server.bind_to_any_port(options.host);
    else if (!server.bind_to_port(options.host, port))
      port = -1;
    if (port <= 0) {
      std::cerr << "activation-service-emulator: cannot listen on " << options.host << ":"
                << options.port << "\n";
      return 1;
    }
    std::cout << port << std::endl;
    std::cerr << "activation-service-emulator: serving "
              << (options.tlsCertificate.empty() ? "http" : "https") << "://" << options.host << ":"
              << port << "/ until SIGINT or SIGTERM\n";

    // On a stop signal: end hanging calls and the server. A connection that
    // a client keeps open would hold the server up to its keep-alive time;
    // nothing is lost by not waiting for it (the call log is written line by
    // line), so after a second the process simply ends.
    std::mutex finishLock;
    std::condition_variable finishedSignal;
    bool finished = false;
    std::thread watcher([&] {
      int received = 0;
      sigwait(&stopSignals, &received);
      service.Stop();
      server.stop();
      std::unique_lock lock(finishLock);
      if (!finishedSignal.wait_for(lock, std::chrono::seconds(1), [&] { return finished; }))
        std::_Exit(0);
    });
    server.listen_after_bind();
    {
      std::lock_guard lock(finishLock);
      finished = true;
    }
    finishedSignal.notify_all();
    // When the server ended by itself, this lets the watcher go; otherwise
    // the signal stays pending (blocked everywhere) until the process ends.
    kill(getpid(), SIGTERM);
    watcher.join();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "activation-service-emulator: " << error.what() << "\n";
    return 1;
  }
}
