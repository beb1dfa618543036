#pragma once
// MimeMessage: one mail as read from a mailbox, taken apart once when it
// arrives, so nothing of the MIME library outlives the reading.
//
// It keeps the whole mail as received, its header block, the decoded header
// values, the body as lines (for a mail that is not multipart) and the parts
// of a multipart mail in mail order. Text is handed on decoded: the transfer
// encoding (quoted-printable, base64) is undone and the character set is
// converted to UTF-8, so a request block inside an encoded mail is found.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"

namespace brevora {

// One leaf part of a multipart mail (nested multiparts are walked depth first;
// an attached mail is one part and is not opened).
struct MimePart {
  // "type/subtype" as the mail writes it, without parameters ("Text/Plain").
  std::string ContentType;
  std::string ContentDescription;
  // The transfer encoding as the mail names it ("quoted-printable"); empty
  // when the part names none.
  std::string ContentTransfer;
  std::string ContentID;
  std::string ContentLocation;
  // The content is still in its transfer encoding: true for a part that is not
  // text and was sent base64, quoted-printable or uuencoded. Text parts are
  // always decoded.
  bool IsEncoded = false;
  // A text/* part.
  bool IsText = false;
  // A text part's text: decoded, in UTF-8, lines joined by CR LF. Empty for
  // other parts.
  std::string Body;
};

class MimeMessage {
 public:
  // Forgets the mail.
  void Clear();

  // Takes a whole mail (RFC 822) apart. Never fails: input that is not a
  // mail at all (no header) keeps its text as the body lines; WellFormed()
  // then answers false.
  void Parse(std::string_view raw);
  // Takes only the header apart and keeps the whole mail as it is, for a
  // mail too large to be parsed: Body() and Parts() stay empty.
  void ParseHeaderOnly(std::string_view raw);

  bool Empty() const { return fRaw.empty(); }
  bool WellFormed() const { return fWellFormed; }
  // The mail exactly as received.
  const std::string& Raw() const { return fRaw; }
  // The header lines as received, folded lines kept, without the empty line
  // that ends them; made valid UTF-8 when they carried other 8-bit text.
  const std::string& HeaderBlock() const { return fHeaderBlock; }
  // The first header of that name (any letter case), unfolded and decoded
  // (RFC 2047) to UTF-8; empty when the mail has none.
  std::string Header(std::string_view name) const;
  std::string Subject() const { return Header("Subject"); }

  bool IsMultipart() const { return fMultipart; }
  // The body as lines, for a mail that is not multipart: a text body decoded
  // to UTF-8, any other body as it was sent. Empty for a multipart mail.
  const TextList& Body() const { return fBody; }
  const std::vector<MimePart>& Parts() const { return fParts; }

 private:
  struct HeaderField {
    std::string name;
    std::string value;
  };

  // Takes the raw mail and its header fields; where the body starts.
  size_t TakeHeader(std::string_view raw);

  std::string fRaw;
  std::string fHeaderBlock;
  std::vector<HeaderField> fHeaders;
  bool fWellFormed = false;
  bool fMultipart = false;
  TextList fBody;
  std::vector<MimePart> fParts;
};

// How many MIME parts a mail has at least, counted cheaply without parsing
// it: the delimiter lines of the boundaries its headers declare.
size_t CountMimeDelimiters(std::string_view raw);

// The text as lines, split at CR LF, lone CR and lone LF; a break at the very
// end adds no empty last line.
TextList SplitMailLines(std::string_view text);

// The text unchanged when it is valid UTF-8, else read as 8-bit text of the
// most likely character set and converted.
std::string ValidUtf8(std::string_view text);

// Makes the MIME library ready for use (once per process; safe to call often).
void EnsureMimeLibrary();

}  // namespace brevora
