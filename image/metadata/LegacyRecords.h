// Fixed records of older stored forms: the camera EXIF values and the scanner
// record of old image infos and document TIFFs, turned into metadata entries,
// and the document parameters of the old single-file document.
#pragma once

#include "image/metadata/BinaryAttributes.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Rational.h"
#include "framework/String.h"

namespace Image {
class IMetadata;
}

namespace ImageLegacy {

class IExifInfo : public IBinaryAttributes {
public:
	virtual int GetBrightness() const = 0;
	virtual Twk::rational GetSubjectDistance() const = 0;
	virtual uint32_t GetLightSource() const = 0;
	virtual int GetFocalLength() const = 0;
	virtual Twk::rational GetFocalPlaneXResolution() const = 0;
	virtual Twk::rational GetFocalPlaneYResolution() const = 0;
	virtual Twk::CUnicodeString GetMake() const = 0;
	virtual Twk::CUnicodeString GetModel() const = 0;
};

class IScannerInfo : public IBinaryAttributes {
public:
	virtual Twk::CUnicodeString GetScannerName() const = 0;
	virtual int GetThreshold() const = 0;
};

// Registered as "Image.ExifInfo". Attribute bit 0: the flash fired.
class CExifInfo : public CBinaryAttributesImpl<IExifInfo> {
public:
	static constexpr uint32_t FlashFired = 1;

	int GetBrightness() const override { return brightness; }
	Twk::rational GetSubjectDistance() const override { return subjectDistance; }
	uint32_t GetLightSource() const override { return lightSource; }
	int GetFocalLength() const override { return focalLength; }
	Twk::rational GetFocalPlaneXResolution() const override { return focalPlaneXResolution; }
	Twk::rational GetFocalPlaneYResolution() const override { return focalPlaneYResolution; }
	Twk::CUnicodeString GetMake() const override { return make; }
	Twk::CUnicodeString GetModel() const override { return model; }

	// For the converters that fill a record from other stored forms.
	void SetBrightness( int value ) { brightness = value; }
	void SetSubjectDistance( Twk::rational value ) { subjectDistance = value; }
	void SetLightSource( uint32_t value ) { lightSource = value; }
	void SetFocalLength( int value ) { focalLength = value; }
	void SetFocalPlaneXResolution( Twk::rational value ) { focalPlaneXResolution = value; }
	void SetFocalPlaneYResolution( Twk::rational value ) { focalPlaneYResolution = value; }
	void SetMake( const Twk::CUnicodeString& value ) { make = value; }
	void SetModel( const Twk::CUnicodeString& value ) { model = value; }

	// Ten entries "{id=tag}": Make and Model into ifd, the others into exif.
	void ToMetadataEntries( Image::IMetadata* ifd, Image::IMetadata* exif ) const;

	// Record, version 1. Loading refuses an unknown light source and negative
	// values of the unsigned EXIF fields as a bad archive.
	void Serialize( Twk::CArchive& archive ) override;

private:
	int brightness = 0;
	Twk::rational subjectDistance;
	uint32_t lightSource = 0;
	int focalLength = 0;
	Twk::rational focalPlaneXResolution;
	Twk::rational focalPlaneYResolution;
	Twk::CUnicodeString make;
	Twk::CUnicodeString model;
};

class CScannerInfo : public CBinaryAttributesImpl<IScannerInfo> {
public:
	Twk::CUnicodeString GetScannerName() const override { return scannerName; }
	int GetThreshold() const override { return threshold; }

	void SetScannerName( const Twk::CUnicodeString& value ) { scannerName = value; }
	void SetThreshold( int value ) { threshold = value; }

	// The entries "scannerInfo" (ASCII) and "scanThreshold" (SLONG).
	void ToMetadataEntries( Image::IMetadata* node ) const;

	// Record, version 1.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CUnicodeString scannerName;
	int threshold = 0;
};

// Registered as "Image.DocumentParams": the processing history of an old
// single-file document. Attribute bits: 0 page pixels present, 1 preview
// present, 2 preview is RGB, 8 photo, 12 a stretch step applies, 13 the bit-13
// step applies.
class CDocumentParams : public CBinaryAttributesImpl<IBinaryAttributes> {
public:
	static constexpr uint32_t CurrentMarker = 16;
	// Skew evidence of records of the unmarked form: horizontal and vertical text.
	static constexpr uint32_t UnmarkedSkewAttributes = 48;

	Twk::CSize SourceSize;
	Twk::CSize StretchSourceSize;
	Twk::CSize StretchResultSize;
	Twk::CSize RotationSourceSize;
	Twk::CSize RotationResultSize;
	Twk::rational RotationAngle;
	Twk::CSize Bit13StepSize;
	Twk::CSize DeskewSourceSize;
	Twk::CSize PageSize;
	Twk::rational SkewAngle;
	Twk::CArray<Twk::rational> SkewAngles;
	uint32_t SkewAttributes = 0;

	// Stored in the marked form; both forms load.
	void Serialize( Twk::CArchive& archive ) override;
};

} // namespace ImageLegacy
