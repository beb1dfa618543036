/*
 * Parses a raw mail into a MimeMessage: the header fields by its own line scan, and the body and
 * parts through GMime. TakeHeader runs first in both Parse and ParseHeaderOnly. It clears the
 * message, keeps the raw text, finds the blank line that ends the header, unfolds and decodes the
 * fields, and returns where the body starts. Parse then lets GMime build a message from that kept
 * text and fills either fParts (multipart leaves, depth first) or fBody lines. Text leaving here
 * passes through ValidUtf8. CountMimeDelimiters stands apart and counts boundary lines in raw text
 * without parsing it.
 */
#include "workflow/mime_message.h"

#include <gmime/gmime.h>

#include <algorithm>

#include <mutex>

#include "workflow/gobject_ref.h"

namespace brevora {

namespace {

std::string TrimmedOrEmpty(const char* text) {
  // A header GMime does not have comes back null and becomes an empty string.
  return text ? TrimControlAndBlank(text) : std::string();
}

std::string HeaderOf(GMimeObject* object, const char* name) {
  return TrimmedOrEmpty(g_mime_object_get_header(object, name));
}

std::string JoinWithCrLf(const TextList& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      text += "\r\n";
    text += lines[i];
  }
  return text;
}

// The decoded text of a text part, in UTF-8.
std::string TextOf(GMimeObject* object) {
  GText text(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
  return ValidUtf8(text.str());
}

bool IsTransferEncoded(GMimeObject* object) {
  if (!GMIME_IS_PART(object))
    return false;
  // Only base64, quoted-printable and uuencode count as encoded; every other encoding does not.
  switch (g_mime_part_get_content_encoding(GMIME_PART(object))) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return true;
    default:
      return false;
  }
}

MimePart PartOf(GMimeObject* object) {
  MimePart part;
  if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
    const char* media = g_mime_content_type_get_media_type(type);
    const char* subtype = g_mime_content_type_get_media_subtype(type);
    // A missing media type or subtype leaves its half empty, for example "text/".
    part.ContentType = std::string(media ? media : "") + "/" + (subtype ? subtype : "");
  }
  part.ContentDescription = HeaderOf(object, "Content-Description");
  part.ContentTransfer = HeaderOf(object, "Content-Transfer-Encoding");
  part.ContentID = HeaderOf(object, "Content-Id");
  part.ContentLocation = HeaderOf(object, "Content-Location");
  part.IsText = GMIME_IS_TEXT_PART(object);
  // A text part gets its decoded body with every line break made CRLF. Any other part gets only
  // the encoded flag and no body.
  if (part.IsText)
    part.Body = JoinWithCrLf(SplitMailLines(TextOf(object)));
  else
    part.IsEncoded = IsTransferEncoded(object);
  return part;
}

// The leaves below a multipart, depth first, in mail order.
void CollectParts(GMimeObject* object, std::vector<MimePart>& parts) {
  // Multipart containers are never added themselves; only their leaves are collected, in mail
  // order.
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
      CollectParts(g_mime_multipart_get_part(multipart, i), parts);
    return;
  }
  parts.push_back(PartOf(object));
}

// Where the header ends: the offset of the line break that ends the last
// header line, and the offset where the body begins.
struct HeaderEnd {
  size_t headerLength;
  size_t bodyStart;
};

HeaderEnd FindHeaderEnd(std::string_view raw) {
  size_t lineStart = 0;
  while (lineStart < raw.size()) {
    // A CR or LF ends a line, and "\r\n" counts as one break.
    size_t lineEnd = raw.find_first_of("\r\n", lineStart);
    // With no empty line, the whole text is header and the body is empty.
    if (lineEnd == std::string_view::npos)
      return {raw.size(), raw.size()};
    size_t next = lineEnd + 1;
    if (raw[lineEnd] == '\r' && next < raw.size() && raw[next] == '\n')
      ++next;
    // "A: b\r\n\r\nbody" gives headerLength 6 (after the first CRLF) and bodyStart 8.
    if (lineEnd == lineStart)  // the empty line
      return {lineStart, next};
    lineStart = next;
  }
  return {raw.size(), raw.size()};
}

// The header length without the line break that ends the last header line.
size_t WithoutLastBreak(std::string_view raw, size_t length) {
  // With the example above, length 6 drops the '\n' and then the '\r', leaving 4, which is "A: b".
  if (length > 0 && raw[length - 1] == '\n')
    --length;
  if (length > 0 && raw[length - 1] == '\r')
    --length;
  return length;
}

}  // namespace

void EnsureMimeLibrary() {
  static std::once_flag once;
  // call_once runs g_mime_init once, even when several threads get here at the same time.
  std::call_once(once, [] { g_mime_init(); });
}

TextList SplitMailLines(std::string_view text) {
  TextList lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      // A last line without a break is kept, and a trailing break adds no empty line: "a\r\nb\n"
      // gives {"a","b"}, while "a\n\nb" gives {"a","","b"}.
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n')
      ++start;
  }
  return lines;
}

std::string ValidUtf8(std::string_view text) {
  // Valid UTF-8 passes through unchanged; anything else goes through GMime's 8-bit decoding.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::string(text);
  EnsureMimeLibrary();
  GText converted(g_mime_utils_decode_8bit(nullptr, text.data(), text.size()));
  return converted.str();
}

void MimeMessage::Clear() {
  fRaw.clear();
  fHeaderBlock.clear();
  fHeaders.clear();
  fWellFormed = false;
  fMultipart = false;
  fBody.clear();
  fParts.clear();
}

