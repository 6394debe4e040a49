// Every field of the D2XX EEPROM records as a list of numbers, so that
// records compare and print field by field (their padding bytes are no
// part of their value).
#pragma once

#include <vector>

#include "d2xx/d2xx_types.h"

// Turns an EEPROM record into a plain vector in a fixed field order, so that two records can be
// compared with one equality test. The overloads for the two chip types start from the shared
// header's eight numbers and append their own, so positions 0 to 7 mean the same in both; position
// 3, for example, is SerNumEnable.
inline std::vector<unsigned long> recordFields(const FT_EEPROM_HEADER &h)
{
    return {h.deviceType,  h.VendorId,     h.ProductId,   h.SerNumEnable,
            h.MaxPower,    h.SelfPowered,  h.RemoteWakeup, h.PullDownEnable};
}

inline std::vector<unsigned long> recordFields(const FT_EEPROM_232R &r)
{
    std::vector<unsigned long> fields = recordFields(r.common);
    fields.insert(fields.end(),
                  {r.IsHighCurrent, r.UseExtOsc, r.InvertTXD, r.InvertRXD, r.InvertRTS,
                   r.InvertCTS, r.InvertDTR, r.InvertDSR, r.InvertDCD, r.InvertRI, r.Cbus0,
                   r.Cbus1, r.Cbus2, r.Cbus3, r.Cbus4, r.DriverType});
    return fields;
}

inline std::vector<unsigned long> recordFields(const FT_EEPROM_X_SERIES &r)
{
    std::vector<unsigned long> fields = recordFields(r.common);
    // The 33 fields here follow the header's 8, which makes 41 numbers. A record field left out of
    // this list could differ without a comparison noticing.
    fields.insert(fields.end(),
                  {r.ACSlowSlew, r.ACSchmittInput, r.ACDriveCurrent, r.ADSlowSlew,
                   r.ADSchmittInput, r.ADDriveCurrent, r.Cbus0, r.Cbus1, r.Cbus2, r.Cbus3,
                   r.Cbus4, r.Cbus5, r.Cbus6, r.InvertTXD, r.InvertRXD, r.InvertRTS,
                   r.InvertCTS, r.InvertDTR, r.InvertDSR, r.InvertDCD, r.InvertRI,
                   r.BCDEnable, r.BCDForceCbusPWREN, r.BCDDisableSleep, r.I2CSlaveAddress,
                   r.I2CDeviceId, r.I2CDisableSchmitt, r.FT1248Cpol, r.FT1248Lsb,
                   r.FT1248FlowControl, r.RS485EchoSuppress, r.PowerSaveEnable,
                   r.DriverType});
    return fields;
}
