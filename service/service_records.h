#pragma once
// The records that the activation service exchanges, element by element.
//
// Element rules (the service reads and writes the same way):
//   - a string element is optional: written only when the sender assigned a
//     value (an assigned empty string is an empty element), left out when it
//     was never assigned; an absent string element reads as nothing assigned,
//     which callers take as the empty string;
//   - integer, Boolean and date-time elements are always written;
//   - elements are written in the order of the record's table, those of a base
//     record first; names are case-sensitive.
// On reading, elements are found by local name; elements a record does not
// know are ignored. A value that does not read as its type raises an error.

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/date_time.h"

namespace brevora {

using OptionalText = std::optional<std::string>;

// One row of a record's element table: the element name and the member it
// maps to (exactly one pointer is set).
template <class Record>
struct ElementRule {
  std::string_view name;
  OptionalText Record::*text = nullptr;
  int32_t Record::*integer = nullptr;
  bool Record::*flag = nullptr;
  TDateTime Record::*moment = nullptr;
};

// The basic request.
struct ARRequest {
  OptionalText ARVersion;
  OptionalText LicFileID;
  int32_t LicFileVersion = 0;
  int32_t Requesttype = 0;
  int32_t RunNo = 0;
  OptionalText Customername;
  OptionalText EMailAdr;
  OptionalText EntryKey;
  OptionalText InstCodes;
  OptionalText Modulename;
  OptionalText OEMName;
  OptionalText Projectname;
  OptionalText Ticket;
  TDateTime LicFileDate = 0;

  static const std::vector<ElementRule<ARRequest>>& Elements();
  void WriteTo(pugi::xml_node parent) const;
  void ReadFrom(pugi::xml_node parent);
};

// The advanced request: the basic elements, then these.
struct ARAdvRequest : ARRequest {
  OptionalText Domain;
  OptionalText Hostname;
  OptionalText Username;
  OptionalText OS;
  OptionalText LicData;
  OptionalText Special;
  OptionalText LVSName;
  OptionalText Code;
  int32_t DownloadMode = 0;
  int32_t ActivationKeytype = 0;
  int32_t Actionmode = 0;
  OptionalText Reseller;
  OptionalText AppVersion;
  OptionalText Additional;

  static const std::vector<ElementRule<ARAdvRequest>>& Elements();
  void WriteTo(pugi::xml_node parent) const;
  void ReadFrom(pugi::xml_node parent);
};

// The basic result.
struct ARResult {
  OptionalText Ticket;
  int32_t Ack = 0;
  OptionalText Keys;  // "key;extra;key;extra..."
  OptionalText Errormessage;
  int32_t Returncode = 0;
  int32_t NewWebActivationState = 0;

  static const std::vector<ElementRule<ARResult>>& Elements();
  void WriteTo(pugi::xml_node parent) const;
  void ReadFrom(pugi::xml_node parent);
};

// The advanced result: the basic elements, then these.
struct ARAdvResult : ARResult {
  OptionalText NextValidation;
  OptionalText EndValidation;
  OptionalText licData;
  OptionalText Additional;

  static const std::vector<ElementRule<ARAdvResult>>& Elements();
  void WriteTo(pugi::xml_node parent) const;
  void ReadFrom(pugi::xml_node parent);
};

// The customer's registration data.
struct ARCustomerinfo {
  OptionalText Ticket;
  OptionalText CompanyName;
  OptionalText FirstName;
  OptionalText LastName;
  OptionalText Salutation;
  OptionalText AcademicTitle;
  OptionalText JobTitle;
  OptionalText StreetAddress1;
  OptionalText StreetAddress2;
  OptionalText ZIP;
  OptionalText City;
  OptionalText State;
  OptionalText Country;
  OptionalText Phone1;
  OptionalText Phone2;
  OptionalText EMail;
  OptionalText Language;  // a language number in decimal
  OptionalText WebAddress;
  bool Newsletter1 = false;
  bool Newsletter2 = false;
  bool Newsletter3 = false;
  bool Newsletter4 = false;
  OptionalText Customer1;
  OptionalText Customer2;
  OptionalText EntryKey;
  OptionalText Projectname;

  static const std::vector<ElementRule<ARCustomerinfo>>& Elements();
  void WriteTo(pugi::xml_node parent) const;
  void ReadFrom(pugi::xml_node parent);
};

struct ALGCallResult {
  OptionalText Key;
  int32_t Returncode = 0;
  OptionalText LicFile;

  static const std::vector<ElementRule<ALGCallResult>>& Elements();
  void WriteTo(pugi::xml_node parent) const;
  void ReadFrom(pugi::xml_node parent);
};

// The same elements under a second name; no operation we call returns it.
struct ALGCallResult2 : ALGCallResult {};

// ---------------------------------------------------------------- simple values

// xs:int, xs:boolean ("true"/"false") and xs:dateTime as element text.
std::string IntegerElementText(int32_t value);
std::string BooleanElementText(bool value);
// The local moment with its zone offset: "2014-05-06T10:00:00.000+02:00".
std::string DateTimeElementText(TDateTime value);

// Readers of element text (blanks around are ignored); std::runtime_error
// naming the element when the text is not of the type.
int32_t ReadIntegerElement(std::string_view name, std::string_view text);
bool ReadBooleanElement(std::string_view name, std::string_view text);
// Without a zone the moment is taken as local time; with one ("Z" or
// "+hh:mm") it is converted to local time.
TDateTime ReadDateTimeElement(std::string_view name, std::string_view text);

// The local name of an element ("CheckModule" for "ns:CheckModule").
std::string_view LocalName(pugi::xml_node node);
// Whether the element is marked xsi:nil="true".
bool IsNilElement(pugi::xml_node element);
// The first child element with that local name; a null node when none.
pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view name);

}  // namespace brevora