std::string MimeMessage::Header(std::string_view name) const {
  // The first field with that name wins, compared case-insensitively; a missing field gives an
  // empty string.
  for (const HeaderField& field : fHeaders) {
    if (SameTextAscii(field.name, name))
      return field.value;
  }
  return {};
}

size_t MimeMessage::TakeHeader(std::string_view raw) {
  Clear();
  EnsureMimeLibrary();
  // fRaw holds the message's own copy, and Parse's stream and the body offsets refer to it.
  fRaw = std::string(raw);

  const HeaderEnd end = FindHeaderEnd(fRaw);
  const std::string_view rawHeader(fRaw.data(), WithoutLastBreak(fRaw, end.headerLength));
  fHeaderBlock = ValidUtf8(rawHeader);

  // The header fields, unfolded and decoded.
  for (const std::string& line : SplitMailLines(rawHeader)) {
    // A continuation line is appended to the previous value as it stands. One that comes before
    // any field is dropped.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!fHeaders.empty())
        fHeaders.back().value += line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      continue;  // an mbox "From " line or damage
    fHeaders.push_back({line.substr(0, colon), line.substr(colon + 1)});
  }
  for (HeaderField& field : fHeaders) {
    // Encoded words are decoded only after unfolding, so a word folded across lines is decoded
    // whole.
    GText decoded(g_mime_utils_header_decode_text(nullptr, field.value.c_str()));
    field.value = TrimControlAndBlank(ValidUtf8(decoded.str()));
  }
  return end.bodyStart;
}

void MimeMessage::ParseHeaderOnly(std::string_view raw) {
  TakeHeader(raw);
  // Header-only parsing counts as well formed as soon as one field was found.
  fWellFormed = !fHeaders.empty();
}

void MimeMessage::Parse(std::string_view raw) {
  const size_t bodyStart = TakeHeader(raw);
  const HeaderEnd end{0, bodyStart};

  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(fRaw.data(), fRaw.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  GMimeObject* body = message.get() ? g_mime_message_get_mime_part(message.get()) : nullptr;
  // Well formed needs both a GMime message and at least one header field. Otherwise the header
  // block is cleared and the whole raw text becomes the body lines.
  fWellFormed = message.get() != nullptr && !fHeaders.empty();
  if (!fWellFormed)
    fHeaderBlock.clear();
  if (!fWellFormed || !body) {
    // When the message is well formed but has no body part, the body is the text after the empty
    // line.
    fBody = SplitMailLines(fWellFormed ? std::string_view(fRaw).substr(end.bodyStart)
                                       : std::string_view(fRaw));
    return;
  }
  if (GMIME_IS_MULTIPART(body)) {
    fMultipart = true;
    CollectParts(body, fParts);
  } else if (GMIME_IS_TEXT_PART(body)) {
    fBody = SplitMailLines(TextOf(body));
  } else {
    // A single part that is not text keeps its raw, undecoded lines.
    fBody = SplitMailLines(std::string_view(fRaw).substr(end.bodyStart));
  }
}

}  // namespace brevora

namespace brevora {

// Works in two passes: it first collects the distinct boundary values declared anywhere in the
// text, then counts the lines that start with "--" plus any of them.
size_t CountMimeDelimiters(std::string_view raw) {
  // The boundaries the headers declare: boundary="..." or boundary=token.
  std::vector<std::string> boundaries;
  constexpr std::string_view kParameter = "boundary=";
  for (size_t at = 0; at + kParameter.size() <= raw.size();) {
    const size_t found = [&] {
      // Searched case-insensitively, so "Boundary=" and "BOUNDARY=" match as well.
      for (size_t i = at; i + kParameter.size() <= raw.size(); ++i) {
        if (SameTextAscii(raw.substr(i, kParameter.size()), kParameter))
          return i;
      }
      return std::string_view::npos;
    }();
    if (found == std::string_view::npos)
      break;
    size_t start = found + kParameter.size();
    // A quoted value runs to the closing quote; an unquoted one stops at ';', CR, LF or a blank.
    const bool quoted = start < raw.size() && raw[start] == '"';
    start += quoted ? 1 : 0;
    size_t stop = start;
    while (stop < raw.size() && (quoted ? raw[stop] != '"'
                                        : raw[stop] != ';' && raw[stop] != '\r' &&
                                              raw[stop] != '\n' && raw[stop] != ' '))
      ++stop;
    const std::string boundary(raw.substr(start, stop - start));
    if (!boundary.empty() &&
        std::find(boundaries.begin(), boundaries.end(), boundary) == boundaries.end()) {
      boundaries.push_back(boundary);
      // Each boundary stands for a multipart of its own: that many are
      // already more parts than any limit needs to know of.
      if (boundaries.size() > 10000)
        return boundaries.size();
    }
    // The search for the next parameter goes on after this value.
    at = stop;
  }
  // No declared boundary means no line can be a delimiter, so the line scan is skipped.
  if (boundaries.empty())
    return 0;
  size_t count = 0;
  for (size_t line = 0; line < raw.size();) {
    const size_t end = std::min(raw.find('\n', line), raw.size());
    const std::string_view text = raw.substr(line, end - line);
    if (text.starts_with("--")) {
      for (const std::string& boundary : boundaries) {
        // The closing "--b--" starts with "--b" too, so with boundary "b" the lines "--b" and
        // "--b--" count 2.
        if (text.substr(2).starts_with(boundary)) {
          ++count;
          break;
        }
      }
    }
    line = end + 1;
  }
  return count;
}

}  // namespace brevora
