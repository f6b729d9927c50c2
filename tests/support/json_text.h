#pragma once

#include <json/json.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kxtest {

// The document text holds, read with the builder's settings; text that does
// not parse fails the test with the reader's errors and the text.
inline Json::Value parseJson(
    const std::string& text, const Json::CharReaderBuilder& builder = Json::CharReaderBuilder())
{
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors << "\n" << text;
    return root;
}

} // namespace kxtest
