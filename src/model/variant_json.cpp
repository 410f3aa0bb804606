/*
 * Unwraps the payload of an enumeration variant, turning a null payload into an error that names
 * the expected form.
 */
#include "model/variant_json.h"

#include <string>

namespace quorvane::model {

namespace {

// On success the result is the variant's own non-null pointer, so callers need no second null
// check.
json::Result<const json::Value*> data_or(const json::VariantRef& variant, std::string_view kind) {
    if (variant.data == nullptr) {
        return std::unexpected(json::Error{"invalid type: unit variant, expected " + std::string(kind)});
    }
    return variant.data;
}

}  // namespace

json::Result<const json::Value*> newtype_data(const json::VariantRef& variant) {
    return data_or(variant, "newtype variant");
}

json::Result<const json::Value*> struct_data(const json::VariantRef& variant) {
    return data_or(variant, "struct variant");
}

}  // namespace quorvane::model
