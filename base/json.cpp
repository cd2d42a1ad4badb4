#include "base/json.hpp"

#include <set>
#include <vector>

#include "base/texts.hpp"

namespace corvane::json {
namespace {

// Builds the document from SAX events so that depth and repeated names are checked while the
// text is read, before anything recursive (copies, dump) can see a hostile document.
class Builder : public nlohmann::json_sax<Value> {
 public:
  explicit Builder(ReadOptions options) : options_(options) {}

  Value result;

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.fresh = f.names.insert(k).second;
    if (!f.fresh) f.repeated = true;
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw SyntaxError(e.what());
  }

 private:
  struct Frame {
    Value* node;
    std::string key;
    std::set<std::string> names;
    bool fresh = true;
    bool repeated = false;
  };

  Value* place(Value&& v) {
    if (frames_.empty()) {
      result = std::move(v);
      return &result;
    }
    Frame& f = frames_.back();
    if (f.node->is_array()) {
      f.node->push_back(std::move(v));
      return &f.node->back();
    }
    // ordered_map looks names up linearly; a new name is appended without the search.
    auto& members = f.node->get_ref<Value::object_t&>();
    if (f.fresh) {
      members.emplace_back(std::move(f.key), std::move(v));
      return &members.back().second;
    }
    Value& slot = members[f.key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container) {
    if (static_cast<int>(frames_.size()) >= options_.max_depth)
      throw TooDeepError("JSON nesting is too deep");
    Value* node = place(std::move(container));
    frames_.push_back(Frame{node, {}, {}, true, false});
    return true;
  }

  // Like a pairs hook, a repeated name is reported when its object closes.
  bool close() {
    bool repeated = frames_.back().repeated;
    frames_.pop_back();
    if (repeated && options_.reject_duplicates) throw DuplicateMember("repeated member name");
    return true;
  }

  ReadOptions options_;
  std::vector<Frame> frames_;
};

}  // namespace

Value parse(std::string_view text, ReadOptions options) {
  // nlohmann skips a byte-order mark silently; a stored document must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) throw SyntaxError("unexpected UTF-8 byte-order mark");
  Builder builder(options);
  bool ok = Value::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) throw SyntaxError("invalid JSON");
  return std::move(builder.result);
}

namespace {

std::string written(const Value& value, int indent) {
  try {
    return value.dump(indent, ' ', false);
  } catch (const nlohmann::json::exception&) {
    // The one failure of the writer: a string that is not UTF-8.
    throw ValidationError(texts::kNotUtf8);
  }
}

}  // namespace

std::string dump(const Value& value) { return written(value, -1); }

std::string dump_pretty(const Value& value, int indent) { return written(value, indent); }

std::string dump_replacing(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

bool is_integer(const Value& value) { return value.is_number_integer(); }

std::optional<std::int64_t> integer(const Value& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> string(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace corvane::json
