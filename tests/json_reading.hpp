#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fixtures.hpp"

// Reading the JSON document that a tool prints, the way the pick-spec cases judge it.
namespace live {

using Json = nlohmann::json;

// Parses `text`, apart from Unicode white space at its ends, as exactly one JSON value; on
// failure `error` holds why.
bool parse_document(std::string_view text, Json& document, std::string& error);

// The member `name` of `node`; null when `node` is no object or has no such member.
const Json& member(const Json& node, std::string_view name);

// The elements of `node` when it is an array, else null.
const Json::array_t* array_view(const Json& node);

// The text of `node` when it is a string, else null.
const std::string* text_view(const Json& node);

// The whole value with the kind of every part named: Object {"kind": String("pick"), ...}.
std::string diagnostic(const Json& node);

// Equality failure unless `node` is a string with exactly the text `expected`.
void check_text(const Json& node, std::string_view expected, std::string_view message = {},
                Where where = Where::current());

}  // namespace live
