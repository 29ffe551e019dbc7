/*
 * Describes the reply envelope as a three-field form and reads it through read_as under the
 * request rules, so a reply is judged as strictly as a request.
 */
#include "core/model/reply_envelope.h"

#include "core/model/form.h"

namespace dorv {

namespace {

using namespace form;

constexpr Field<Envelope> k_envelope_fields[] = {
    { "ok", Required, member<&Envelope::ok, Bool> },
    { "data", Optional, member<&Envelope::data, Nullable<AnyValue>> },
    { "error", Optional, member<&Envelope::error, Nullable<Text>> },
};
constexpr Form<Envelope> k_envelope { "Reply", k_envelope_fields };

}

Result<Envelope> read_envelope(json::Value const& reply) { return read_as(k_envelope, reply, Source::Request); }

}
