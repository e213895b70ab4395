#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures.hpp"

// Reading the JSON document that a tool prints, the way the pick-spec cases judge it.
namespace live {

using Json = nlohmann::json;

// Parses `text`, apart from Unicode white space at its ends, as exactly one JSON value; on
// failure `error` holds why.
bool parse_document(std::string_view text, Json& document, std::string& error);

// A value of a parsed document with the path that leads to it from the document's top, such as
// options[1].label, so that a failed check can say which member it judged.
class JsonNode {
 public:
  // The document's top, whose path is empty. Not explicit: a document is read as its top.
  JsonNode(const Json& document) noexcept
      : value_(&document) {}  // NOLINT(google-explicit-constructor)
  JsonNode(const Json& value, std::string path) noexcept : value_(&value), path_(std::move(path)) {}

  const Json& value() const noexcept { return *value_; }
  const std::string& path() const noexcept { return path_; }

 private:
  const Json* value_;
  std::string path_;
};

// The elements of an array, each with its path.
class JsonArray {
 public:
  JsonArray(const Json::array_t& elements, std::string path) noexcept
      : elements_(&elements), path_(std::move(path)) {}

  std::size_t size() const noexcept { return elements_->size(); }
  JsonNode operator[](std::size_t index) const;

 private:
  const Json::array_t* elements_;
  std::string path_;
};

// The member `name` of `node`; null when `node` is no object or has no such member.
JsonNode member(const JsonNode& node, std::string_view name);

// The elements of `node` when it is an array, else none.
std::optional<JsonArray> array_view(const JsonNode& node);

// The text of `node` when it is a string, else null.
const std::string* text_view(const JsonNode& node);

// The whole value with the kind of every part named: Object {"kind": String("pick"), ...}.
std::string diagnostic(const Json& node);

// Equality failure unless `node` is a string with exactly the text `expected`; the case's output
// names the member's path.
void check_text(const JsonNode& node, std::string_view expected, std::string_view message = {},
                Where where = Where::current());

}  // namespace live
