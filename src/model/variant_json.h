#pragma once
// Reading helpers for the model's enumerations whose variants carry data.
#include <string_view>

#include "json/error.h"
#include "json/record.h"
#include "json/value.h"

namespace quorvane::model {

// The data of a variant holding one value ({"Bus": 3}); the bare string form
// fails with "invalid type: unit variant, expected newtype variant".
json::Result<const json::Value*> newtype_data(const json::VariantRef& variant);

// The data of a variant holding named fields ({"Plugin": {...}}); the bare
// string form fails with "invalid type: unit variant, expected struct variant".
json::Result<const json::Value*> struct_data(const json::VariantRef& variant);

}  // namespace quorvane::model
