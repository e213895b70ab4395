#include "json_reading.hpp"

#include "harness/check.hpp"
#include "platform/text.hpp"

namespace live {

bool parse_document(std::string_view text, Json& document, std::string& error) {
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

const Json& member(const Json& node, std::string_view name) {
  static const Json absent;
  if (!node.is_object()) {
    return absent;
  }
  auto found = node.find(std::string(name));
  return found == node.end() ? absent : *found;
}

const Json::array_t* array_view(const Json& node) {
  return node.is_array() ? node.get_ptr<const Json::array_t*>() : nullptr;
}

const std::string* text_view(const Json& node) {
  return node.is_string() ? node.get_ptr<const std::string*>() : nullptr;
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
      text += "Number(" + node.dump() + ")";
      return;
  }
  const bool is_array = node.is_array();
  text += is_array ? "Array [" : "Object {";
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

void check_text(const Json& node, std::string_view expected, std::string_view message,
                Where where) {
  const std::string* text = text_view(node);
  if (text == nullptr || *text != expected) {
    harness::fail_not_equal(diagnostic(node), diagnostic(Json(std::string(expected))), message,
                            where);
  }
}

}  // namespace live
