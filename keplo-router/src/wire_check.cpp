/*
 * Checks, without a full parse, that every field of a serialized message whose number the
 * descriptor knows arrives with the wire type its declared type uses, including inside nested
 * message fields. known_fields_have_valid_wire_types starts check_message at depth 0.
 * check_message reads tags one at a time and passes each to skip_or_check. skip_or_check compares
 * the wire type, descends into a message field one level deeper, and otherwise skips the field's
 * bytes. Unknown field numbers are only skipped.
 */
#include <keplo_router/wire_check.hpp>

#include <cstdint>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace keplo_router {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::internal::WireFormatLite;
using WireType = WireFormatLite::WireType;

// The same nesting bound the protobuf runtime applies when parsing.
constexpr int kMaxDepth = 100;

// The cast relies on the protobuf runtime's field type enumerations having the same values.
WireType scalar_wire_type(const FieldDescriptor& field) {
  return WireFormatLite::WireTypeForFieldType(static_cast<WireFormatLite::FieldType>(field.type()));
}

bool check_message(const google::protobuf::Descriptor& message, std::string_view bytes, int depth);

bool skip_or_check(google::protobuf::io::CodedInputStream& input, const google::protobuf::Descriptor& message,
                   std::uint32_t tag, int depth) {
  const int number = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag));
  const WireType wire_type = WireFormatLite::GetTagWireType(tag);
  const FieldDescriptor* field = message.FindFieldByNumber(number);

  if (field != nullptr) {
    const WireType expected = scalar_wire_type(*field);
    // Packed repeated scalars arrive as one length-delimited block, so that wire type is accepted
    // as well; a repeated int32, for example, may come as varint or as length-delimited.
    const bool packed_allowed = field->is_repeated() && field->is_packable();
    if (wire_type != expected && !(packed_allowed && wire_type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
      return false;
    }
    // A message field's payload is read whole and checked against its own descriptor one level
    // deeper; a truncated length or payload fails the check.
    if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
      std::uint32_t length = 0;
      std::string payload;
      if (!input.ReadVarint32(&length) || !input.ReadString(&payload, static_cast<int>(length))) {
        return false;
      }
      return check_message(*field->message_type(), payload, depth + 1);
    }
  }
  // Unknown fields, and known non-message fields whose wire type matched, are skipped; SkipField
  // reports false on truncated or malformed data.
  return WireFormatLite::SkipField(&input, tag);
}

bool check_message(const google::protobuf::Descriptor& message, std::string_view bytes, int depth) {
  // Rejecting deeper input also bounds the recursion between check_message and skip_or_check.
  if (depth > kMaxDepth) {
    return false;
  }
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  for (;;) {
    const std::uint32_t tag = input.ReadTag();
    if (tag == 0) {
      // End of input, or a tag that does not parse (the regular parse rejects those).
      return true;
    }
    if (!skip_or_check(input, message, tag, depth)) {
      return false;
    }
  }
}

}  // namespace

bool known_fields_have_valid_wire_types(const google::protobuf::Descriptor& message, std::string_view bytes) {
  return check_message(message, bytes, 0);
}

}  // namespace keplo_router
