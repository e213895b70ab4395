/*
 * Reads the tool's output as JSON and walks it for checks that can name where they looked.
 * parse_document turns text into a Json value or a readable error. JsonNode pairs a value with its
 * path, which member and JsonArray indexing extend, as in options[0].label. A lookup that misses
 * yields a shared null instead of failing, so a check on a missing member fails with its path.
 * diagnostic renders any value in a typed form, which check_text uses to show found and expected
 * values.
 */
#include "json_reading.hpp"

#include <iostream>

#include "harness/check.hpp"
#include "platform/text.hpp"

namespace live {

bool parse_document(std::string_view text, Json& document, std::string& error) {
  harness::set_failure_kind("json");
  // Trimming first means a trailing newline from the tool does not matter.
  std::string_view trimmed = platform::trim_unicode_whitespace(text);
  // The reader would skip a byte-order mark, which is no white space and no JSON.
  if (trimmed.starts_with("\xEF\xBB\xBF")) {
    error = "syntax error at byte 1: a byte-order mark (U+FEFF) is not JSON";
    return false;
  }
  try {
    document = Json::parse(trimmed);
    return true;
  } catch (const Json::exception& failure) {
    // Syntax errors, and numbers out of the reader's range ("1e400").
    // The reader's own tag, such as "[json.exception.parse_error.101] ", says nothing to a reader.
    std::string_view description = failure.what();
    if (description.starts_with("[json.exception.")) {
      description.remove_prefix(description.find("] ") + 2);
    }
    error = description;
    return false;
  }
}

JsonNode JsonArray::operator[](std::size_t index) const {
  // The index must be below the element count; the path gains it, so options becomes options[2].
  return JsonNode((*elements_)[index], path_ + "[" + std::to_string(index) + "]");
}

JsonNode member(const JsonNode& node, std::string_view name) {
  // A single static null serves every miss, so the returned node can still refer to it after this
  // call returns.
  static const Json absent;
  std::string path =
      node.path().empty() ? std::string(name) : node.path() + "." + std::string(name);
  // A non-object, including the null from an earlier miss, gives null again, so chained member
  // calls never throw.
  if (!node.value().is_object()) {
    return JsonNode(absent, std::move(path));
  }
  auto found = node.value().find(std::string(name));
  return JsonNode(found == node.value().end() ? absent : *found, std::move(path));
}

std::optional<JsonArray> array_view(const JsonNode& node) {
  if (!node.value().is_array()) {
    return std::nullopt;
  }
  return JsonArray(node.value().get_ref<const Json::array_t&>(), node.path());
}

const std::string* text_view(const JsonNode& node) {
  return node.value().is_string() ? node.value().get_ptr<const std::string*>() : nullptr;
}

namespace {

// Deeper than any document a tool means to print; a deeper one is shown cut, not by recursing
// without bound.
constexpr int deepest_shown_level = 64;

void append_diagnostic(const Json& node, int level, std::string& text) {
  switch (node.type()) {
    case Json::value_t::null:
      text += "Null";
      return;
    case Json::value_t::boolean:
      text += node.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    case Json::value_t::string:
      text += "String(" + harness::repr(node.get_ref<const std::string&>()) + ")";
      return;
    case Json::value_t::array:
    case Json::value_t::object:
      break;
    default:
      // Every remaining type, including all number kinds, is shown as the library dumps it.
      text += "Number(" + node.dump() + ")";
      return;
  }
  const bool is_array = node.is_array();
  text += is_array ? "Array [" : "Object {";
  // From level 64 down, a non-empty container prints as "[...]" or "{...}"; an empty one still
  // prints whole.
  if (level >= deepest_shown_level && !node.empty()) {
    text += "...";
  } else {
    bool first = true;
    for (const auto& [name, value] : node.items()) {
      text += first ? "" : ", ";
      if (!is_array) {
        text += harness::repr(name) + ": ";
      }
      append_diagnostic(value, level + 1, text);
      first = false;
    }
  }
  text += is_array ? "]" : "}";
}

}  // namespace

std::string diagnostic(const Json& node) {
  std::string text;
  append_diagnostic(node, 0, text);
  return text;
}

void check_text(const JsonNode& node, std::string_view expected, std::string_view message,
                Where where) {
  const std::string* text = text_view(node);
  // A missing member or a value that is not a string fails as well, shown as Null or its own typed
  // form against String(expected).
  if (text == nullptr || *text != expected) {
    std::cout << "checked member: " << (node.path().empty() ? "(the document)" : node.path())
              << "\n";
    harness::fail_not_equal(diagnostic(node.value()), diagnostic(Json(std::string(expected))),
                            message, where);
  }
}

}  // namespace live
