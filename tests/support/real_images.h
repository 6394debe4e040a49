// The real adapter images the tests read, and images made from them.
#pragma once

#include <string>

#include "eeprom/eeprom_common.h"

namespace realimages {

// A manufacturer with a letter beyond ASCII, as a maker's adapter may carry
// it: "Müller" in the single bytes (Latin-1) the EEPROM strings are made of.
inline const std::string kMueller = "M\xFCller";

std::string path(const std::string &file);
// The file's bytes; empty when it cannot be read.
eeprom::Bytes load(const std::string &file);
// FT232R or FT-X, from the file's name.
eeprom::Family familyOf(const std::string &file);

// The file's image with its manufacturer string replaced and everything else
// kept, made by our encoder (with a fresh checksum). Empty when the image
// cannot be decoded or the string does not fit.
eeprom::Bytes withManufacturer(const std::string &file, const std::string &manufacturer);
// The file's image with the serial-number switch off: the adapter then
// reports no serial number. Made the same way.
eeprom::Bytes withSerialNumberOff(const std::string &file);

}  // namespace realimages
