#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

/// A decoded request parameter: one of six cases. Every JSON number is a double; integers have no case of
/// their own (the parameter readers convert where a method needs one).
class JSONValue {
public:
    using Object = std::map<std::string, JSONValue, std::less<>>;  // looked up by string_view too
    using Array = std::vector<JSONValue>;
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };

    JSONValue() : storage_(Null{}) {}
    static JSONValue string(std::string s) { return JSONValue(Storage(std::in_place_index<0>, std::move(s))); }
    static JSONValue number(double d) { return JSONValue(Storage(std::in_place_index<1>, d)); }
    static JSONValue boolean(bool b) { return JSONValue(Storage(std::in_place_index<2>, b)); }
    static JSONValue object(Object o) { return JSONValue(Storage(std::in_place_index<3>, std::move(o))); }
    static JSONValue array(Array a) { return JSONValue(Storage(std::in_place_index<4>, std::move(a))); }
    static JSONValue null() { return JSONValue(); }

    bool isString() const { return storage_.index() == 0; }
    bool isNumber() const { return storage_.index() == 1; }
    bool isBool() const { return storage_.index() == 2; }
    bool isObject() const { return storage_.index() == 3; }
    bool isArray() const { return storage_.index() == 4; }
    bool isNull() const { return storage_.index() == 5; }

    /// The payload of a case; nullptr for any other case.
    const std::string* asString() const { return std::get_if<0>(&storage_); }
    const double* asNumber() const { return std::get_if<1>(&storage_); }
    const bool* asBool() const { return std::get_if<2>(&storage_); }
    const Object* asObject() const { return std::get_if<3>(&storage_); }
    const Array* asArray() const { return std::get_if<4>(&storage_); }
    Object* asObject() { return std::get_if<3>(&storage_); }
    Array* asArray() { return std::get_if<4>(&storage_); }

    friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.storage_ == b.storage_; }

private:
    using Storage = std::variant<std::string, double, bool, Object, Array, Null>;
    explicit JSONValue(Storage s) : storage_(std::move(s)) {}
    Storage storage_;
};

/// The parameter map of a request.
using Params = JSONValue::Object;

}  // namespace corvane
