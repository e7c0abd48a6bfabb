// Calibration data of threshold screens: per channel a table (one calibrated value per 8-bit input)
// or a web (one such row per nozzle position), read from text tables, raw web tables or TIFF images
// once config.txt has been read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

struct Screenset;
struct ChannelEntry;

// Reads and loads the calibration file of every channel 0..maxChannel that names one.
int32_t loadCalibrations(Screenset &screenset);

// 256 lines, each beginning with a number: the channel's calibrationTable.
int32_t loadTextTable(ChannelEntry &channel, const uint8_t *bytes, size_t length);
// Rows of 256 little-endian floats (decoded first unless unencryptedCalibrations): the channel's web.
int32_t loadWebTable(Screenset &screenset, int channel, const uint8_t *bytes, size_t length);
// A 16-bit grey TIFF 256 samples wide (decoded first unless unencryptedCalibrations): one row for
// the table form, one row per nozzle position for the web form.
int32_t loadTiffCalibration(Screenset &screenset, int channel, const uint8_t *bytes, size_t length, bool webForm);

// A web entry: a calibrated value already multiplied by calibrationScale, rounded and kept within
// 0..calibrationScale, since engines use it as a level-table row.
uint16_t webEntry(double scaled, uint32_t calibrationScale);

} // namespace tessera
