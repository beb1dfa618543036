/*
 * Maps the SSL method and TLS mode words stored in rules to their enum values, and to the one
 * listed spelling of each word, by a case-blind lookup in parallel tables. Each word table has a
 * value table in the same order, so the word at index i means the value at index i. An unknown
 * word gives an empty normalized text and falls back to NegotiateHighest or Implicit.
 * RefusedSslMethodMessage chains the lookup with the support check.
 */
#include "foundation/security_words.h"

#include <array>

#include "foundation/text_utils.h"

namespace brevora {

namespace {
// Must stay in the order of kSslMethods, entry by entry; "SSL v2.3" is the word for
// NegotiateHighest.
constexpr std::array<std::string_view, 6> kSslMethodWords = {"SSL v2", "SSL v2.3", "SSL v3",
                                                             "TLS v1", "TLS v1.1", "TLS v1.2"};
constexpr std::array<SslMethod, 6> kSslMethods = {SslMethod::Ssl2,   SslMethod::NegotiateHighest,
                                                  SslMethod::Ssl3,   SslMethod::Tls1_0,
                                                  SslMethod::Tls1_1, SslMethod::Tls1_2};

constexpr std::array<std::string_view, 4> kTlsModeWords = {"No TLS Support", "Implicit TLS",
                                                           "Require TLS", "Explicit TLS"};
constexpr std::array<TlsMode, 4> kTlsModes = {TlsMode::NoTls, TlsMode::Implicit, TlsMode::Require,
                                              TlsMode::Explicit};

// Index of the word in the table, compared without letter case; -1 when absent.
template <size_t N>
int IndexOfWord(const std::array<std::string_view, N>& words, std::string_view word) {
  // Linear scan in table order, so the first match wins.
  for (size_t i = 0; i < N; ++i)
    if (SameTextAscii(words[i], word))
      return static_cast<int>(i);
  return -1;
}
}  // namespace

std::span<const std::string_view> SslMethodWords() {
  // The span views a namespace-scope constexpr array, so it stays valid for the whole run.
  return kSslMethodWords;
}
std::span<const std::string_view> TlsModeWords() {
  return kTlsModeWords;
}

std::string NormalizeSSLMethodText(std::string_view word) {
  const int index = IndexOfWord(kSslMethodWords, word);
  // Returns the table's spelling, not the input: "tls V1.2" gives "TLS v1.2", while "TLS 1.2"
  // gives "".
  return index < 0 ? std::string() : std::string(kSslMethodWords[static_cast<size_t>(index)]);
}

std::string NormalizeTLSModeText(std::string_view word) {
  const int index = IndexOfWord(kTlsModeWords, word);
  return index < 0 ? std::string() : std::string(kTlsModeWords[static_cast<size_t>(index)]);
}

SslMethod SSLMethodFromText(std::string_view word) {
  const int index = IndexOfWord(kSslMethodWords, word);
  return index < 0 ? SslMethod::NegotiateHighest : kSslMethods[static_cast<size_t>(index)];
}

TlsMode TLSModeFromText(std::string_view word) {
  const int index = IndexOfWord(kTlsModeWords, word);
  return index < 0 ? TlsMode::Implicit : kTlsModes[static_cast<size_t>(index)];
}

bool IsSslMethodSupported(SslMethod method) {
  // Only SSL 2.0 and 3.0 are refused; TLS 1.0 and 1.1 still pass.
  return method != SslMethod::Ssl2 && method != SslMethod::Ssl3;
}

std::optional<std::string> RefusedSslMethodMessage(std::string_view word) {
  // An unknown or empty word maps to NegotiateHighest and so gets no message; "ssl v3" gives a
  // message quoting "ssl v3" as typed.
  if (IsSslMethodSupported(SSLMethodFromText(word)))
    return std::nullopt;
  return "The SSL method \"" + std::string(word) +
         "\" is no longer supported: it is insecure and no current TLS library offers it. "
         "Choose \"SSL v2.3\" (the highest version both sides support) or a TLS version.";
}

}  // namespace brevora
