/*
 * Maps each activation-service record to and from XML elements through one table per record. Each
 * row names an element and points at exactly one member. WriteElements and ReadElements walk that
 * table, so the order of its rows is the order of the written elements. A derived record's table
 * starts with its base's rows, copied by Inherit. Integer, Boolean and date-time members are
 * formatted as xs-style text and parsed back by readers that throw std::runtime_error naming the
 * element. Each table is built once, on first use, as a function-local static.
 */
#include "service/service_records.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace brevora {

namespace {

// Each helper sets exactly one member pointer of the row and leaves the rest null; WriteElements
// and ReadElements test those pointers to pick the value type.
template <class R>
ElementRule<R> Text(std::string_view name, OptionalText R::*member) {
  return {name, member, nullptr, nullptr, nullptr};
}
template <class R>
ElementRule<R> Integer(std::string_view name, int32_t R::*member) {
  return {name, nullptr, member, nullptr, nullptr};
}
template <class R>
ElementRule<R> Flag(std::string_view name, bool R::*member) {
  return {name, nullptr, nullptr, member, nullptr};
}
template <class R>
ElementRule<R> Moment(std::string_view name, TDateTime R::*member) {
  return {name, nullptr, nullptr, nullptr, member};
}

// The rows of a base record's table, as rows of a derived record's table.
template <class Derived, class Base>
std::vector<ElementRule<Derived>> Inherit(const std::vector<ElementRule<Base>>& base) {
  std::vector<ElementRule<Derived>> rules;
  for (const ElementRule<Base>& rule : base)
    rules.push_back({rule.name, rule.text, rule.integer, rule.flag, rule.moment});
  return rules;
}

template <class R>
void WriteElements(pugi::xml_node parent, const R& record,
                   const std::vector<ElementRule<R>>& rules) {
  // The type is chosen in a fixed order (text, integer, flag, else moment), so a row whose four
  // pointers are all null would reach the moment branch.
  for (const ElementRule<R>& rule : rules) {
    std::string value;
    if (rule.text) {
      const OptionalText& text = record.*rule.text;
      // A text member that was never assigned leaves the element out. An assigned empty string
      // falls through and is written as an empty element.
      if (!text)
        continue;
      value = *text;
    } else if (rule.integer) {
      value = IntegerElementText(record.*rule.integer);
    } else if (rule.flag) {
      value = BooleanElementText(record.*rule.flag);
    } else {
      value = DateTimeElementText(record.*rule.moment);
    }
    // The element gets no prefix, so it lies in whatever default namespace its ancestors declare.
    pugi::xml_node element = parent.append_child(std::string(rule.name).c_str());
    // Only an empty value skips the text node, which gives <Name/>. Integer, Boolean and date-time
    // texts are never empty.
    if (!value.empty())
      element.append_child(pugi::node_pcdata).set_value(value.c_str());
  }
}

// Every text and CDATA piece of the element, joined.
std::string ElementText(pugi::xml_node element) {
  // Text inside nested elements is not included: for <A>1<b>2</b>3</A> the result is "13".
  std::string text;
  for (pugi::xml_node child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

template <class R>
void ReadElements(pugi::xml_node parent, R& record, const std::vector<ElementRule<R>>& rules) {
  // Each child element is matched to the first row with its local name. Unknown elements are
  // skipped. When a name appears twice, the later element overwrites the earlier. Members with no
  // element keep their current value rather than being reset.
  for (pugi::xml_node element : parent.children()) {
    if (element.type() != pugi::node_element)
      continue;
    const std::string_view name = LocalName(element);
    for (const ElementRule<R>& rule : rules) {
      if (rule.name != name)
        continue;
      const bool nil = IsNilElement(element);
      const std::string text = ElementText(element);
      // A nil text element makes the member unassigned; a nil integer, flag or moment keeps its
      // present value.
      if (rule.text)
        record.*rule.text = nil ? OptionalText() : OptionalText(text);
      else if (nil)
        break;  // a nil value keeps the default
      else if (rule.integer)
        record.*rule.integer = ReadIntegerElement(name, text);
      else if (rule.flag)
        record.*rule.flag = ReadBooleanElement(name, text);
      else
        record.*rule.moment = ReadDateTimeElement(name, text);
      break;
    }
  }
}

std::string_view TrimmedView(std::string_view text) {
  // Strips bytes 0 to 32 (control characters and space) from both ends; bytes of 128 and above are
  // kept.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

[[noreturn]] void BadValue(std::string_view name, std::string_view type, std::string_view text) {
  // The message quotes the untrimmed text, so blanks around the value show in the log.
  throw std::runtime_error("Element " + std::string(name) + " holds no " + std::string(type) +
                           ": \"" + std::string(text) + "\"");
}

// Reads exactly `digits` decimal digits at pos, advancing it.
bool ReadDigits(std::string_view text, size_t& pos, size_t digits, int& value) {
  // For "2014-05" with pos 0 and digits 4, value becomes 2014 and pos becomes 4. On failure pos is
  // not advanced.
  if (pos + digits > text.size())
    return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c)
    return false;
  ++pos;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- element tables

const std::vector<ElementRule<ARRequest>>& ARRequest::Elements() {
  using R = ARRequest;
  // Row order is element order on the wire, so reordering rows changes the written XML.
  static const std::vector<ElementRule<R>> rules = {
      Text("ARVersion", &R::ARVersion),
      Text("LicFileID", &R::LicFileID),
      Integer("LicFileVersion", &R::LicFileVersion),
      Integer("Requesttype", &R::Requesttype),
      Integer("RunNo", &R::RunNo),
      Text("Customername", &R::Customername),
      Text("EMailAdr", &R::EMailAdr),
      Text("EntryKey", &R::EntryKey),
      Text("InstCodes", &R::InstCodes),
      Text("Modulename", &R::Modulename),
      Text("OEMName", &R::OEMName),
      Text("Projectname", &R::Projectname),
      Text("Ticket", &R::Ticket),
      Moment("LicFileDate", &R::LicFileDate),
  };
  return rules;
}

const std::vector<ElementRule<ARAdvRequest>>& ARAdvRequest::Elements() {
  using R = ARAdvRequest;
  static const std::vector<ElementRule<R>> rules = [] {
    // The base rows come first, so an advanced request writes every ARRequest element before
    // Domain.
    std::vector<ElementRule<R>> all = Inherit<R>(ARRequest::Elements());
    all.insert(all.end(), {
                              Text("Domain", &R::Domain),
                              Text("Hostname", &R::Hostname),
                              Text("Username", &R::Username),
                              Text("OS", &R::OS),
                              Text("LicData", &R::LicData),
                              Text("Special", &R::Special),
                              Text("LVSName", &R::LVSName),
                              Text("Code", &R::Code),
                              Integer("DownloadMode", &R::DownloadMode),
                              Integer("ActivationKeytype", &R::ActivationKeytype),
                              Integer("Actionmode", &R::Actionmode),
                              Text("Reseller", &R::Reseller),
                              Text("AppVersion", &R::AppVersion),
                              Text("Additional", &R::Additional),
                          });
    return all;
  }();
  return rules;
}

const std::vector<ElementRule<ARResult>>& ARResult::Elements() {
  using R = ARResult;
  static const std::vector<ElementRule<R>> rules = {
      Text("Ticket", &R::Ticket),
      Integer("Ack", &R::Ack),
      Text("Keys", &R::Keys),
      Text("Errormessage", &R::Errormessage),
      Integer("Returncode", &R::Returncode),
      Integer("NewWebActivationState", &R::NewWebActivationState),
  };
  return rules;
}

const std::vector<ElementRule<ARAdvResult>>& ARAdvResult::Elements() {
  using R = ARAdvResult;
  static const std::vector<ElementRule<R>> rules = [] {
    // As with the requests, every ARResult element precedes NextValidation.
    std::vector<ElementRule<R>> all = Inherit<R>(ARResult::Elements());
    all.insert(all.end(), {
                              Text("NextValidation", &R::NextValidation),
                              Text("EndValidation", &R::EndValidation),
                              Text("licData", &R::licData),
                              Text("Additional", &R::Additional),
                          });
    return all;
  }();
  return rules;
}

const std::vector<ElementRule<ARCustomerinfo>>& ARCustomerinfo::Elements() {
  using R = ARCustomerinfo;
  static const std::vector<ElementRule<R>> rules = {
      Text("Ticket", &R::Ticket),
      Text("CompanyName", &R::CompanyName),
      Text("FirstName", &R::FirstName),
      Text("LastName", &R::LastName),
      Text("Salutation", &R::Salutation),
      Text("AcademicTitle", &R::AcademicTitle),
      Text("JobTitle", &R::JobTitle),
      Text("StreetAddress1", &R::StreetAddress1),
      Text("StreetAddress2", &R::StreetAddress2),
      Text("ZIP", &R::ZIP),
      Text("City", &R::City),
      Text("State", &R::State),
      Text("Country", &R::Country),
      Text("Phone1", &R::Phone1),
      Text("Phone2", &R::Phone2),
      Text("EMail", &R::EMail),
      Text("Language", &R::Language),
      Text("WebAddress", &R::WebAddress),
      Flag("Newsletter1", &R::Newsletter1),
      Flag("Newsletter2", &R::Newsletter2),
      Flag("Newsletter3", &R::Newsletter3),
      Flag("Newsletter4", &R::Newsletter4),
      Text("Customer1", &R::Customer1),
      Text("Customer2", &R::Customer2),
      Text("EntryKey", &R::EntryKey),
      Text("Projectname", &R::Projectname),
  };
  return rules;
}

const std::vector<ElementRule<ALGCallResult>>& ALGCallResult::Elements() {
  using R = ALGCallResult;
  static const std::vector<ElementRule<R>> rules = {
      Text("Key", &R::Key),
      Integer("Returncode", &R::Returncode),
      Text("LicFile", &R::LicFile),
  };
  return rules;
}

// ---------------------------------------------------------------- writing and reading

void ARRequest::WriteTo(pugi::xml_node parent) const {
  // These members are not virtual. Each one uses the table of its own static type, so calling
  // ARRequest::WriteTo on an ARAdvRequest writes only the base elements.
  WriteElements(parent, *this, Elements());
}
void ARRequest::ReadFrom(pugi::xml_node parent) {
  ReadElements(parent, *this, Elements());
}

void ARAdvRequest::WriteTo(pugi::xml_node parent) const {
  WriteElements(parent, *this, Elements());
}
void ARAdvRequest::ReadFrom(pugi::xml_node parent) {
  ReadElements(parent, *this, Elements());
}

void ARResult::WriteTo(pugi::xml_node parent) const {
  WriteElements(parent, *this, Elements());
}
void ARResult::ReadFrom(pugi::xml_node parent) {
  ReadElements(parent, *this, Elements());
}

void ARAdvResult::WriteTo(pugi::xml_node parent) const {
  WriteElements(parent, *this, Elements());
}
void ARAdvResult::ReadFrom(pugi::xml_node parent) {
  ReadElements(parent, *this, Elements());
}

void ARCustomerinfo::WriteTo(pugi::xml_node parent) const {
  WriteElements(parent, *this, Elements());
}
void ARCustomerinfo::ReadFrom(pugi::xml_node parent) {
  ReadElements(parent, *this, Elements());
}

void ALGCallResult::WriteTo(pugi::xml_node parent) const {
  WriteElements(parent, *this, Elements());
}
void ALGCallResult::ReadFrom(pugi::xml_node parent) {
  ReadElements(parent, *this, Elements());
}

// ---------------------------------------------------------------- simple values

std::string IntegerElementText(int32_t value) {
  return std::to_string(value);
}

std::string BooleanElementText(bool value) {
  return value ? "true" : "false";
}

std::string DateTimeElementText(TDateTime value) {
  int year, month, day, hour, minute, second, millisecond;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, millisecond);
  // Local time = UTC - bias, so the offset from UTC is -bias.
  const int offset = -TimeZoneBiasMinutes();
  const int absOffset = std::abs(offset);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", year, month,
                day, hour, minute, second, millisecond, offset < 0 ? '-' : '+', absOffset / 60,
                absOffset % 60);
  return text;
}

// from_chars refuses a leading '+', so it is removed first. " 42 " and "+42" read as 42, "-5"
// reads as -5, and "4 2", "" and "2147483648" throw.
int32_t ReadIntegerElement(std::string_view name, std::string_view text) {
  std::string_view trimmed = TrimmedView(text);
  if (!trimmed.empty() && trimmed.front() == '+')
    trimmed.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size())
    BadValue(name, "integer", text);
  return value;
}

// Only these four spellings are accepted, case-sensitively, so "True" throws. BadValue never
// returns, so no return statement follows it.
bool ReadBooleanElement(std::string_view name, std::string_view text) {
  const std::string_view trimmed = TrimmedView(text);
  if (trimmed == "true" || trimmed == "1")
    return true;
  if (trimmed == "false" || trimmed == "0")
    return false;
  BadValue(name, "Boolean", text);
}

// Accepts only the fixed form YYYY-MM-DDThh:mm:ss, then an optional fraction, then an optional "Z"
// or "±hh:mm". For "2014-05-06T10:00:00.1234+02:00" the milliseconds are 123, the offset is +120
// minutes and the UTC moment is 08:00, which is then made local.
TDateTime ReadDateTimeElement(std::string_view name, std::string_view text) {
  const std::string_view s = TrimmedView(text);
  size_t pos = 0;
  int year, month, day, hour, minute, second, millisecond = 0;
  if (!ReadDigits(s, pos, 4, year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, day) || !Expect(s, pos, 'T') ||
      !ReadDigits(s, pos, 2, hour) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, minute) ||
      !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, second))
    BadValue(name, "date-time", text);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // Milliseconds from the first three digits of the fraction, rounded.
    double fraction = 0, scale = 0.1;
    const size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start)
      BadValue(name, "date-time", text);
    millisecond = static_cast<int>(std::lround(fraction * 1000));
  }
  std::optional<int> offsetMinutes;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
    offsetMinutes = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    // "-05:30" gives -330 minutes. The zone must have both hour and minute with a colon.
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int offsetHour, offsetMinute;
    if (!ReadDigits(s, pos, 2, offsetHour) || !Expect(s, pos, ':') ||
        !ReadDigits(s, pos, 2, offsetMinute))
      BadValue(name, "date-time", text);
    offsetMinutes = sign * (offsetHour * 60 + offsetMinute);
  }
  TDateTime date, time;
  // Text left over after the zone is refused, as are impossible dates such as month 13. A
  // millisecond rounded up to 1000 is held at 999.
  if (pos != s.size() || !TryEncodeDate(year, month, day, date) ||
      !TryEncodeTime(hour, minute, second, std::min(millisecond, 999), time))
    BadValue(name, "date-time", text);
  TDateTime value = ComposeDateTime(date, time);
  if (offsetMinutes)
    value = UtcToLocalTime(value - *offsetMinutes / 1440.0);
  return value;
}

std::string_view LocalName(pugi::xml_node node) {
  // Returns the text after the first colon: "soap:Envelope" gives "Envelope", and a name without a
  // colon is returned whole.
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsNilElement(pugi::xml_node element) {
  // Matches any attribute whose local name is nil, whatever its prefix, with the value "true" or
  // "1".
  for (pugi::xml_attribute attribute : element.attributes()) {
    std::string_view name = attribute.name();
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos)
      name = name.substr(colon + 1);
    const std::string_view value = attribute.value();
    if (name == "nil" && (value == "true" || value == "1"))
      return true;
  }
  return false;
}

pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view name) {
  // Namespaces are ignored and only the first match is returned, so a second Body or Fault is
  // never seen.
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && LocalName(child) == name)
      return child;
  return {};
}

}  // namespace brevora
