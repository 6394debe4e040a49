// Loading the real adapter images the tests run on.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "eeprom/eeprom_common.h"

namespace eeprom::testing {

inline std::string vectorPath(const std::string &name)
{
    return std::string(USBE_VECTORS_DIR) + "/" + name;
}

inline Bytes loadVector(const std::string &name)
{
    std::ifstream in(vectorPath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace eeprom::testing
