#pragma once

#include <iostream>
#include <string>

// How the configuration classes print themselves (show()).
namespace kxsnapper {
namespace cfgshow {

constexpr char tab[] = "\t";

// Every line is flushed so the dump interleaves correctly with other output of the host.
inline void line(const std::string& text)
{
    std::cout << text << std::endl;
}

inline std::string flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace cfgshow
} // namespace kxsnapper
