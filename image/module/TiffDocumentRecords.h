// The stored processing information of a document TIFF as the TIFF module
// hands it out: the skew record and the document-info record with its raw
// scanner and EXIF data. The module reads them from private tags of the
// file's page 0 and keeps them while the file object lives; the document
// code reads them, checks them and turns them into its own records.
#pragma once

#include "framework/Rational.h"
#include "framework/String.h"

#include <cstdint>

namespace Image {

// Private tags of page 0 (type UNDEFINED, little-endian contents):
// - 65100 document pages, 9 bytes: colour page index, preview page index
//   (int32 each, -1 for none, else 1 to the page count - 1, not equal), the
//   stored-info flag (one byte, 0 or 1). Its presence makes the file a
//   document TIFF.
// - 65101 skew, 9 bytes: tangent numerator and denominator (int32 each, as
//   stored), the flag byte. Present exactly when the stored-info flag is set.
// - 65102 document info: flags, classification (uint32 each), the source
//   format code (int32), then the scanner record and the EXIF record, each
//   led by its length in bytes (uint32, the length field included). Scanner:
//   name, threshold (int32). EXIF: brightness (int32), subject distance
//   (rational), light source (int32), flash byte, focal length (int32),
//   focal-plane X and Y resolution (rationals), make, model. A rational is
//   its int32 numerator and positive int32 denominator; a string its uint32
//   byte count and UTF-8 bytes. Optional, only with stored info.
// - 65103 stored properties: the archive record of a property set.
//   Optional, only with stored info.
constexpr uint32_t TiffDocumentPagesTag = 65100;
constexpr uint32_t TiffSkewTag = 65101;
constexpr uint32_t TiffDocumentInfoTag = 65102;
constexpr uint32_t TiffPropertiesTag = 65103;

// Bit 0 of the flag byte: the document keeps no list of skew angles.
constexpr uint8_t TiffSkewNoAngleList = 1;

struct CTiffSkewInfo {
	// As stored: the denominator may be 0, the magnitude 1 or more.
	int32_t TangentNumerator = 0;
	int32_t TangentDenominator = 1;
	uint8_t Flags = 0;
};

struct CTiffScannerData {
	// The record's stored length.
	uint32_t Length = 0;
	Twk::CUnicodeString ScannerName;
	int32_t Threshold = 0;
};

struct CTiffExifData {
	// The record's stored length.
	uint32_t Length = 0;
	int32_t Brightness = 0;
	Twk::rational SubjectDistance;
	int32_t LightSource = 0;
	uint8_t FlashFired = 0;
	int32_t FocalLength = 0;
	Twk::rational FocalPlaneXResolution;
	Twk::rational FocalPlaneYResolution;
	Twk::CUnicodeString Make;
	Twk::CUnicodeString Model;
};

// Flags bits: 1 the source format code is valid, 2 scanner data present, 3
// EXIF data present. Classification bits: 2 a photo, 3 not a photo.
constexpr uint32_t TiffInfoSourceFormatValid = 1u << 1;
constexpr uint32_t TiffInfoHasScanner = 1u << 2;
constexpr uint32_t TiffInfoHasExif = 1u << 3;
constexpr uint32_t TiffClassPhoto = 1u << 2;
constexpr uint32_t TiffClassNotPhoto = 1u << 3;

struct CTiffDocumentInfo {
	uint32_t Flags = 0;
	uint32_t Classification = 0;
	int32_t SourceFormat = 0;
	CTiffScannerData Scanner;
	CTiffExifData Exif;
};

} // namespace Image
