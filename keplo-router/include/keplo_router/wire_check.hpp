#pragma once

#include <string_view>

#include <google/protobuf/descriptor.h>

namespace keplo_router {

// True when every known field in `bytes` (recursively through sub-messages and
// map entries) arrives with a wire type its declared type allows: the scalar's
// own wire type, or length-delimited for packed repeated numbers. The protobuf
// runtime would otherwise skip a mistyped known field as if it were unknown and
// hand a handler a silently different request. Unknown fields are not judged
// here; the regular parse decides about them.
bool known_fields_have_valid_wire_types(const google::protobuf::Descriptor& message,
                                        std::string_view bytes);

}  // namespace keplo_router
