// D2XX semantics over word-level chip access: listing, opening by serial
// number, FT_EEPROM_Read / FT_EEPROM_Program with FTDI's write rules, and port
// cycling. Used for simulated chips, for real chips through libftdi (Linux)
// and for real chips through FTDI's D2XX library (Windows).
//
// - Listing only enumerates the bus; it never talks to a chip. By-index
//   queries answer from the snapshot of the last FT_LIST_NUMBER_ONLY call.
//   FT_LIST_ALL is answered with FT_NOT_SUPPORTED.
// - OpenEx matches the full serial number / description or the text as a
//   listing cuts it (16 / 64 characters). A chip takes one handle at a time
//   when its bus says so (Busy -> FT_DEVICE_NOT_OPENED).
// - EEPROM_Read / EEPROM_Program refuse a record of the other family, or of
//   the wrong size, with FT_INVALID_PARAMETER before any transfer.
// - EEPROM_Program writes only the words that change (FT232R in whole
//   even/odd pairs under the 0x77 latency unlock, restored afterwards; FT-X
//   never the factory words 0x40..0x4F) and reads each one back, writing
//   again what did not take. The checksum's word (on FT232R its pair) is
//   written only once every other word reads back as intended, and is read
//   back too. A word that still reads back wrong after three writes is
//   FT_EEPROM_WRITE_FAILED.
// - An image that does not decode is never programmed over, with one
//   exception: the driver remembers, for its lifetime, every programming it
//   started and did not finish (the image before and the images written over
//   it). A chip whose image does not decode but is, word for word, made of
//   one such programming's images is the chip that programming was writing:
//   EEPROM_Read hands out the image before (record and strings), and
//   EEPROM_Program builds on it and writes whatever still differs. This
//   works across handles, port resets and re-plugging, and needs no serial
//   number (the chip enumerates without one while its checksum is wrong).
// - A transfer that fails (chip::ChipResult::IoError) is made again, up to
//   chip::kTransferAttempts times in all, before the call fails with
//   FT_IO_ERROR; a chip that is gone fails the call at once.
#pragma once

#include <memory>
#include <vector>

#include "chipdriver/chip_access.h"
#include "d2xx/d2xx_driver.h"

class EepromDriver : public D2xxDriver {
public:
    explicit EepromDriver(chip::ChipBus &bus);
    ~EepromDriver() override;

    FT_STATUS ListDevices(void *arg1, void *arg2, std::uint32_t flags) override;
    FT_STATUS OpenEx(void *arg, std::uint32_t flags, FT_HANDLE *handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE *type, std::uint32_t *id, char *serial,
                            char *description, void *reserved) override;
    FT_STATUS CyclePort(FT_HANDLE handle) override;
    FT_STATUS EEPROM_Read(FT_HANDLE handle, void *data, std::uint32_t size, char *manufacturer,
                          char *manufacturerId, char *description, char *serialNumber) override;
    FT_STATUS EEPROM_Program(FT_HANDLE handle, void *data, std::uint32_t size, char *manufacturer,
                             char *manufacturerId, char *description,
                             char *serialNumber) override;

    // Maps a chip access result to the D2XX status that names it.
    static FT_STATUS statusOf(chip::ChipResult result);

private:
    struct Session;
    struct Unfinished;
    Session *session(FT_HANDLE handle) const;
    FT_STATUS loadImage(Session &s, void *data, eeprom::UsbStrings &strings);
    std::shared_ptr<Unfinished> unfinishedMatching(eeprom::Family family,
                                                   const eeprom::Bytes &image) const;
    void rememberUnfinished(Session &s, const eeprom::Bytes &next);
    void finished(Session &s, eeprom::Bytes image);

    chip::ChipBus &bus_;
    std::vector<chip::ChipInfo> listed_;  // snapshot taken by FT_LIST_NUMBER_ONLY
    bool haveListing_ = false;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<std::shared_ptr<Unfinished>> unfinished_;
};
