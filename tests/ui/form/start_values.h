// The designation the composer gives from the window's start values, with
// some of them changed. The year part is the year list's start entry, the
// current year of the PC's clock, so expectations follow the clock as the
// window does.
#pragma once

#include <string>

#include "ui/form/form1_table.h"

inline std::string startDesignation(const std::string &options = "LOOOOOO",
                                    const std::string &type = "KL1001",
                                    const std::string &month = "12",
                                    const std::string &serial = "00100")
{
    const std::string &year = form::Form1Spec().control("ComboBox3").text;
    return type + options + year.substr(2, 2) + month + serial;
}
