#pragma once
// The words a workflow rule stores to say how a mail connection is secured:
// an SSL method word and a TLS mode word per connection. The words are kept
// as text in the rule file; these functions give them their meaning.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevora {

// Protocol version of the TLS layer. SSL 2.0 and 3.0 are still named so that a
// rule asking for them fails with a clear message instead of silently getting
// something else: no current TLS library speaks them.
enum class SslMethod { Ssl2, NegotiateHighest, Ssl3, Tls1_0, Tls1_1, Tls1_2 };

enum class TlsMode {
  NoTls,     // the TLS layer is attached but never used
  Implicit,  // TLS from the first byte
  Require,   // plain start, then STARTTLS/STLS; fail when the server lacks it
  Explicit,  // plain start, then STARTTLS/STLS when the server offers it
};

// The words exactly as the rule file and the editor write them.
std::span<const std::string_view> SslMethodWords();
std::span<const std::string_view> TlsModeWords();

// The listed word that equals the input when both are lower-cased, else empty.
std::string NormalizeSSLMethodText(std::string_view word);
std::string NormalizeTLSModeText(std::string_view word);

// An empty or unknown method word negotiates the highest version both sides
// support (the old default, SSL 3.0, would make every such rule fail).
SslMethod SSLMethodFromText(std::string_view word);
// An empty or unknown mode word means Implicit TLS.
TlsMode TLSModeFromText(std::string_view word);

// Whether a connection can use the method at all.
bool IsSslMethodSupported(SslMethod method);
// Why a connection with this method word was refused, or nothing when it is usable.
std::optional<std::string> RefusedSslMethodMessage(std::string_view word);

}  // namespace brevora
