#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/protocol/JSONValue.hpp"

namespace corvane {

/// Request parameters written as a JSON object literal: strings, numbers, booleans and null.
inline Params requestParams(const nlohmann::json& object) {
    Params result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const nlohmann::json& v = it.value();
        if (v.is_string()) result[it.key()] = JSONValue::string(v.get<std::string>());
        else if (v.is_boolean()) result[it.key()] = JSONValue::boolean(v.get<bool>());
        else if (v.is_number()) result[it.key()] = JSONValue::number(v.get<double>());
        else if (v.is_null()) result[it.key()] = JSONValue::null();
    }
    return result;
}

}  // namespace corvane
