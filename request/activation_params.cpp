/*
 * Reads an activation request from a mail message into TActivationParams and lists its fields back
 * out. ParseMailMessage strips markup, takes the text between the start and end markers, and
 * removes line breaks and the carrier's wrapping breaks. It then decodes the carrier as a
 * version-4 or version-3 block and splits the result into fields. BlockFields and FieldNames give
 * 31 entries in the order the parser reads them, so position i of one matches position i of the
 * other.
 */
#include "request/activation_params.h"

#include <algorithm>
#include <charconv>

#include "request/key_material.h"
#include "request/legacy_decoder.h"
#include "request/request_cipher.h"
#include "request/request_log.h"

namespace brevora {

namespace {

// What a reader looks for: shorter than the lines a writer puts.
constexpr std::string_view kStartMarker = "STARTBLOCK ---";
constexpr std::string_view kEndMarker = "--- ENDBLOCK";

constexpr std::string_view kNoBlock =
    "No StartBlock and/or EndBlock found in message. This does not seem to be an Activation "
    "Request...";
constexpr std::string_view kNotCorrect = "Activation Info does not seem correct: ";

// These are the characters a space or tab is dropped before; '<' is among them so padding before a
// tag goes too.
bool IsBlankBefore(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '<';
}

// Decimal, with an optional sign, within 32 bits; nothing else around it.
int32_t LanguageOf(std::string_view text) {
  // std::from_chars rejects a leading '+', so one is stripped, but not when '-' follows it. "+12"
  // gives 12 and "-3" gives -3; "+-3", "12a", "" or a value beyond 32 bits gives
  // kFallbackLanguage.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-')
    text.remove_prefix(1);
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end)
    return TActivationParams::kFallbackLanguage;
  return value;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n')
      result += c;
  }
  return result;
}

// The carrier's plaintext when it is a version-4 block; otherwise what the
// decoding library makes of the carrier, with the version-3 magic word in
// front; otherwise nothing (logged).
bool DecodeCarrier(const std::string& carrier, std::string& decoded) {
  // The key copy is wiped right after use. An empty key skips decryption and goes straight to the
  // version-3 attempt.
  std::string key = BlockKey();
  std::string plain = key.empty() ? std::string() : DecryptBlowfish(carrier, key);
  WipeText(key);
  if (plain.size() >= kBlockMagicVersion4.size() &&
      std::string_view(plain).substr(0, kBlockMagicVersion4.size()) == kBlockMagicVersion4) {
    decoded = std::move(plain);
    return true;
  }
  requestlog::Debug("Trying version 3 autoblock...");
  std::string legacy = DecodeLegacyBlock(carrier);
  if (legacy.find(kBlockFieldSeparator) == std::string::npos) {
    requestlog::Warn(std::string(kNotCorrect) + legacy);
    return false;
  }
  requestlog::Debug("Seems to be a valid version 3 autoblock...");
  // Prefixing the version-3 magic word and the separator gives both versions the same layout; the
  // parser then drops that first field.
  decoded = std::string(kBlockMagicVersion3) + std::string(kBlockFieldSeparator) + legacy;
  return true;
}

}  // namespace

// Drops CR and LF, everything from '<' to '>', and any space or tab followed by another blank or a
// tag, so "a  <b>x</b>" gives "ax". A stray '>' outside a tag is dropped as well.
std::string StripMarkupText(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  bool inTag = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n')
      continue;
    if (c == '<') {
      inTag = true;
      continue;
    }
    if (c == '>') {
      inTag = false;
      continue;
    }
    if (inTag)
      continue;
    if ((c == ' ' || c == '\t') && i + 1 < text.size() && IsBlankBefore(text[i + 1]))
      continue;
    plain += c;
  }
  plain = ReplaceAll(plain, "&quot;", "\"");
  plain = ReplaceAll(plain, "&apos;", "'");
  plain = ReplaceAll(plain, "&gt;", ">");
  plain = ReplaceAll(plain, "&lt;", "<");
  // &amp; is replaced last so that "&amp;lt;" ends as "&lt;" rather than "<".
  return ReplaceAll(plain, "&amp;", "&");
}

std::string UnwrapCarrierText(std::string_view carrier) {
  // One pass instead of searching the whole text again after every removal.
  // The text so far is `unwrapped` followed by carrier[next...]. After a
  // removal a new break can only form across the joint, starting within the
  // last five characters before it; such a break does not stand at a multiple
  // of 65, so it ends the removal like any other misplaced break.
  constexpr size_t kOverlap = kCarrierBreak.size() - 1;
  std::string unwrapped;
  unwrapped.reserve(carrier.size());
  size_t next = 0;
  // A break is removed only when the text kept so far plus the piece before it is a whole multiple
  // of kCarrierPieceLength. The first break that fails this test, or one formed across the joint,
  // ends the loop, and everything after it is kept verbatim. With 65-character pieces, the breaks
  // after 65 and 130 characters go, but a break after a 64-character third piece stays along with
  // all that follows.
  while (true) {
    if (next > 0) {
      const size_t tail = std::min(kOverlap, unwrapped.size());
      const std::string joint =
          unwrapped.substr(unwrapped.size() - tail) + std::string(carrier.substr(next, kOverlap));
      const size_t across = joint.find(kCarrierBreak);
      // across < tail means the found break begins in text already kept, so it straddles the point
      // where a break was just removed.
      if (across != std::string::npos && across < tail)
        break;
    }
    const size_t hit = carrier.find(kCarrierBreak, next);
    if (hit == std::string_view::npos)
      break;
    if ((unwrapped.size() + (hit - next)) % kCarrierPieceLength != 0)
      break;
    unwrapped.append(carrier.substr(next, hit - next));
    next = hit + kCarrierBreak.size();
  }
  unwrapped.append(carrier.substr(next));
  return unwrapped;
}

