/*
 * Sends each SOAP call as one HTTP POST through a single libcurl handle that the client keeps
 * across calls. Post clears the previous call's options, then sets the headers, proxy, TLS
 * verification and time-outs before performing the exchange. The body is gathered by CollectBody
 * up to a size limit, the status line by CollectStatusLine, and AddExtraCAFile adds an optional CA
 * file to the TLS store. Every libcurl failure becomes an HttpTransportError carrying its
 * CURLcode, which NoAnswer sorts into "no answer at all" or not.
 */
#include "service/soap_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "foundation/text_utils.h"

namespace brevora {

namespace {

// curl_global_init must run before any curl_easy_init; call_once keeps it to one run even when
// clients are built on several threads.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// tooLarge lets Post tell the size-limit abort apart from other failures, because libcurl reports
// both as a write error.
struct BodyCollector {
  std::string* body;
  size_t limit;
  bool tooLarge = false;
};

// Returning less than was given makes libcurl end the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* target) {
  auto* collector = static_cast<BodyCollector*>(target);
  const size_t bytes = size * count;
  // A body that ends exactly at the limit is accepted. Example: limit 1048576, 1048000 bytes held,
  // a 1000-byte chunk gives 1049000, so the transfer ends.
  if (collector->body->size() + bytes > collector->limit) {
    collector->tooLarge = true;
    return 0;
  }
  collector->body->append(data, bytes);
  return bytes;
}

// Keeps the last status line ("HTTP/1.1 500 Internal Server Error"); a proxy
// may send one of its own before the server's.
size_t CollectStatusLine(char* data, size_t size, size_t count, void* target) {
  // Every header line arrives here with its CRLF. Only status lines replace the kept value, so a
  // proxy's CONNECT reply is overwritten by the server's own.
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/"))
    *static_cast<std::string*>(target) = TrimControlAndBlank(line);
  return size * count;
}

struct ExtraCAFile {
  std::string path;
  bool unreadable = false;
};

// Adds the extra CA file to the store that libcurl already filled from the
// system's CA bundle.
CURLcode AddExtraCAFile(CURL*, void* sslContext, void* data) {
  auto* file = static_cast<ExtraCAFile*>(data);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  // The flag lets Post name the unreadable file rather than give a generic TLS error; returning
  // CURLE_SSL_CACERT_BADFILE aborts the handshake.
  file->unreadable = !store || X509_STORE_load_file(store, file->path.c_str()) != 1;
  return file->unreadable ? CURLE_SSL_CACERT_BADFILE : CURLE_OK;
}

}  // namespace

// Any other code, such as a TLS failure or an oversized answer, does not count as the service
// being silent.
bool HttpTransportError::NoAnswer() const {
  switch (fCurlCode) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

// libcurl keeps pointers to error and extraCAFile during a transfer, so both live here, as long as
// the handle.
struct SoapHttpClient::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ExtraCAFile extraCAFile;
  ~Handle() {
    if (curl)
      curl_easy_cleanup(curl);
  }
};

SoapHttpClient::SoapHttpClient(SoapHttpSettings settings)
    : fSettings(std::move(settings)), fHandle(std::make_unique<Handle>()) {
  GlobalInitOnce();
  fHandle->curl = curl_easy_init();
  if (!fHandle->curl)
    throw HttpTransportError("libcurl could not make an HTTP handle");
}

SoapHttpClient::~SoapHttpClient() = default;

SoapHttpAnswer SoapHttpClient::Post(std::string_view soapAction, std::string_view envelope) {
  CURL* curl = fHandle->curl;
  curl_easy_reset(curl);  // keeps the open connection, drops the last call's options

  SoapHttpAnswer answer;
  std::string statusLine;
  const std::string actionHeader = "SOAPAction: \"" + std::string(soapAction) + "\"";
  const std::string typeHeader = "Content-Type: text/xml; charset=utf-8";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, typeHeader.c_str());
  headers = curl_slist_append(headers, actionHeader.c_str());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  struct HeaderList {
    curl_slist* list;
    ~HeaderList() { curl_slist_free_all(list); }
  } headerList{headers};

  // Cleared so that a message left from the previous call is never reported for this one.
  fHandle->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, fHandle->error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, fSettings.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  // The size is given explicitly because a string_view need not end in NUL. libcurl reads the
  // envelope during curl_easy_perform, so it must stay alive until then.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Brevora");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  BodyCollector collector{&answer.body, fSettings.maxAnswerBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectStatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &statusLine);
  // Our proxy setting decides alone: an empty proxy also keeps libcurl from
  // taking one from http_proxy and friends.
  curl_easy_setopt(curl, CURLOPT_PROXY, fSettings.useProxy ? fSettings.proxy.c_str() : "");
  // An empty no-proxy list overrides no_proxy from the environment, so every host goes through the
  // configured proxy.
  if (fSettings.useProxy)
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Reset on every call so an unreadable flag from an earlier call cannot carry over.
  fHandle->extraCAFile = {fSettings.extraCAFile, false};
  if (!fSettings.extraCAFile.empty()) {
    // A store of our own per connection, so the extra file never reaches
    // libcurl's shared cache of the system store.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraCAFile);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &fHandle->extraCAFile);
  }

  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(fSettings.connectTimeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(fSettings.totalTimeoutSeconds));

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // Checked in this order because the limit abort and the CA callback surface as other
    // CURLcodes, which would hide the real cause.
    if (collector.tooLarge)
      throw HttpTransportError("The service's answer is larger than the limit of " +
                                   std::to_string(fSettings.maxAnswerBytes) +
                                   " bytes (setting SoapMaxAnswerKB)",
                               code);
    if (fHandle->extraCAFile.unreadable)
      throw HttpTransportError(
          "Cannot read the extra CA file \"" + fSettings.extraCAFile + "\" (setting TLSCAFile)",
          CURLE_SSL_CACERT_BADFILE);
    if (code == CURLE_OPERATION_TIMEDOUT)
      throw HttpTransportError(
          std::string(fHandle->error[0] ? fHandle->error : curl_easy_strerror(code)) +
              " (the settings SoapConnectTimeout and SoapTotalTimeout set the "
              "limits: " +
              std::to_string(fSettings.connectTimeoutSeconds) + " s and " +
              std::to_string(fSettings.totalTimeoutSeconds) + " s)",
          code);
    throw HttpTransportError(fHandle->error[0] ? fHandle->error : curl_easy_strerror(code), code);
  }
  // An HTTP error status such as 500 is returned here, not thrown; the caller judges the status
  // and body.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  const char* contentType = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
  if (contentType)
    answer.contentType = contentType;
  answer.statusLine = statusLine;
  return answer;
}

}  // namespace brevora
