#pragma once
// The HTTP leg of the SOAP calls: one POST per call over libcurl, optionally
// through a proxy, TLS verified against the system's CA store and the extra CA
// file of the application settings.
//
// Every call is bounded: a connect time-out and a time-out for the whole
// exchange (the machine settings "SoapConnectTimeout", default 30 s, and
// "SoapTotalTimeout", default 300 s). A service that accepts the connection
// and never answers ends in a failed call, which the client reports as 3001;
// so does an answer larger than the limit.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevora {

// A failed HTTP exchange: no connection, TLS failure, an HTTP error status.
class HttpTransportError : public std::runtime_error {
 public:
  explicit HttpTransportError(const std::string& what, int curlCode = 0)
      : std::runtime_error(what), fCurlCode(curlCode) {}
  // The libcurl result behind the failure (a CURLcode); 0 when libcurl did
  // its part and the answer was the fault (an HTTP error status).
  int CurlCode() const { return fCurlCode; }
  // The service did not answer at all: no connection, or no answer in time.
  // A run takes such a service to be down and stops waiting for it.
  bool NoAnswer() const;

 private:
  int fCurlCode = 0;
};

struct SoapHttpAnswer {
  long status = 0;
  std::string statusLine;  // "HTTP/1.1 500 Internal Server Error"
  std::string contentType;
  std::string body;
};

struct SoapHttpSettings {
  std::string url;
  bool useProxy = false;
  // "server" or "server:port"; libcurl takes a server without port to mean
  // port 1080.
  std::string proxy;
  // A PEM file of CA certificates trusted besides the system's store.
  std::string extraCAFile;
  int connectTimeoutSeconds = 30;
  int totalTimeoutSeconds = 300;
  // The largest answer body read (the machine setting "SoapMaxAnswerKB",
  // default 1 MB); a larger answer ends the call as failed, so a service
  // cannot fill the memory.
  size_t maxAnswerBytes = size_t{1024} * 1024;
};

class SoapHttpClient {
 public:
  // Throws HttpTransportError when libcurl cannot make a handle.
  explicit SoapHttpClient(SoapHttpSettings settings);
  ~SoapHttpClient();
  SoapHttpClient(const SoapHttpClient&) = delete;
  SoapHttpClient& operator=(const SoapHttpClient&) = delete;

  // POSTs the envelope with its SOAPAction. The connection is kept for the
  // next call. Throws HttpTransportError when no HTTP answer came back.
  SoapHttpAnswer Post(std::string_view soapAction, std::string_view envelope);

  const SoapHttpSettings& Settings() const { return fSettings; }

 private:
  struct Handle;
  SoapHttpSettings fSettings;
  std::unique_ptr<Handle> fHandle;
};

}  // namespace brevora