bool TActivationParams::ParseMailMessage(std::string_view sMsgText) {
  const std::string text = StripMarkupText(sMsgText);
  const size_t start = text.find(kStartMarker);
  const size_t end = text.find(kEndMarker);
  // An end marker that comes before the start marker is treated like a missing one.
  if (start == std::string::npos || end == std::string::npos || start > end) {
    requestlog::Debug(kNoBlock);
    return false;
  }
  // The markers may overlap ("STARTBLOCK --- ENDBLOCK"): then the carrier is empty.
  const size_t from = start + kStartMarker.size();
  const std::string_view between =
      from < end ? std::string_view(text).substr(from, end - from) : std::string_view();
  // Line breaks are removed before the trimming and the unwrapping.
  const std::string carrier = UnwrapCarrierText(TrimControlAndBlank(WithoutLineBreaks(between)));

  std::string decoded;
  if (!DecodeCarrier(carrier, decoded))
    return false;

  TextList items;
  SplitText(decoded, kBlockFieldSeparator, items);
  // The first item is the magic word of either version, not a field.
  if (!items.empty())
    items.erase(items.begin());
  const size_t count = items.size();
  // Every failure returns before *this is assigned, so a rejected message leaves the earlier
  // values in place.
  if (count < kBasicFieldCount) {
    requestlog::Warn(std::string(kNotCorrect) + decoded);
    return false;
  }

  // Every field is set anew, so nothing of an earlier request stays behind.
  TActivationParams read;
  read.sEntryKey = items[0];
  read.sProject = items[1];
  read.sName = items[2];
  read.sEMail = items[3];
  read.sModuleID = items[4];
  read.iLanguage = LanguageOf(items[5]);
  read.sInstcodes = items[6];
  // With more than the basic fields but fewer than kRegistrationFieldCount, the extra items are
  // ignored.
  if (count > kBasicFieldCount && count < kRegistrationFieldCount) {
    requestlog::Debug("Activation Info has " + std::to_string(count) +
                      " fields, too few for the registration data; it is read as a basic "
                      "request of 7 fields");
  } else if (count >= kRegistrationFieldCount) {
    std::string* texts[] = {
        &read.sCompanyID,      &read.sCompanyName,   &read.sFirstName, &read.sLastName,
        &read.sSalutation,     &read.sAcademicTitle, &read.sJobTitle,  &read.sStreetAddress1,
        &read.sStreetAddress2, &read.sZIP,           &read.sCity,      &read.sState,
        &read.sCountry,        &read.sPhone1,        &read.sPhone2,    &read.sWebAddress};
    // Reads 22 items after the basic ones: 16 texts, 4 newsletter flags through TextToBool, and
    // the two customer fields, in BlockFields order.
    size_t item = kBasicFieldCount;
    for (std::string* field : texts)
      *field = items[item++];
    for (bool* flag :
         {&read.bNewsletter1, &read.bNewsletter2, &read.bNewsletter3, &read.bNewsletter4})
      *flag = TextToBool(items[item++]);
    read.sCustomer1 = items[item++];
    read.sCustomer2 = items[item++];
    // The reseller and the application version sit at positions 29 and 30 and are read only when
    // the message has them.
    if (count > 29)
      read.sReseller = items[29];
    if (count > 30)
      read.sAppVersion = items[30];
  }
  *this = std::move(read);
  return true;
}

// Lists 31 texts, with iLanguage in decimal and the flags through BoolToText. After a basic
// request the registration fields come out as their defaults.
TextList TActivationParams::BlockFields() const {
  return {sEntryKey,
          sProject,
          sName,
          sEMail,
          sModuleID,
          std::to_string(iLanguage),
          sInstcodes,
          sCompanyID,
          sCompanyName,
          sFirstName,
          sLastName,
          sSalutation,
          sAcademicTitle,
          sJobTitle,
          sStreetAddress1,
          sStreetAddress2,
          sZIP,
          sCity,
          sState,
          sCountry,
          sPhone1,
          sPhone2,
          sWebAddress,
          BoolToText(bNewsletter1),
          BoolToText(bNewsletter2),
          BoolToText(bNewsletter3),
          BoolToText(bNewsletter4),
          sCustomer1,
          sCustomer2,
          sReseller,
          sAppVersion};
}

const std::array<std::string_view, TActivationParams::kFieldCount>&
TActivationParams::FieldNames() {
  // A function-local static, so the returned reference stays valid for the whole program. The
  // names follow BlockFields position by position.
  static constexpr std::array<std::string_view, kFieldCount> kNames = {
      "sEntryKey",       "sProject",     "sName",          "sEMail",       "sModuleID",
      "iLanguage",       "sInstcodes",   "sCompanyID",     "sCompanyName", "sFirstName",
      "sLastName",       "sSalutation",  "sAcademicTitle", "sJobTitle",    "sStreetAddress1",
      "sStreetAddress2", "sZIP",         "sCity",          "sState",       "sCountry",
      "sPhone1",         "sPhone2",      "sWebAddress",    "bNewsletter1", "bNewsletter2",
      "bNewsletter3",    "bNewsletter4", "sCustomer1",     "sCustomer2",   "sReseller",
      "sAppVersion"};
  return kNames;
}

}  // namespace brevora
