/*
 * Checks how security setting words map to an SSL method or TLS mode and back to a canonical
 * spelling. Matching ignores letter case but not spacing or wording. Empty and unknown words fall
 * back to a default and normalize to empty text, and the two oldest SSL methods give a refusal
 * message that names the word.
 */
#include "foundation/security_words.h"

#include <gtest/gtest.h>

namespace brevora {
namespace {

TEST(SecurityWords, MethodWords) {
  struct Case {
    const char* word;
    SslMethod method;
    const char* normalized;
  };
  const Case cases[] = {
      {"SSL v2", SslMethod::Ssl2, "SSL v2"},
      {"ssl V2.3", SslMethod::NegotiateHighest, "SSL v2.3"},
      {"SSL v3", SslMethod::Ssl3, "SSL v3"},
      {"TLS v1", SslMethod::Tls1_0, "TLS v1"},
      {"tls v1.1", SslMethod::Tls1_1, "TLS v1.1"},
      {"TLS V1.2", SslMethod::Tls1_2, "TLS v1.2"},
      // Empty and unknown words negotiate the highest version.
      {"", SslMethod::NegotiateHighest, ""},
      {"TLS 1.1", SslMethod::NegotiateHighest, ""},
      {" TLS v1.2", SslMethod::NegotiateHighest, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SSLMethodFromText(c.word), c.method) << c.word;
    EXPECT_EQ(NormalizeSSLMethodText(c.word), c.normalized) << c.word;
  }
}

TEST(SecurityWords, ModeWords) {
  struct Case {
    const char* word;
    TlsMode mode;
    const char* normalized;
  };
  // Unlike methods, an unknown or empty mode falls back to implicit TLS.
  const Case cases[] = {
      {"No TLS Support", TlsMode::NoTls, "No TLS Support"},
      {"implicit tls", TlsMode::Implicit, "Implicit TLS"},
      {"REQUIRE TLS", TlsMode::Require, "Require TLS"},
      {"Explicit TLS", TlsMode::Explicit, "Explicit TLS"},
      {"", TlsMode::Implicit, ""},
      {"STARTTLS", TlsMode::Implicit, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLSModeFromText(c.word), c.mode) << c.word;
    EXPECT_EQ(NormalizeTLSModeText(c.word), c.normalized) << c.word;
  }
}

TEST(SecurityWords, SslTwoAndThreeAreRefusedWithTheirWord) {
  for (const char* word : {"SSL v2", "ssl v3"}) {
    const auto message = RefusedSslMethodMessage(word);
    ASSERT_TRUE(message.has_value()) << word;
    // The message contains the word as given, in its own letter case, such as "ssl v3".
    EXPECT_NE(message->find(word), std::string::npos) << *message;
  }
  // SSL v2.3 stands for negotiating the highest version, so it is not refused.
  for (const char* word : {"", "SSL v2.3", "TLS v1.2", "nonsense"})
    EXPECT_FALSE(RefusedSslMethodMessage(word).has_value()) << word;
}

TEST(SecurityWords, EveryListedWordNormalizesToItself) {
  // Every offered word must already be canonical, so normalization leaves it unchanged.
  for (auto word : SslMethodWords())
    EXPECT_EQ(NormalizeSSLMethodText(word), word);
  for (auto word : TlsModeWords())
    EXPECT_EQ(NormalizeTLSModeText(word), word);
}

}  // namespace
}  // namespace brevora
