#include "json_reading.hpp"

#include "harness/check.hpp"
#include "platform/text.hpp"

namespace live {

bool parse_document(std::string_view text, Json& document, std::string& error) {
  try {
    document = Json::parse(platform::trim_unicode_whitespace(text));
    return true;
  } catch (const Json::parse_error& failure) {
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

std::string diagnostic(const Json& node) {
  switch (node.type()) {
    case Json::value_t::null:
      return "Null";
    case Json::value_t::boolean:
      return node.get<bool>() ? "Bool(true)" : "Bool(false)";
    case Json::value_t::string:
      return "String(" + harness::repr(node.get_ref<const std::string&>()) + ")";
    case Json::value_t::array: {
      std::string text = "Array [";
      for (std::size_t i = 0; i < node.size(); ++i) {
        text += (i == 0 ? "" : ", ") + diagnostic(node[i]);
      }
      return text + "]";
    }
    case Json::value_t::object: {
      std::string text = "Object {";
      bool first = true;
      for (const auto& [name, value] : node.items()) {
        text += (first ? "" : ", ") + harness::repr(name) + ": " + diagnostic(value);
        first = false;
      }
      return text + "}";
    }
    default:
      return "Number(" + node.dump() + ")";
  }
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
